/*
 * Interprets one parsed record in stages. The DIF and its DIFEs give function, storage, tariff and
 * subunit; the VIF and its VIFEs are gathered into a ValueInformation; the data bytes are then
 * decoded by the coding found there and scaled into the unit. The VIF stage has to run before the
 * value stage, because a VIFE can turn a quantity into a date, a duration or a count. A failing
 * stage leaves its reason in the record's error, while the raw bytes and addressing already read
 * are kept.
 */
#include "mbusdecode/MbusRecordDecoder.h"

#include "mbusdecode/MbusTerms.h"
#include "mbusdecode/MbusValueCoding.h"
#include "mbusdecode/MbusVifTables.h"
#include "mbuslink/mbus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

using namespace MbusTerms;

// The kData values are compared with the low four bits of the DIF, the kDif values with the whole
// byte. The kVifTable values include the extension bit, since a VIFE has to follow to select the
// table entry.
const unsigned char kDataNone = 0x00;
const unsigned char kDataReal = 0x05;
const unsigned char kDataReadoutSelection = 0x08;
const unsigned char kDataVariable = 0x0D;
const unsigned char kDifManufacturerData = 0x0F;
const unsigned char kDifMoreRecordsFollow = 0x1F;
const unsigned char kVifTableFb = 0xFB;
const unsigned char kVifTableFd = 0xFD;

// The format must consume exactly one unsigned argument. Output beyond 127 characters is cut.
std::string format(const char* fmt, unsigned value)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, value);
    return buf;
}

// What the VIF and its extensions say about the value.
struct ValueInformation {
    MbusTerm quantity;
    std::vector<MbusTerm> qualifiers;
    std::string unit;
    // Power of ten that brings the raw number into the unit; multiplicative VIFEs add to it.
    int exponent = 0;
    bool additive = false;
    int additiveExponent = 0;      // the offset is 10^additiveExponent in the unit
    MbusCoding coding = MbusCoding::Signed;
    // An empty key means that no error was reported.
    MbusTerm unavailable;          // a record error the meter reports in a VIFE
};

// The record with its lengths limited to the library's array sizes, so the helpers can loop
// without checking again. It holds a reference, so the record must outlive it.
struct RecordView {
    const mbus_data_record& r;
    size_t ndife;
    size_t nvife;
    size_t len;
    size_t plainTextLength;
};

// True for 0x09 to 0x0C and for 0x0E.
bool isBcd(unsigned char dataField)
{
    return dataField >= 0x09 && dataField != kDataVariable && dataField != 0x0F;
}

// True for 0x01 to 0x04, 0x06 and 0x07; 0x05 is the real number.
bool isInteger(unsigned char dataField)
{
    return dataField >= 0x01 && dataField <= 0x07 && dataField != kDataReal;
}

// The record as it came off the wire, rebuilt from its parsed parts.
std::vector<unsigned char> rawBytes(const RecordView& v)
{
    const mbus_data_record& r = v.r;
    std::vector<unsigned char> raw;
    raw.push_back(r.drh.dib.dif);
    const unsigned char dif = r.drh.dib.dif;
    // These two DIFs have no DIFE, VIF or LVAR; the data follows directly.
    if (dif != kDifManufacturerData && dif != kDifMoreRecordsFollow) {
        raw.insert(raw.end(), r.drh.dib.dife, r.drh.dib.dife + v.ndife);
        raw.push_back(r.drh.vib.vif);
        // A plain-text VIF is followed by a length byte and the text, and only then by the VIFEs.
        if ((r.drh.vib.vif & 0x7F) == MBUS_DIB_VIF_PLAIN_TEXT) {
            raw.push_back(static_cast<unsigned char>(v.plainTextLength));
            for (size_t i = v.plainTextLength; i > 0; --i)   // sent last character first
                raw.push_back(static_cast<unsigned char>(r.drh.vib.custom_vif[i - 1]));
        }
        raw.insert(raw.end(), r.drh.vib.vife, r.drh.vib.vife + v.nvife);
        if ((dif & 0x0F) == kDataVariable)
            raw.push_back(r.lvar);
    }
    raw.insert(raw.end(), r.data, r.data + v.len);
    return raw;
}

