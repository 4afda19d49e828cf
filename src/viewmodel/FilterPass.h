#pragma once

#include "viewmodel/FilterData.h"

#include <QString>

// Decides `matches` and `visible` of every gateway and meter of a bus, on the GUI thread.
// A gateway is shown if it matches the search and the transmission filter itself, or if any of
// its meters matches; a meter is shown if it matches itself, or if its gateway matches and no
// key or whitelist filter is set; nothing below a gateway of another transmission mode is shown.
// Written against the device interface (matchesSearchText, matchesFilter, setMatches, setVisible,
// meters) so that it runs on the bus's gateways and on plain fixtures alike.
template <typename GatewayList>
void applyFilterToDevices(const GatewayList& gateways, FilterData* filter)
{
    const QString search = filter->search().trimmed();
    const bool meterFiltersActive = filter->meterFiltersActive();
    for (auto* gateway : gateways) {
        const bool gatewayTypeMatch = gateway->matchesFilter(filter);
        const bool gatewayMatch = gateway->matchesSearchText(search) && gatewayTypeMatch;
        bool gatewayVisible = gatewayMatch;
        for (auto* meter : gateway->meters()) {
            if (!gatewayTypeMatch) {
                meter->setMatches(false);
                meter->setVisible(false);
                continue;
            }
            const bool meterMatch = meter->matchesSearchText(search) && meter->matchesFilter(filter);
            const bool meterVisible = meterMatch || (gatewayMatch && !meterFiltersActive);
            if (meterMatch)
                gatewayVisible = true;
            meter->setMatches(meterMatch);
            meter->setVisible(meterVisible);
        }
        gateway->setMatches(gatewayMatch);
        gateway->setVisible(gatewayVisible);
    }
}
