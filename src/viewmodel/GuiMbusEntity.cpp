/*
 * Moves callbacks onto the GUI thread by two routes: the invoke signal, queued to the object
 * itself, and postToGuiThread(), queued to the application object and so independent of any
 * view-model. post() builds on the second and checks its QPointer only when the callback runs.
 */
#include "viewmodel/GuiMbusEntity.h"

#include "app/QueuedHandOff.h"

#include <QCoreApplication>
#include <QDebug>
#include <QQmlEngine>

#include <memory>

GuiMbusEntity::GuiMbusEntity(QObject* parent)
    : QObject(parent)
{
    // View-models are owned by the program; QML must never delete one.
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
    connect(this, &GuiMbusEntity::invoke, this, &GuiMbusEntity::handleInvocation, Qt::QueuedConnection);
}

void GuiMbusEntity::handleInvocation(SimpleCallback callback)
{
    if (callback)
        callback();
}

void GuiMbusEntity::postToGuiThread(SimpleCallback callback)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        qWarning() << "no application object, dropping work for the GUI thread";
        return;
    }
    // The callback's captures are often built by the caller, before this call.
    auto call = std::make_shared<SimpleCallback>(std::move(callback));
    // The address of the shared callback identifies this call to queuedCallReceived() in the
    // queued lambda, which holds its own reference.
    queuedCallPosted(call.get());
    QMetaObject::invokeMethod(
        app,
        [call]() {
            queuedCallReceived(call.get());
            (*call)();
        },
        Qt::QueuedConnection);
}

void GuiMbusEntity::post(QPointer<GuiMbusEntity> target, SimpleCallback callback)
{
    postToGuiThread([target, callback = std::move(callback)]() {
        if (target)
            target->handleInvocation(callback);
    });
}
