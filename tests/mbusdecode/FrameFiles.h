// Frames stored as hexadecimal text, as the corpus and the fixtures keep them.
#pragma once

#include "mbusdecode/MbusHexInput.h"
#include "mbuslink/mbus.h"

#include <QFile>
#include <QString>

#include <cstring>
#include <vector>

inline std::vector<unsigned char> readHexFile(const QString& path)
{
    QFile file(path);
    std::vector<unsigned char> bytes;
    std::string error;
    if (!file.open(QIODevice::ReadOnly) || !mbusParseHexBytes(file.readAll().toStdString(), bytes, error))
        return {};
    return bytes;
}

// The frame in the file; type 0 when the file holds no valid frame.
inline mbus_frame readFrame(const QString& path)
{
    mbus_frame frame;
    std::memset(&frame, 0, sizeof frame);
    const std::vector<unsigned char> bytes = readHexFile(path);
    if (bytes.empty() || mbus_parse(&frame, bytes.data(), bytes.size()) != MBUS_PARSE_COMPLETE)
        frame.type = 0;
    return frame;
}
