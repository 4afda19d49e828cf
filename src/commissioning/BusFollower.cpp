/*
 * Connects one refresh callback to three signals of a channel's bus, and filters idle changes so
 * that going busy does not trigger it.
 */
#include "commissioning/BusFollower.h"

#include "viewmodel/GuiMbus.h"

#include <QPointer>

void refreshOnBusChanges(GuiMbus* bus, QObject* receiver, const std::function<void()>& refresh)
{
    QObject::connect(bus, &GuiMbus::gatewaysChanged, receiver, refresh);
    // A queued idle report can outlive the bus.
    const QPointer<GuiMbus> watched(bus);
    QObject::connect(bus, &GuiMbus::idleChanged, receiver, [watched, refresh]() {
        if (watched && watched->idle())
            refresh();
    });
    QObject::connect(bus, &QObject::destroyed, receiver, refresh);
}
