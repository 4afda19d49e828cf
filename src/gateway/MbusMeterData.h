#pragma once

#include "mbusdecode/MbusDecodedRecord.h"

#include <QMetaType>

#include <memory>
#include <vector>

struct _mbus_frame;

// A successful meter readout: the values of its data records, concatenated in record order,
// and the same records decoded into quantities, values and units.
struct MbusMeterData {
    std::vector<unsigned char> data;
    std::vector<MbusDecodedRecord> records;
    // A reply the gateway could not decrypt: the frame as it came, container and all, so that
    // keys can be tried on the meter's own telegram here.
    std::shared_ptr<const _mbus_frame> undecrypted;
};

Q_DECLARE_METATYPE(MbusMeterData)
