#pragma once

#include <QString>

#include <cstdint>

// One parsed line of a key file. Complete when it has a key and an identification number, a
// manufacturer or both.
struct KeyRecord
{
    uint32_t id = 0;           // identification number, BCD
    uint16_t manufacturer = 0; // manufacturer id
    QString key;               // 32 hexadecimal digits, letter case as given
    bool hasKey = false;
    bool hasManufacturer = false;
    bool hasId = false;

    bool isComplete() const { return hasKey && (hasId || hasManufacturer); }
};
