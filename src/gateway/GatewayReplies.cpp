/*
 * Turns raw reply chains into typed results with a status. An exchange status other than 1 becomes
 * status 0 before any frame is touched; otherwise a ParsedFrame owns the parsed records while a
 * decoder reads them by position. The two list replies share decodeList, which walks the whole
 * chain as pages, while the other decoders read only the first frame. Readings taken from the bus
 * and readings decrypted here meet in readingOf, which separates data records from reception
 * information and stops at a container that is still encrypted.
 */
#include "gateway/GatewayReplies.h"

#include "app/Helpers.h"
#include "mbusdecode/MbusFrameDecoder.h"
#include "mbuslink/mbus.h"

#include <QDebug>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The parsed application data of one reply frame; frees its records on every path.
class ParsedFrame {
public:
    explicit ParsedFrame(const mbus_frame* frame)
    {
        // A null frame counts as a failed parse with -1, so callers that check ok() need no null
        // test of their own and may dereference the frame afterwards.
        result_ = frame ? mbus_frame_data_parse(frame, &data_) : -1;
        if (result_ != 0) {
            // A failed parse leaves no records behind; make sure nothing dangling is walked.
            data_.data_var.record = nullptr;
        }
    }
    ~ParsedFrame() { mbus_data_record_free(data_.data_var.record); }
    // A copy would hold the same record list, and both destructors would free it.
    ParsedFrame(const ParsedFrame&) = delete;
    ParsedFrame& operator=(const ParsedFrame&) = delete;

    bool ok() const { return result_ == 0; }
    int result() const { return result_; }

    // The address the reply's header names: the whole secondary address of a variable data
    // reply, only the identification number (bits 0 to 31) of a fixed one; nothing otherwise.
    bool headerMatches(MbusSecondaryAddress expected) const
    {
        if (data_.type == MBUS_DATA_TYPE_VARIABLE) {
            const mbus_data_variable_header& h = data_.data_var.header;
            // Least significant byte first. The loop below starts with the medium, which ends up
            // in bits 56 to 63, and finishes with id_bcd[0] in bits 0 to 7; id bytes 78 56 34 12
            // give 0x12345678 as the low half.
            const unsigned char wire[8] = {h.id_bcd[0], h.id_bcd[1], h.id_bcd[2], h.id_bcd[3],
                                           h.manufacturer[0], h.manufacturer[1], h.version, h.medium};
            MbusSecondaryAddress address = 0;
            for (int i = 7; i >= 0; --i)
                address = (address << 8) | wire[i];
            return address == expected;
        }
        if (data_.type == MBUS_DATA_TYPE_FIXED) {
            const unsigned char* id = data_.data_fix.id_bcd;
            // Each byte is widened before its shift, because id[3] << 24 in plain int would
            // overflow from 0x80 on.
            const uint32_t number = uint32_t(id[0]) | uint32_t(id[1]) << 8 | uint32_t(id[2]) << 16 | uint32_t(id[3]) << 24;
            return number == uint32_t(expected & 0xFFFFFFFFu);
        }
        return true; // an error reply names nobody and carries no records
    }

    // The pointers are borrowed in list order and are valid only while this ParsedFrame lives.
    // Callers rely on the order, since the index decides what a record means.
    std::vector<const mbus_data_record*> records() const
    {
        std::vector<const mbus_data_record*> list;
        for (const mbus_data_record* r = data_.data_var.record; r; r = r->next) {
            list.push_back(r);
        }
        return list;
    }

private:
    // Zeroed at the start, so a parse that adds no records leaves a null list to walk and to free.
    mbus_frame_data data_{};
    int result_ = -1;
};

// The length to use for every read of record->data: a data_len beyond the record's buffer is cut
// to MBUS_DATA_RECORD_DATA_MAX.
size_t valueLength(const mbus_data_record* record)
{
    return std::min<size_t>(record->data_len, MBUS_DATA_RECORD_DATA_MAX);
}

// The bytes of a list record after its page index and entry count.
struct ListValues {
    const unsigned char* data = nullptr;
    size_t length = 0;
};

ListValues listValues(const mbus_data_record* record)
{
    const size_t length = valueLength(record);
    // A record shorter than the two leading bytes gives an empty range: with length 1, skip is 1
    // and no value bytes remain.
    const size_t skip = std::min<size_t>(2, length);
    return {record->data + skip, length - skip};
}