// Spreads the address over DIF and DIFEs, lowest bits first: the DIF gives storage bit 0, and each
// DIFE adds four storage bits, two tariff bits and one subunit bit. DIF 0x44 with DIFE 0x12 gives
// storage 1 | 2 << 1 = 5, tariff 1 and subunit 0.
void addressDifes(const RecordView& v, MbusDecodedRecord& out)
{
    const unsigned char dif = v.r.drh.dib.dif;
    // The cast relies on MbusRecordFunction numbering its values as the two DIF bits do.
    out.function = static_cast<MbusRecordFunction>((dif >> 4) & 0x03);
    out.storage = (dif >> 6) & 0x01;
    for (size_t i = 0; i < v.ndife; ++i) {
        const unsigned char dife = v.r.drh.dib.dife[i];
        // Widened before the shift, which reaches 33 bits at i = 8 and would overflow an int.
        out.storage |= uint64_t(dife & 0x0F) << (1 + 4 * i);
        out.tariff |= uint32_t((dife >> 4) & 0x03) << (2 * i);
        out.subunit |= uint32_t((dife >> 6) & 0x01) << i;
    }
}

// Returns the suffix for a "per something" or "times something" VIFE, or nullptr for other codes.
// Both tables are indexed from the first code of their range, so their order and length must match
// the ranges tested below.
const char* rateUnit(unsigned char e)
{
    static const char* const kRates[] = {"/s", "/min", "/h", "/d", "/week", "/month", "/year"};
    static const char* const kPer[] = {"/l", "/m³", "/kg", "/K", "/kWh", "/GJ", "/kW", "/(K·l)", "/V", "/A", "·s", "·s/V", "·s/A"};
    if (e >= 0x20 && e <= 0x26)
        return kRates[e - 0x20];
    if (e >= 0x2C && e <= 0x38)
        return kPer[e - 0x2C];
    return nullptr;
}

// Expects a code from 0x01 to 0x1F. Zero means no error and has to be filtered out by the caller,
// as it would end up as reserved here.
Id recordErrorTerm(unsigned char code)
{
    switch (code) {
    case 0x01: return valueErrorTooManyDifes;
    case 0x02: return valueErrorStorageNotImplemented;
    case 0x03: return valueErrorUnitNotImplemented;
    case 0x04: return valueErrorTariffNotImplemented;
    case 0x05: return valueErrorFunctionNotImplemented;
    case 0x06: return valueErrorDataClassNotImplemented;
    case 0x07: return valueErrorDataSizeNotImplemented;
    case 0x0B: return valueErrorTooManyVifes;
    case 0x0C: return valueErrorIllegalVifGroup;
    case 0x0D: return valueErrorIllegalVifExponent;
    case 0x0E: return valueErrorVifDifMismatch;
    case 0x0F: return valueErrorUnimplementedAction;
    case 0x15: return valueErrorNoData;
    case 0x16: return valueErrorOverflow;
    case 0x17: return valueErrorUnderflow;
    case 0x18: return valueErrorData;
    case 0x1C: return valueErrorPrematureEnd;
    default: return valueErrorReserved;
    }
}

// The value becomes a time point, a duration or a count of the quantity rather than the quantity.
void becomes(ValueInformation& info, MbusCoding coding, const char* unit)
{
    info.coding = coding;
    info.unit = unit;
    // The VIF's power of ten belonged to the old quantity. A count of limit exceeds on an energy
    // in steps of 10^3 must not be multiplied by 1000. Multiplicative VIFEs that come later still
    // add to the zero set here.
    info.exponent = 0;
}

