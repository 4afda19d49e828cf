#include "viewmodel/GuiMbusEntity.h"

#include <QCoreApplication>
#include <QDebug>
#include <QQmlEngine>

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
    QMetaObject::invokeMethod(app, std::move(callback), Qt::QueuedConnection);
}

void GuiMbusEntity::post(QPointer<GuiMbusEntity> target, SimpleCallback callback)
{
    postToGuiThread([target, callback = std::move(callback)]() {
        if (target)
            target->handleInvocation(callback);
    });
}