// Derived from the size of the address record, not from the count byte it carries. A length of 26
// gives 24 / 8 = 3 entries, and 29 also gives 3 because a partial address is dropped. The test for
// less than 2 keeps the unsigned subtraction from wrapping.
size_t entryCount(const mbus_data_record* first)
{
    const size_t length = valueLength(first);
    return length < 2 ? 0 : (length - 2) / 8;
}

// Reads exactly 8 bytes, lowest first, so the caller must have checked that they exist; decodeList
// does so by limiting record 0 to values.length / 8 entries.
MbusSecondaryAddress readAddress(const unsigned char* bytes)
{
    MbusSecondaryAddress address = 0;
    for (int i = 7; i >= 0; --i) {
        address = (address << 8) | bytes[i];
    }
    return address;
}

// Shared walk of the paged list replies; fill(recordIndex, values, entries) stores one record.
template <typename Entry, typename Fill, typename LogRecord>
MbusResult<std::list<Entry>> decodeList(const MbusResult<mbus_frame*>& reply, size_t maxRecords,
                                        Fill fill, LogRecord logRecord)
{
    if (reply.status != 1) {
        qDebug() << "error";
        return {0, {}};
    }
    std::list<Entry> result;
    size_t page = 0;
    // The page number advances in the loop header, so a frame left by continue still counts as a
    // page. A null chain with status 1 gives an empty list with status 1.
    for (const mbus_frame* frame = reply.value; frame; frame = frame->next, ++page) {
        qDebug() << "printing received frame-data";
        hexDump(frame->data, std::min<size_t>(frame->data_size, MBUS_FRAME_DATA_LENGTH));
        ParsedFrame parsed(frame);
        if (!parsed.ok()) {
            qDebug("error: %d", parsed.result());
            continue;
        }
        const std::vector<const mbus_data_record*> records = parsed.records();
        qDebug("records: %zu", records.size());
        if (records.empty()) {
            continue;
        }
        // Slots follow from list positions: a page repeated or lost on the line (a late reply
        // and its repetition) would move every later entry to another meter's slot.
        for (size_t i = 0; i < records.size() && i < maxRecords; ++i) {
            // The page index is a single byte, so page 256 must carry 0 again. An empty record has
            // no index to compare. A mismatch also drops the pages already collected, because a
            // partial list would look like a complete one.
            if (valueLength(records[i]) > 0 && records[i]->data[0] != (page & 0xFF)) {
                qDebug("reply frame %zu carries list page %d, list discarded", page, int(records[i]->data[0]));
                return {0, {}};
            }
        }
        const size_t n = entryCount(records.front());
        qDebug() << "got" << n << "entries";
        // Entries start with their default values, which remain wherever a later record is shorter
        // than the address record.
        std::vector<Entry> entries(n);
        for (size_t i = 0; i < records.size() && i < maxRecords; ++i) {
            const ListValues values = listValues(records[i]);
            logRecord(i, valueLength(records[i]), values);
            // Record 0 spends 8 bytes on an entry, the others one. With n = 3 and a second record
            // of 4 bytes, 2 value bytes remain, so count is 2 and the third entry keeps its
            // default. The limit n protects entries when a record is longer.
            const size_t count = std::min(n, i == 0 ? values.length / 8 : values.length);
            for (size_t e = 0; e < count; ++e) {
                fill(i, values.data, e, entries[e]);
            }
        }
        result.insert(result.end(), entries.begin(), entries.end());
    }
    return {1, std::move(result)};
}

} // namespace