// Combinable VIFEs after the VIF (or after the first VIFE of an extension table).
void applyExtensions(const unsigned char* vife, size_t n, int vifExponent, ValueInformation& info)
{
    // Indexed by the two lowest bits of a duration VIFE.
    static const char* const kDuration[4] = {"s", "min", "h", "d"};
    static const Id kDateOfExceed[8] = {qualifierDateEndLastLowerExceed, qualifierDateBeginLastLowerExceed,
                                        qualifierDateEndFirstLowerExceed, qualifierDateBeginFirstLowerExceed,
                                        qualifierDateEndLastUpperExceed, qualifierDateBeginLastUpperExceed,
                                        qualifierDateEndFirstUpperExceed, qualifierDateBeginFirstUpperExceed};
    static const Id kDurationOfExceed[4] = {qualifierDurationLastLowerExceed, qualifierDurationFirstLowerExceed,
                                            qualifierDurationLastUpperExceed, qualifierDurationFirstUpperExceed};
    static const Id kDateOf[4] = {qualifierDateEndLast, qualifierDateBeginLast, qualifierDateEndFirst,
                                  qualifierDateBeginFirst};
    // The VIFEs are applied in the order sent, each changing what the earlier ones left in info,
    // so the order matters for unit, coding and exponent.
    for (size_t i = 0; i < n; ++i) {
        // The top bit only says whether another VIFE follows; n already tells that.
        const unsigned char e = vife[i] & 0x7F;
        // In the limit codes bit 3 selects upper or lower limit, and bit 2 selects first or last
        // occurrence. For other codes the two flags are computed but not used.
        const bool upper = e & 0x08;
        const bool first = e & 0x04;
        // Codes up to 0x1F report a record error. If there are several, the last one stays.
        if (e <= 0x1F) {
            if (e != 0x00)
                info.unavailable = term(recordErrorTerm(e));
        } else if (const char* rate = rateUnit(e)) {
            // A rate extends the unit already there, so "m³" becomes "m³/h"; without a unit the
            // result is "1/h".
            info.unit = (info.unit.empty() ? "1" : info.unit) + rate;
        } else if (e == 0x27) {
            info.qualifiers.push_back(term(qualifierPerMeasurement));
        } else if (e >= 0x28 && e <= 0x2B) {
            static const Id kPulse[4] = {qualifierPerInputPulse0, qualifierPerInputPulse1, qualifierPerOutputPulse0,
                                         qualifierPerOutputPulse1};
            info.qualifiers.push_back(term(kPulse[e - 0x28]));
        } else if (e == 0x39) {
            info.qualifiers.push_back(term(qualifierStartDate));
            becomes(info, MbusCoding::TimePoint, "");
        } else if (e == 0x3A) {
            info.qualifiers.push_back(term(qualifierUncorrectedUnit));
        } else if (e == 0x3B) {
            info.qualifiers.push_back(term(qualifierAccumulationPositive));
        } else if (e == 0x3C) {
            info.qualifiers.push_back(term(qualifierAccumulationAbsNegative));
        } else if ((e & 0x77) == 0x40) {   // E100 u000
            // The mask leaves out bit 3, so this matches 0x40 for the lower and 0x48 for the upper
            // limit.
            info.qualifiers.push_back(term(upper ? qualifierUpperLimit : qualifierLowerLimit));
        } else if ((e & 0x77) == 0x41) {   // E100 u001
            info.qualifiers.push_back(term(upper ? qualifierUpperLimitExceeds : qualifierLowerLimitExceeds));
            becomes(info, MbusCoding::Unsigned, "");
        } else if ((e & 0x72) == 0x42) {   // E100 uf1b
            // The lowest bit tells begin from end. For 0x4B the index is 4 + 0 + 1 = 5, the begin
            // of the last upper limit exceed.
            info.qualifiers.push_back(term(kDateOfExceed[(upper ? 4 : 0) + (first ? 2 : 0) + (e & 0x01)]));
            becomes(info, MbusCoding::TimePoint, "");
        } else if ((e & 0x70) == 0x50) {   // E101 ufnn
            // For 0x5E the index is 2 + 1 = 3, the first upper limit exceed, and the low bits 2
            // select hours.
            info.qualifiers.push_back(term(kDurationOfExceed[(upper ? 2 : 0) + (first ? 1 : 0)]));
            becomes(info, MbusCoding::Unsigned, kDuration[e & 0x03]);
        } else if ((e & 0x78) == 0x60) {   // E110 0fnn
            info.qualifiers.push_back(term(first ? qualifierDurationFirst : qualifierDurationLast));
            becomes(info, MbusCoding::Unsigned, kDuration[e & 0x03]);
        } else if ((e & 0x7A) == 0x6A) {   // E110 1f1b
            // Matches 0x6A, 0x6B, 0x6E and 0x6F. The index takes first or last from bit 2 and end
            // or begin from bit 0, so 0x6F gives 3, the begin of the first.
            info.qualifiers.push_back(term(kDateOf[(first ? 2 : 0) + (e & 0x01)]));
            becomes(info, MbusCoding::TimePoint, "");
        } else if (e >= 0x70 && e <= 0x77) {
            // Multiplies by 10^-6 for 0x70 up to 10^1 for 0x77; 0x76 changes nothing.
            info.exponent += (e & 0x07) - 6;
        } else if (e >= 0x78 && e <= 0x7B) {
            info.additive = true;
            // Based on the VIF's own exponent, so multiplicative VIFEs do not move the offset.
            // With a VIF exponent of -1, code 0x7A gives -1 + 2 - 3 = -2, an offset of 0.01.
            info.additiveExponent = vifExponent + (e & 0x03) - 3;
        } else if (e == 0x7D) {
            // A factor of 1000.
            info.exponent += 3;
        } else if (e == 0x7E) {
            info.qualifiers.push_back(term(qualifierFutureValue));
        } else if (e == 0x7F) {
            // Whatever follows is the manufacturer's.
            info.qualifiers.push_back(term(qualifierManufacturerSpecific));
            if (i + 1 < n)
                info.qualifiers.push_back(verbatim(MbusValueCoding::hex(vife + i + 1, n - i - 1)));
            return;
        } else {
            // Reserved, or the extension to a further table: nothing after it can be read.
            info.qualifiers.push_back(term(qualifierUnknownExtension));
            // Starts at the unknown byte itself, unlike the manufacturer case above, and keeps the
            // extension bits as sent.
            info.qualifiers.push_back(verbatim(MbusValueCoding::hex(vife + i, n - i)));
            return;
        }
    }
}

