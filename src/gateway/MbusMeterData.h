#pragma once

#include <QMetaType>

#include <vector>

// A successful meter readout: the values of its data records, concatenated in record order.
struct MbusMeterData {
    std::vector<unsigned char> data;
};

Q_DECLARE_METATYPE(MbusMeterData)