// The first four records are known by position, later ones by their VIF. A missing or too short
// numeric record leaves the default in its field and the status stays 1, so a caller cannot tell
// from the status that a value was absent.
MbusResult<GatewayData> GatewayReplies::gatewayData(const MbusResult<mbus_frame*>& reply)
{
    if (reply.status != 1) {
        qDebug() << "mode switch failed";
        return {0, GatewayData()};
    }
    qDebug() << "mode switch success";
    ParsedFrame parsed(reply.value);
    if (!parsed.ok()) {
        qDebug("error: %d", parsed.result());
        return {0, GatewayData()};
    }
    const std::vector<const mbus_data_record*> records = parsed.records();
    qDebug("records: %zu", records.size());
    GatewayData data;
    // A slave answers with its own primary address; 251..255 name no device.
    if (reply.value->address <= 250)
        data.primaryAddress = reply.value->address;
    for (size_t i = 0; i < records.size(); ++i) {
        const mbus_data_record* record = records[i];
        const size_t length = valueLength(record);
        switch (i) {
        case 0:
            if (length >= 1) {
                data.transmissionMode = record->data[length - 1];
            }
            break;
        case 1:
            if (length >= 2) {
                // The last two bytes, low byte first: data 00 2C 01 gives 0x2C | 0x01 << 8 = 300.
                data.radioScanListEntries =
                    static_cast<uint16_t>(record->data[length - 2] | (record->data[length - 1] << 8));
            }
            break;
        case 2:
            if (length >= 1) {
                data.whitelistEntries = record->data[length - 1];
            }
            break;
        case 3:
            // The bytes are stored in reverse of their order in the record: 01 02 03 becomes 03 02
            // 01.
            data.firmwareVersion.assign(record->data, record->data + length);
            std::reverse(data.firmwareVersion.begin(), data.firmwareVersion.end());
            break;
        default:
            // The presence of the record switches the flag on; its value is not read. nvife is
            // tested first so that vife[0] is looked at only when an extension was received.
            if (record->drh.vib.vif == 0xFD && record->drh.vib.nvife > 0 && record->drh.vib.vife[0] == 0x71) {
                data.rssiActive = true;
            } else if (record->drh.vib.vif == 0x74 && record->drh.vib.nvife == 0) {
                data.ageActive = true;
            } else {
                qDebug() << "unhandled record" << i;
            }
            break;
        }
    }
    return {1, data};
}

// Record 0 holds the addresses, record 1 the signal strengths and record 2 the encryption flags;
// further records are ignored.
MbusResult<std::list<RadioScanListEntry>> GatewayReplies::radioScanList(const MbusResult<mbus_frame*>& reply)
{
    return decodeList<RadioScanListEntry>(
        reply, 3,
        [](size_t record, const unsigned char* values, size_t e, RadioScanListEntry& entry) {
            switch (record) {
            case 0: entry.secondaryAddress = readAddress(values + 8 * e); break;
            // The byte is a signed number: 0xB5 is 181 unsigned and becomes -75.
            case 1: entry.rssi = static_cast<int8_t>(values[e]); break;
            case 2: entry.encrypted = values[e] != 0; break;
            default: break;
            }
        },
        [](size_t record, size_t length, const ListValues& values) {
            qDebug("record %zu with length: %zu", record, length);
            if (length == 0) {
                qDebug() << "empty record for record" << record;
            } else {
                hexDump(values.data, values.length);
            }
        });
}

// Same paging as the radio scan list, but with two records: the addresses, then one byte per entry
// that is nonzero when a key is set.
MbusResult<std::list<WhitelistEntry>> GatewayReplies::whitelist(const MbusResult<mbus_frame*>& reply)
{
    return decodeList<WhitelistEntry>(
        reply, 2,
        [](size_t record, const unsigned char* values, size_t e, WhitelistEntry& entry) {
            switch (record) {
            case 0: entry.secondaryAddress = readAddress(values + 8 * e); break;
            case 1: entry.hasKey = values[e] != 0; break;
            default: break;
            }
        },
        [](size_t record, size_t length, const ListValues& values) {
            if (length != 0) {
                qDebug("record %zu with length: %zu", record, length);
                hexDump(values.data, values.length);
            }
        });
}

// Stricter than gatewayData: the first record must have exactly 1 byte and the second exactly 2,
// otherwise the whole reply fails with status 0. Records after these two are ignored.
MbusResult<MbusMeterInfo> GatewayReplies::meterInfo(const MbusResult<mbus_frame*>& reply)
{
    if (reply.status != 1) {
        qDebug() << "meter read failed";
        return {0, MbusMeterInfo()};
    }
    qDebug() << " meter read success";
    ParsedFrame parsed(reply.value);
    if (!parsed.ok()) {
        qDebug("error: %d", parsed.result());
        return {0, MbusMeterInfo()};
    }
    const std::vector<const mbus_data_record*> records = parsed.records();
    if (records.empty()) {
        qDebug() << "first record is null";
        return {0, MbusMeterInfo()};
    }
    const size_t rssiLength = valueLength(records[0]);
    if (rssiLength != 1) {
        qDebug("unexpected length for rssi: %zu", rssiLength);
        return {0, MbusMeterInfo()};
    }
    if (records.size() < 2) {
        qDebug() << "missing record";
        return {0, MbusMeterInfo()};
    }
    const size_t ageLength = valueLength(records[1]);
    if (ageLength != 2) {
        qDebug("unexpeced length for value: %zu", ageLength);
        return {0, MbusMeterInfo()};
    }
    MbusMeterInfo info;
    info.rssi = static_cast<int8_t>(records[0]->data[0]);
    // Low byte first: 10 0E gives 0x0E10, which is 3600 seconds.
    info.age = static_cast<uint16_t>(records[1]->data[0] | (records[1]->data[1] << 8));
    return {1, info};
}

