#include "mbusdecode/MbusDecodeJson.h"

#include "mbusdecode/MbusValueCoding.h"

#include <cstdio>

namespace {

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04X", c);
                out += buf;
            } else {
                out.push_back(ch);
            }
        }
    }
    return out + "\"";
}

std::string valueJson(const MbusDecodedRecord& r)
{
    if (!r.ok() || r.value.kind == MbusValueKind::None)
        return "null";
    if (r.value.kind == MbusValueKind::Number)
        return r.value.number.toString();
    return quoted(r.value.text);
}

std::string recordJson(const MbusDecodedRecord& r)
{
    return "{\"quantity\": " + quoted(r.quantityText()) + ", \"unit\": " + quoted(r.unit) + ", \"value\": "
        + valueJson(r) + ", \"storage\": " + std::to_string(r.storage) + ", \"tariff\": " + std::to_string(r.tariff)
        + ", \"subunit\": " + std::to_string(r.subunit) + ", \"function\": " + quoted(mbusFunctionTerm(r.function).english)
        + ", \"raw\": " + quoted(MbusValueCoding::hex(r.raw.data(), r.raw.size())) + "}";
}

const char* typeName(MbusDecodedFrame::Type type)
{
    switch (type) {
    case MbusDecodedFrame::Type::Fixed: return "fixed";
    case MbusDecodedFrame::Type::Error: return "error";
    case MbusDecodedFrame::Type::Variable: break;
    }
    return "variable";
}

} // namespace

std::string mbusDecodedFrameJson(const MbusDecodedFrame& frame)
{
    const MbusDecodedHeader& h = frame.header;
    std::string json = "{\n  \"type\": " + quoted(typeName(frame.type)) + ",\n";
    if (frame.type == MbusDecodedFrame::Type::Error)
        return json + "  \"error_code\": " + std::to_string(frame.errorCode) + "\n}\n";
    json += "  \"header\": {\"id\": " + quoted(h.id);
    if (frame.type == MbusDecodedFrame::Type::Variable)
        json += ", \"manufacturer\": " + quoted(h.manufacturer) + ", \"version\": " + std::to_string(h.version)
            + ", \"medium\": " + std::to_string(h.medium);
    json += ", \"access_number\": " + std::to_string(h.accessNumber) + ", \"status\": " + std::to_string(h.status);
    if (frame.type == MbusDecodedFrame::Type::Variable)
        json += ", \"signature\": " + std::to_string(h.signature);
    json += "},\n  \"more_records_follow\": " + std::string(frame.moreRecordsFollow ? "true" : "false") + ",\n";
    json += "  \"records\": [";
    std::string errors;
    for (size_t i = 0; i < frame.records.size(); ++i) {
        const MbusDecodedRecord& r = frame.records[i];
        json += (i == 0 ? "\n    " : ",\n    ") + recordJson(r);
        if (!r.ok())
            errors += std::string(errors.empty() ? "\n    " : ",\n    ") + "{\"record\": " + std::to_string(i)
                + ", \"message\": " + quoted(r.error) + "}";
    }
    json += frame.records.empty() ? "]" : "\n  ]";
    if (!errors.empty())
        json += ",\n  \"errors\": [" + errors + "\n  ]";
    return json + "\n}\n";
}