// Fills info from the VIF, then lets applyExtensions modify it. There are three sources of
// meaning: text sent by the meter, an extension table selected by the first VIFE, and the primary
// table. It fails only when an extension table is announced without a VIFE to select the entry.
bool interpretVib(const RecordView& v, ValueInformation& info, std::string& error)
{
    const mbus_value_information_block& vib = v.r.drh.vib;
    const unsigned char vif = vib.vif;
    // Index of the first VIFE that is left for applyExtensions.
    size_t next = 0;
    MbusVifMeaning meaning;
    // The bytes that select the meaning, shown as a qualifier when the tables do not know them.
    std::vector<unsigned char> tableBytes{vif};
    const bool plainText = (vif & 0x7F) == MBUS_DIB_VIF_PLAIN_TEXT;
    if (plainText) {
        // The meter names the quantity itself; its text is shown as it is.
        meaning = {quantityUnknown, "", 0, MbusCoding::Signed, true};
        info.quantity = verbatim(MbusValueCoding::latin1Text(
            reinterpret_cast<const unsigned char*>(vib.custom_vif), v.plainTextLength));
    } else if (vif == kVifTableFd || vif == kVifTableFb) {
        if (v.nvife == 0) {
            error = format("VIF 0x%02X announces an extension table but no VIFE follows", vif);
            return false;
        }
        meaning = vif == kVifTableFd ? mbusVifTableFd(vib.vife[0]) : mbusVifTableFb(vib.vife[0]);
        tableBytes.push_back(vib.vife[0]);
        // This VIFE was the table entry; read again as a combinable VIFE it would mean something
        // else.
        next = 1;
    } else {
        meaning = mbusPrimaryVif(vif);
        // Leaves applyExtensions nothing to do, since the standard meanings do not hold for these
        // bytes. They are added as hex below instead.
        if ((vif & 0x7F) == 0x7F)
            next = v.nvife;   // the manufacturer's own VIFEs
    }
    // Plain text has already set its quantity, which must not be overwritten with the unknown
    // term.
    if (!plainText)
        info.quantity = term(meaning.quantity);
    if (!meaning.known)
        info.qualifiers.push_back(verbatim("VIF " + MbusValueCoding::hex(tableBytes.data(), tableBytes.size())));
    if ((vif & 0x7F) == 0x7F && v.nvife > 0)
        info.qualifiers.push_back(verbatim(MbusValueCoding::hex(vib.vife, v.nvife)));
    // Unit, exponent and coding have to be in place before applyExtensions, which extends or
    // replaces them.
    info.unit = meaning.unit;
    info.exponent = meaning.exponent;
    info.coding = meaning.coding;
    // The subtraction cannot wrap: next is 0, or 1 once a VIFE is known to exist, or nvife itself.
    applyExtensions(vib.vife + next, v.nvife - next, meaning.exponent, info);
    return true;
}