namespace {

// A reply the gateway could not decrypt, kept as it came.
MbusMeterData undecryptedReading(const mbus_frame& frame)
{
    MbusMeterData held;
    auto copy = std::make_shared<mbus_frame>(frame);
    // The rest of the chain belongs to the caller and may be freed while this copy is still held,
    // so the link to it is cut.
    copy->next = nullptr;
    held.undecrypted = std::move(copy);
    return held;
}

// The data records of a parsed meter reply, in record order: status 1 with them, 2 without
// any, 3 with the reply kept when it holds a container the gateway could not decrypt.
MbusResult<MbusMeterData> readingOf(const mbus_frame& frame, const ParsedFrame& parsed)
{
    const std::vector<const mbus_data_record*> records = parsed.records();
    if (records.empty()) {
        return {2, MbusMeterData()};
    }
    // Parsed above, so it decodes too, its records in the same order.
    MbusDecodedFrame decoded;
    std::string decodeError;
    mbusDecodeFrame(frame, decoded, decodeError);
    MbusMeterData data;
    bool dataRecordFound = false;
    for (size_t i = 0; i < records.size(); ++i) {
        const mbus_data_record* record = records[i];
        const mbus_value_information_block& vib = record->drh.vib;
        const unsigned char dif = record->drh.dib.dif;
        // One such container decides the whole reply: values gathered from earlier records are
        // dropped and the frame is returned instead.
        if (vib.nvife > 0 && vib.vife[0] == 0x3B) {
            qDebug() << "got an mbus container, decryption did not work";
            return {3, undecryptedReading(frame)};
        }
        // Reception records are logged but not counted as data, so a reply holding nothing else
        // ends with status 2.
        if (dif == 0x01 && vib.vif == 0xFD) {
            qDebug() << "received message containing RSSI";
        } else if (dif == 0x02 && vib.vif == 0x74) {
            qDebug() << "received message containing AGE";
        } else {
            const size_t length = valueLength(record);
            qDebug() << "received message containing datarecord";
            qDebug() << "record length:" << length;
            qDebug() << toHexString(record->data, length, true, false);
            data.data.insert(data.data.end(), record->data, record->data + length);
            // Raw and decoded records are paired by index, and the bound covers a decoder that
            // returned fewer. A record that failed to decode is still added with its error, so its
            // raw bytes in data have a counterpart.
            if (i < decoded.records.size()) {
                if (!decoded.records[i].ok()) {
                    qDebug() << "record could not be decoded:" << decoded.records[i].error.c_str();
                }
                data.records.push_back(decoded.records[i]);
            }
            dataRecordFound = true;
        }
    }
    if (!dataRecordFound) {
        return {2, MbusMeterData()};
    }
    return {1, std::move(data)};
}

} // namespace

MbusResult<MbusMeterData> GatewayReplies::meterData(const MbusResult<mbus_frame*>& reply, MbusSecondaryAddress expected)
{
    if (reply.status != 1) {
        qDebug() << "meter read failed";
        return {0, MbusMeterData()};
    }
    qDebug() << " meter read success";
    ParsedFrame parsed(reply.value);
    if (!parsed.ok()) {
        qDebug("error: %d", parsed.result());
        return {0, MbusMeterData()};
    }
    // An error reply passes this check, and readingOf then reports status 2 for its empty record
    // list.
    if (!parsed.headerMatches(expected)) {
        // Another device answered the selection (a collision, a second gateway): its data are
        // not this meter's.
        qWarning().noquote() << "meter read: the reply comes from another device than"
                             << QString::number(expected, 16).rightJustified(16, QLatin1Char('0')).toUpper();
        return {0, MbusMeterData()};
    }
    return readingOf(*reply.value, parsed);
}

// result must not be null, as it is written in every case. If the opened frame still holds a
// container, readingOf copies that frame, so nothing returned points at the local one.
MbusResult<MbusMeterData> GatewayReplies::openedMeterData(const mbus_frame& undecrypted, const MbusAesKey& key,
                                                          MbusDecryptResult* result)
{
    mbus_frame opened;
    std::memset(&opened, 0, sizeof opened);
    *result = mbusDecryptReply(undecrypted, key, opened);
    if (*result != MbusDecryptResult::Opened)
        return {3, undecryptedReading(undecrypted)};
    const ParsedFrame parsed(&opened);
    return readingOf(opened, parsed);
}
