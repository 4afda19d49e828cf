#pragma once

#include <QMetaType>

#include <cstdint>
#include <string>

// State of a gateway as delivered by MbusGateway::readGateway.
struct GatewayData {
    uint8_t transmissionMode = 0;       // gateway code (1, 3, 5 or 6)
    uint16_t radioScanListEntries = 0;
    uint8_t whitelistEntries = 0;
    std::string firmwareVersion;
    bool ageActive = false;
    bool rssiActive = false;
    int primaryAddress = -1;            // the reply's address field, 0..250; -1 none
};

Q_DECLARE_METATYPE(GatewayData)
