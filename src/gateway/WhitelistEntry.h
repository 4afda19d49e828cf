#pragma once

#include "address/MbusTypes.h"
#include "gateway/MbusList.h"

#include <QMetaType>

// One meter a gateway forwards; the slot follows from the position in the list.
struct WhitelistEntry {
    MbusSecondaryAddress secondaryAddress = 0;
    bool hasKey = false;
};

Q_DECLARE_METATYPE(WhitelistEntry)
Q_DECLARE_METATYPE(MbusList<WhitelistEntry>)