MbusDecodedValue number(const MbusDecimal& d)
{
    MbusDecodedValue value;
    value.kind = MbusValueKind::Number;
    value.number = d;
    return value;
}

MbusDecodedValue integer(int64_t n)
{
    MbusDecimal d;
    d.negative = n < 0;
    // Negating after the conversion to unsigned also works for the smallest int64_t, whose
    // positive counterpart does not fit in the signed type. For -5 it gives digits 5 with negative
    // set.
    d.digits = n < 0 ? uint64_t(0) - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    return number(d);
}

MbusDecodedValue unsignedInteger(uint64_t n)
{
    MbusDecimal d;
    d.digits = n;
    return number(d);
}

MbusDecodedValue textValue(MbusValueKind kind, const std::string& text)
{
    MbusDecodedValue value;
    value.kind = kind;
    value.text = text;
    return value;
}

// A value that carries only the reason why it is missing.
MbusDecodedValue unavailable(Id reason)
{
    MbusDecodedValue value;
    value.unavailable = term(reason);
    return value;
}

// Integers of up to eight bytes become numbers; longer ones do not fit 64 bits and are shown as
// hex. No bytes give an empty value, which is not an error.
MbusDecodedValue binary(const unsigned char* data, size_t len, MbusCoding coding)
{
    if (len == 0)
        return MbusDecodedValue();
    if (len > 8)
        return textValue(MbusValueKind::Hex, MbusValueCoding::hex(data, len));
    // An identifier is returned as text, so scale leaves it alone.
    if (coding == MbusCoding::Identifier)
        return textValue(MbusValueKind::Text, std::to_string(MbusValueCoding::unsignedInteger(data, len)));
    return coding == MbusCoding::Signed ? integer(MbusValueCoding::signedInteger(data, len))
                                        : unsignedInteger(MbusValueCoding::unsignedInteger(data, len));
}

// The negative flag is the sign given by an LVAR. The digits are then read without a sign of their
// own, so the two cannot combine.
MbusDecodedValue bcdValue(const unsigned char* data, size_t len, MbusCoding coding, bool negative)
{
    if (coding == MbusCoding::Identifier && !negative)
        return textValue(MbusValueKind::Text, MbusValueCoding::bcdDigits(data, len));
    MbusDecimal d;
    if (!MbusValueCoding::bcd(data, len, coding == MbusCoding::Signed && !negative, d))
        return unavailable(valueInvalidBcd);
    // Zero stays without a sign.
    if (negative && d.digits != 0)
        d.negative = true;
    return number(d);
}

