#pragma once

#include <functional>

class GuiMbus;
class QObject;

// Calls refresh, in receiver's thread, whenever what a channel's bus shows may have changed: its
// lists were merged (they end in gatewaysChanged), it came to rest after an action (a meter
// information read ends in idle), or the bus went away. The connections end with the receiver;
// QObject::disconnect(bus, nullptr, receiver, nullptr) ends them before.
void refreshOnBusChanges(GuiMbus* bus, QObject* receiver, const std::function<void()>& refresh);
