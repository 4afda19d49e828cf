#pragma once

#include "address/MbusTypes.h"
#include "gateway/MbusList.h"

#include <QMetaType>

#include <cstdint>

// One meter heard by a gateway; the slot follows from the position in the list.
struct RadioScanListEntry {
    MbusSecondaryAddress secondaryAddress = 0;
    int8_t rssi = 0;    // dBm of the last telegram
    bool encrypted = false;
};

Q_DECLARE_METATYPE(RadioScanListEntry)
Q_DECLARE_METATYPE(MbusList<RadioScanListEntry>)