// Numbers, BCD, reals and the variable-length forms, as the DIF and LVAR say.
MbusDecodedValue genericValue(unsigned char dataField, unsigned char lvar, const unsigned char* data, size_t len,
                              MbusCoding coding)
{
    // Tests the data field first, because the LVAR has a meaning only when the field is neither
    // integer, real nor BCD.
    if (isInteger(dataField))
        return binary(data, len, coding);
    if (dataField == kDataReal) {
        MbusDecimal d;
        return MbusValueCoding::real32(data, d) ? number(d) : unavailable(valueNotANumber);
    }
    if (isBcd(dataField))
        return bcdValue(data, len, coding, false);
    // Variable length: the LVAR says what follows.
    if (lvar <= 0xBF)
        return textValue(MbusValueKind::Text, MbusValueCoding::reversedText(data, len));
    // From 0xC0 to 0xCF the LVAR announces a positive BCD number, from 0xD0 to 0xDF a negative
    // one: digits 1234 under LVAR 0xD2 become -1234. Higher values are read as binary.
    if (lvar <= 0xCF)
        return len == 0 ? MbusDecodedValue() : bcdValue(data, len, coding, false);
    if (lvar <= 0xDF)
        return len == 0 ? MbusDecodedValue() : bcdValue(data, len, coding, true);
    return binary(data, len, coding);
}

bool timePointValue(unsigned char dataField, unsigned char lvar, const unsigned char* data, size_t len,
                    MbusDecodedValue& value)
{
    // A variable-length text is taken as the meter wrote it, without being parsed as a date.
    if (dataField == kDataVariable && lvar <= 0xBF) {
        value = textValue(MbusValueKind::Text, MbusValueCoding::reversedText(data, len));
        return true;
    }
    if (!isInteger(dataField))
        return false;
    // The byte count alone selects the date or time format. Integer fields of one or eight bytes
    // have none and make decodeValue report an error.
    switch (len) {
    case 2: value = MbusValueCoding::dateG(data); return true;
    case 3: value = MbusValueCoding::timeJ(data); return true;
    case 4: value = MbusValueCoding::dateTimeF(data); return true;
    case 6: value = MbusValueCoding::dateTimeI(data); return true;
    default: return false;
    }
}

// Leaves value empty and returns true when there is nothing to decode; false is kept for a coding
// that does not go with the data field.
bool decodeValue(const RecordView& v, const ValueInformation& info, MbusDecodedValue& value, std::string& error)
{
    const unsigned char dataField = v.r.drh.dib.dif & 0x0F;
    const unsigned char* data = v.r.data;
    // Tested before the coding, so a date record without data is not reported as an error.
    if (dataField == kDataNone)
        return true;
    if (dataField == kDataReadoutSelection) {
        value = unavailable(valueReadoutSelection);
        return true;
    }
    switch (info.coding) {
    // The bytes are not decoded; the value only says that it is hidden.
    case MbusCoding::Secret:
        value = unavailable(valueHidden);
        return true;
    case MbusCoding::Hex:
        if (v.len > 0)
            value = textValue(MbusValueKind::Hex, MbusValueCoding::hex(data, v.len));
        return true;
    case MbusCoding::TimePoint:
        if (timePointValue(dataField, v.r.lvar, data, v.len, value))
            return true;
        error = format("a date or time cannot be coded in DIF data field 0x%X", dataField);
        return false;
    case MbusCoding::Manufacturer:
        // Two bytes hold the packed manufacturer code, the same form as in the frame header.
        if (dataField == 0x02) {
            value = textValue(MbusValueKind::Text, mbus_decode_manufacturer(data[0], data[1]));
            return true;
        }
        if (dataField == kDataVariable && v.r.lvar <= 0xBF) {
            value = textValue(MbusValueKind::Text, MbusValueCoding::reversedText(data, v.len));
            return true;
        }
        error = format("a manufacturer cannot be coded in DIF data field 0x%X", dataField);
        return false;
    default:
        value = genericValue(dataField, v.r.lvar, data, v.len, info.coding);
        return true;
    }
}

