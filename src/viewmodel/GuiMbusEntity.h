#pragma once

#include "viewmodel/SimpleCallback.h"

#include <QObject>
#include <QPointer>

// Base of every view-model. Work that must run on the GUI thread (lists, the tree, object
// lifetime) is handed over as a SimpleCallback.
//
// Thread contract: every view-model lives on the GUI thread and is created and deleted there.
// invoke() may be emitted from any thread while the object is certain to exist; code that
// cannot be sure of that (bus completions, waiting threads) uses post() with a guard taken
// before the bus call, which drops the work if the object has gone by the time it would run.
class GuiMbusEntity : public QObject
{
    Q_OBJECT

public:
    explicit GuiMbusEntity(QObject* parent = nullptr);

    // Queues callback for the GUI thread; it runs there only if target still exists.
    static void post(QPointer<GuiMbusEntity> target, SimpleCallback callback);
    // Queues callback for the GUI thread unconditionally (it must not touch view-models
    // without guards of its own).
    static void postToGuiThread(SimpleCallback callback);

signals:
    void invoke(SimpleCallback callback);

public slots:
    void handleInvocation(SimpleCallback callback);
};
