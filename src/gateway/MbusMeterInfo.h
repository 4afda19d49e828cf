#pragma once

#include <QMetaType>

#include <cstdint>

// Reception information of one whitelisted meter (MbusGateway::readMeterInfo).
struct MbusMeterInfo {
    int8_t rssi = 0;    // dBm of the last telegram
    uint16_t age = 0;   // seconds since that telegram
};

Q_DECLARE_METATYPE(MbusMeterInfo)
