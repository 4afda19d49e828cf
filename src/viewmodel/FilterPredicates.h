#pragma once

#include "mbus/TaveloEnums.h"

class FilterData;

// What the key and whitelist filters look at of one meter, read once per test.
struct MeterFilterState
{
    bool doWhitelist = false;     // the edited wish, not the gateway's list
    bool encrypted = false;
    bool keyIsSet = false;
    bool radioListed = false;
    bool receivedMessage = false;
    bool couldDecrypt = false;
};

// The modes of a filter, read once so that a pass over many devices takes no further locks.
struct FilterModes
{
    TaveloEnums::KeyFilterMode key = TaveloEnums::KeyFilterModeAll;
    TaveloEnums::WhitelistedFilterMode whitelisted = TaveloEnums::WhitelistedFilterModeAll;
    TaveloEnums::TransmissionFilterMode transmission = TaveloEnums::TransmissionFilterModeAll;

    static FilterModes of(const FilterData& filter);
    bool meterFiltersActive() const;
};

// `transmissionMode` in the gateway's numbering, S = 1 to C&T = 4.
bool gatewayPassesFilter(TaveloEnums::TransmissionFilterMode mode, int transmissionMode);
bool meterPassesWhitelistFilter(TaveloEnums::WhitelistedFilterMode mode, bool doWhitelist);
bool meterPassesKeyFilter(TaveloEnums::KeyFilterMode mode, const MeterFilterState& meter);
bool meterPassesFilter(const FilterModes& modes, const MeterFilterState& meter);
