#pragma once

#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMeter.h"

#include <QList>

#include <algorithm>

// The meters holding a whitelist slot on a gateway (a slot above 6), in slot order: the order
// the gateway itself lists them in.
inline QList<GuiMeter*> whitelistedInSlotOrder(const GuiGateway& gateway)
{
    QList<GuiMeter*> listed;
    for (GuiMeter* meter : gateway.meters()) {
        if (meter->whiteListSlot() > 6)
            listed << meter;
    }
    std::stable_sort(listed.begin(), listed.end(),
                     [](GuiMeter* a, GuiMeter* b) { return a->whiteListSlot() < b->whiteListSlot(); });
    return listed;
}
