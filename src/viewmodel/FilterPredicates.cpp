/*
 * Decides from plain values whether a gateway or a meter passes the chosen filter modes.
 * FilterModes::of copies the three modes out of the filter once; the predicates then work on that
 * copy and on a MeterFilterState and share no state. A meter must pass both the whitelist and the
 * key test, while for a gateway the transmission mode alone counts.
 */
#include "viewmodel/FilterPredicates.h"

#include "viewmodel/FilterData.h"

FilterModes FilterModes::of(const FilterData& filter)
{
    return FilterModes{filter.keyFilterMode(), filter.whitelistedFilterMode(), filter.transmissionFilterMode()};
}

bool FilterModes::meterFiltersActive() const
{
    return key != TaveloEnums::KeyFilterModeAll || whitelisted != TaveloEnums::WhitelistedFilterModeAll;
}

bool gatewayPassesFilter(TaveloEnums::TransmissionFilterMode mode, int transmissionMode)
{
    return mode == TaveloEnums::TransmissionFilterModeAll || static_cast<int>(mode) == transmissionMode;
}

bool meterPassesWhitelistFilter(TaveloEnums::WhitelistedFilterMode mode, bool doWhitelist)
{
    switch (mode) {
    case TaveloEnums::WhitelistedFilterModeAll:
        return true;
    case TaveloEnums::WhitelistedFilterModeTrue:
        return doWhitelist;
    case TaveloEnums::WhitelistedFilterModeFalse:
        return !doWhitelist;
    }
    return false;
}

bool meterPassesKeyFilter(TaveloEnums::KeyFilterMode mode, const MeterFilterState& meter)
{
    if (mode == TaveloEnums::KeyFilterModeAll)
        return true;
    if (!meter.encrypted)
        return mode == TaveloEnums::KeyFilterModeUnencrypted;
    if (!meter.keyIsSet) {
        // Only a meter the gateway hears can be given its missing key.
        return mode == TaveloEnums::KeyFilterModeEncryptedWithoutKey && meter.radioListed;
    }
    // Whether a set key is valid shows only once a message has come in; until then the meter
    // passes neither the valid nor the invalid key mode.
    if (!meter.receivedMessage)
        return false;
    return mode == (meter.couldDecrypt ? TaveloEnums::KeyFilterModeEncryptedWithValidKey
                                       : TaveloEnums::KeyFilterModeEncryptedWithInValidKey);
}

bool meterPassesFilter(const FilterModes& modes, const MeterFilterState& meter)
{
    return meterPassesWhitelistFilter(modes.whitelisted, meter.doWhitelist)
        && meterPassesKeyFilter(modes.key, meter);
}
