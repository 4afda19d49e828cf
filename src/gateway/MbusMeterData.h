#pragma once

#include "mbusdecode/MbusDecodedRecord.h"

#include <QMetaType>

#include <vector>

// A successful meter readout: the values of its data records, concatenated in record order,
// and the same records decoded into quantities, values and units.
struct MbusMeterData {
    std::vector<unsigned char> data;
    std::vector<MbusDecodedRecord> records;
};

Q_DECLARE_METATYPE(MbusMeterData)