// Scales a number into the unit: VIF exponent, multiplicative and additive corrections.
bool scale(const ValueInformation& info, MbusDecodedValue& value, std::string& error)
{
    // Texts, dates, hex and missing values have nothing to scale and pass unchanged.
    if (value.kind != MbusValueKind::Number)
        return true;
    // The multiplicative part comes first, because the offset is already expressed in the unit. A
    // raw 215 with exponent -1 is 21.5, and an offset with exponent -1 makes it 21.6.
    MbusDecimal scaled = value.number.scaled(info.exponent);
    if (info.additive) {
        MbusDecimal offset;
        offset.digits = 1;
        offset.exponent = info.additiveExponent;
        if (!MbusDecimal::add(scaled, offset, scaled)) {
            error = "value too large for its additive correction";
            return false;
        }
    }
    value.number = scaled;
    return true;
}

} // namespace

MbusDecodedRecord mbusDecodeRecord(const mbus_data_record& record)
{
    // The counts are limited to the array sizes, and strnlen stops at the buffer's end even if the
    // text has no terminator.
    const RecordView v{record, std::min<size_t>(record.drh.dib.ndife, MBUS_DATA_RECORD_DIFE_MAX),
                       std::min<size_t>(record.drh.vib.nvife, MBUS_DATA_RECORD_VIFE_MAX),
                       std::min<size_t>(record.data_len, MBUS_DATA_RECORD_DATA_MAX),
                       strnlen(record.drh.vib.custom_vif, MBUS_DATA_CUSTOM_VIF_MAX)};
    MbusDecodedRecord out;
    // Set before the first return, so every outcome carries the bytes.
    out.raw = rawBytes(v);
    const unsigned char dif = record.drh.dib.dif;

    // These DIFs have no address and no VIF, so everything after them is shown as hex.
    if (dif == kDifManufacturerData || dif == kDifMoreRecordsFollow) {
        out.quantity = term(quantityManufacturerData);
        if (dif == kDifMoreRecordsFollow)
            out.qualifiers.push_back(term(qualifierMoreRecordsFollow));
        if (v.len > 0)
            out.value = textValue(MbusValueKind::Hex, MbusValueCoding::hex(record.data, v.len));
        return out;
    }

    addressDifes(v, out);
    out.quantity = term(quantityUnknown);
    const unsigned char dataField = dif & 0x0F;
    // The two special functions handled above are gone by now; other DIFs ending in 0xF stop here
    // with the addressing already filled in.
    if (dataField == 0x0F) {
        out.error = format("DIF 0x%02X is a reserved special function", dif);
        return out;
    }
    // A negative length means that the DIF alone does not fix it, so the LVAR is asked.
    int expected = mbus_dif_data_length(dif);
    if (expected < 0)
        expected = mbus_lvar_data_length(record.lvar);
    // Compares the unlimited data_len. Later steps rely on this match: the real number and the
    // manufacturer code are read without checking the length again.
    if (expected < 0 || static_cast<size_t>(expected) != record.data_len) {
        out.error = format("%u data bytes do not match the DIF's data field", unsigned(record.data_len));
        return out;
    }

    ValueInformation info;
    // On failure the quantity stays at the unknown term set above.
    if (!interpretVib(v, info, out.error))
        return out;
    out.quantity = info.quantity;
    out.qualifiers = info.qualifiers;
    out.unit = info.unit;
    // Terms from the table have a key, so a non-empty key shows that a VIFE reported an error. The
    // data bytes are not decoded then.
    if (!info.unavailable.key.empty()) {
        out.value.unavailable = info.unavailable;   // the meter itself says the value is missing
        return out;
    }
    // scale runs only if decoding worked. After a failure the value is cleared, so no partial
    // result stands beside the error.
    if (!decodeValue(v, info, out.value, out.error) || !scale(info, out.value, out.error))
        out.value = MbusDecodedValue();
    return out;
}
