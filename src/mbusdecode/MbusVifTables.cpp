// VIF code tables of EN 13757-3: the primary table and the extension tables 0xFD and 0xFB.
#include "mbusdecode/MbusVifTables.h"

namespace {

using namespace MbusTerms;

// Indexed by the two lowest bits of a VIF code, so the order is part of the coding. Durations are
// not converted to a common unit; the unit text carries the difference.
const char* const kDurationUnits[4] = {"s", "min", "h", "d"};
// Used for the two ranges of table 0xFD whose low bits count from hours up to years.
const char* const kLongDurationUnits[4] = {"h", "d", "months", "years"};

// Every known entry is built here, which is what sets the known flag; a code that falls through
// returns an empty meaning with the flag false. Units are string literals, so the stored pointer
// stays valid.
MbusVifMeaning meaning(Id quantity, const char* unit, int exponent, MbusCoding coding = MbusCoding::Signed)
{
    return {quantity, unit, exponent, coding, true};
}

// Takes the whole code and masks it itself. This fits only ranges that start at a multiple of
// four, or that, like 0x31..0x33, leave out the first codes of such a group.
MbusVifMeaning duration(Id quantity, unsigned char nn)
{
    return meaning(quantity, kDurationUnits[nn & 0x03], 0, MbusCoding::Unsigned);
}

MbusVifMeaning count(Id quantity, const char* unit = "")
{
    return meaning(quantity, unit, 0, MbusCoding::Unsigned);
}

// These cut the scale bits out of a code. They count from zero within a range only when it starts
// at a multiple of 4, 8 or 16 respectively; check this before adding a range.
int low2(unsigned char v) { return v & 0x03; }
int low3(unsigned char v) { return v & 0x07; }
int low4(unsigned char v) { return v & 0x0F; }

} // namespace

// Bit 7 only says that another byte follows, so it is dropped first: 0x86 and 0x06 both mean
// energy in 10^3 Wh.
MbusVifMeaning mbusPrimaryVif(unsigned char vif)
{
    const unsigned char v = vif & 0x7F;
    // The tests up to 0x6B run in ascending order and give only the upper bound, relying on the
    // earlier returns for the lower one. Moving a line would make it swallow the codes of its
    // neighbours. The number subtracted is the code offset at which the exponent is 0: 0x03 is 1
    // Wh, 0x00 is 10^-3 Wh.
    if (v <= 0x07) return meaning(quantityEnergy, "Wh", low3(v) - 3);
    if (v <= 0x0F) return meaning(quantityEnergy, "J", low3(v));
    // 0x13 has low bits 3, so 3 - 6 = -3: the data count thousandths of a cubic metre, that is
    // litres.
    if (v <= 0x17) return meaning(quantityVolume, "m³", low3(v) - 6);
    if (v <= 0x1F) return meaning(quantityMass, "kg", low3(v) - 3);
    if (v <= 0x23) return duration(quantityOnTime, v);
    if (v <= 0x27) return duration(quantityOperatingTime, v);
    if (v <= 0x2F) return meaning(quantityPower, "W", low3(v) - 3);
    if (v <= 0x37) return meaning(quantityPower, "J/h", low3(v));
    if (v <= 0x3F) return meaning(quantityVolumeFlow, "m³/h", low3(v) - 6);
    // The three flow ranges differ in both time base and offset, so the smallest steps are 10^-6
    // m³/h, 10^-7 m³/min and 10^-9 m³/s.
    if (v <= 0x47) return meaning(quantityVolumeFlow, "m³/min", low3(v) - 7);
    if (v <= 0x4F) return meaning(quantityVolumeFlow, "m³/s", low3(v) - 9);
    if (v <= 0x57) return meaning(quantityMassFlow, "kg/h", low3(v) - 3);
    // Four codes cover thousandths to whole degrees: with 0x5A, 2 - 3 = -1, so data of 215 mean
    // 21.5 °C.
    if (v <= 0x5B) return meaning(quantityFlowTemperature, "°C", low2(v) - 3);
    if (v <= 0x5F) return meaning(quantityReturnTemperature, "°C", low2(v) - 3);
    if (v <= 0x63) return meaning(quantityTemperatureDifference, "K", low2(v) - 3);
    if (v <= 0x67) return meaning(quantityExternalTemperature, "°C", low2(v) - 3);
    if (v <= 0x6B) return meaning(quantityPressure, "bar", low2(v) - 3);
    // Single codes with no scale bits; their exponent is 0.
    switch (v) {
    case 0x6C: return meaning(quantityDate, "", 0, MbusCoding::TimePoint);
    case 0x6D: return meaning(quantityDateTime, "", 0, MbusCoding::TimePoint);
    case 0x6E: return meaning(quantityHcaUnits, "", 0);
    case 0x78: return meaning(quantityFabricationNumber, "", 0, MbusCoding::Identifier);
    case 0x79: return meaning(quantityEnhancedIdentification, "", 0, MbusCoding::Identifier);
    case 0x7A: return count(quantityBusAddress);
    case 0x7E: return meaning(quantityAnyValue, "", 0);
    case 0x7F: return meaning(quantityManufacturerSpecific, "", 0, MbusCoding::Hex);
    default: break;
    }
    // No case above lies in 0x70..0x77, so these ranges can follow the switch.
    if (v >= 0x70 && v <= 0x73) return duration(quantityAveragingDuration, v);
    if (v >= 0x74 && v <= 0x77) return duration(quantityActualityDuration, v);
    return {};   // 0x6F and the extension indicators used without an extension
}

// The codes restart at zero here and have nothing to do with the primary table, so the caller must
// know which VIF came before. The ranges have gaps between them, hence both bounds in most tests;
// the gaps are filled by the switch or stay unknown.
MbusVifMeaning mbusVifTableFd(unsigned char vife)
{
    const unsigned char v = vife & 0x7F;
    // The unit is left empty because the code names no currency; only the scale, 10^-3 to 1, is
    // known.
    if (v <= 0x03) return meaning(quantityCredit, "", low2(v) - 3);
    if (v <= 0x07) return meaning(quantityDebit, "", low2(v) - 3);
    if (v >= 0x24 && v <= 0x27) return duration(quantityStorageInterval, v);
    if (v >= 0x2C && v <= 0x2F) return duration(quantityDurationSinceReadout, v);
    // Starts at 0x31 because 0x30, which would be seconds, is the start of the tariff and is
    // handled as a time point in the switch.
    if (v >= 0x31 && v <= 0x33) return duration(quantityTariffDuration, v);
    if (v >= 0x34 && v <= 0x37) return duration(quantityTariffPeriod, v);
    // Sixteen steps: 0x49 is whole volts (9 - 9 = 0) and 0x48 tenths.
    if (v >= 0x40 && v <= 0x4F) return meaning(quantityVoltage, "V", low4(v) - 9);
    // The offset differs from that of voltage: 0x5C is whole amperes and 0x59, with 9 - 12 = -3,
    // milliamperes.
    if (v >= 0x50 && v <= 0x5F) return meaning(quantityCurrent, "A", low4(v) - 12);
    // Goes through count rather than duration, which would pick the unit from the table that
    // starts at seconds.
    if (v >= 0x68 && v <= 0x6B) return count(quantityDurationSinceCumulation, kLongDurationUnits[low2(v)]);
    if (v >= 0x6C && v <= 0x6F) return count(quantityBatteryOperatingTime, kLongDurationUnits[low2(v)]);
    switch (v) {
    case 0x08: return count(quantityAccessNumber);
    case 0x09: return count(quantityMedium);
    case 0x0A: return meaning(quantityManufacturer, "", 0, MbusCoding::Manufacturer);
    case 0x0B: return meaning(quantityParameterSet, "", 0, MbusCoding::Identifier);
    case 0x0C: return meaning(quantityModelVersion, "", 0, MbusCoding::Identifier);
    case 0x0D: return meaning(quantityHardwareVersion, "", 0, MbusCoding::Identifier);
    case 0x0E: return meaning(quantityFirmwareVersion, "", 0, MbusCoding::Identifier);
    case 0x0F: return meaning(quantitySoftwareVersion, "", 0, MbusCoding::Identifier);
    case 0x10: return meaning(quantityCustomerLocation, "", 0, MbusCoding::Identifier);
    case 0x11: return meaning(quantityCustomer, "", 0, MbusCoding::Identifier);
    // The Secret coding is what keeps the value from being shown, so a code that carries a
    // password or key must not be given another coding.
    case 0x12: return meaning(quantityAccessCodeUser, "", 0, MbusCoding::Secret);
    case 0x13: return meaning(quantityAccessCodeOperator, "", 0, MbusCoding::Secret);
    case 0x14: return meaning(quantityAccessCodeSystemOperator, "", 0, MbusCoding::Secret);
    case 0x15: return meaning(quantityAccessCodeDeveloper, "", 0, MbusCoding::Secret);
    case 0x16: return meaning(quantityPassword, "", 0, MbusCoding::Secret);
    case 0x17: return count(quantityErrorFlags);
    case 0x18: return count(quantityErrorMask);
    case 0x19: return meaning(quantitySecurityKey, "", 0, MbusCoding::Secret);
    case 0x1A: return count(quantityDigitalOutput);
    case 0x1B: return count(quantityDigitalInput);
    case 0x1C: return count(quantityBaudRate, "Bd");
    case 0x1D: return count(quantityResponseDelay, "bit times");
    case 0x1E: return count(quantityRetry);
    case 0x1F: return count(quantityRemoteControl);
    case 0x20: return count(quantityFirstStorageNumber);
    case 0x21: return count(quantityLastStorageNumber);
    case 0x22: return count(quantityStorageBlockSize);
    // Continues the storage interval of 0x24..0x27, whose two unit bits stop at days.
    case 0x28: return count(quantityStorageInterval, "months");
    case 0x29: return count(quantityStorageInterval, "years");
    case 0x2A: return meaning(quantityOperatorData, "", 0, MbusCoding::Hex);
    case 0x2B: return count(quantityTimePointSecond, "s");
    case 0x30: return meaning(quantityTariffStart, "", 0, MbusCoding::TimePoint);
    case 0x38: return count(quantityTariffPeriod, "months");
    case 0x39: return count(quantityTariffPeriod, "years");
    case 0x3A: return meaning(quantityDimensionless, "", 0);
    case 0x3B: return meaning(quantityWirelessContainer, "", 0, MbusCoding::Hex);
    case 0x60: return count(quantityResetCounter);
    case 0x61: return count(quantityCumulationCounter);
    case 0x62: return count(quantityControlSignal);
    case 0x63: return count(quantityDayOfWeek);
    case 0x64: return count(quantityWeekNumber);
    case 0x65: return meaning(quantityDayChange, "", 0, MbusCoding::TimePoint);
    case 0x66: return count(quantityParameterActivation);
    case 0x67: return count(quantitySupplierInformation);
    case 0x70: return meaning(quantityBatteryChange, "", 0, MbusCoding::TimePoint);
    case 0x71: return meaning(quantityRfLevel, "dBm", 0);
    case 0x72: return meaning(quantityDaylightSaving, "", 0, MbusCoding::Hex);
    case 0x73: return meaning(quantityListeningWindow, "", 0, MbusCoding::Hex);
    case 0x74: return count(quantityBatteryRemaining, "d");
    case 0x75: return count(quantityStopCount);
    case 0x76: return meaning(quantityManufacturerContainer, "", 0, MbusCoding::Hex);
    default: return {};
    }
}

// Many quantities of the primary table return here in larger units. Megawatt hours, gigajoules and
// tonnes are folded into the exponent of Wh, J and kg, so that a quantity keeps the same unit text
// in both tables.
MbusVifMeaning mbusVifTableFb(unsigned char vife)
{
    const unsigned char v = vife & 0x7F;
    const int n = v & 0x01;
    // The code's own scale is 10^(n-1) MWh, and the 6 turns that into Wh: 0x00 gives 10^5 Wh,
    // which is 0.1 MWh.
    if (v <= 0x01) return meaning(quantityEnergy, "Wh", n - 1 + 6);          // MWh
    if (v >= 0x08 && v <= 0x09) return meaning(quantityEnergy, "J", n - 1 + 9);   // GJ
    // Calories are not turned into Wh or J, since that factor is no power of ten; the unit stays
    // and the exponent runs from -1 to 2.
    if (v >= 0x0C && v <= 0x0F) return meaning(quantityEnergy, "MCal", low2(v) - 1);
    if (v >= 0x10 && v <= 0x11) return meaning(quantityVolume, "m³", n + 2);
    // 2 is the scale in tonnes and 3 the step from tonnes to kilograms: 0x18 gives 10^5 kg, or 100
    // t.
    if (v >= 0x18 && v <= 0x19) return meaning(quantityMass, "kg", n + 2 + 3);   // t
    if (v >= 0x1A && v <= 0x1B) return meaning(quantityRelativeHumidity, "%", n - 1);
    if (v >= 0x28 && v <= 0x29) return meaning(quantityPower, "W", n - 1 + 6);    // MW
    if (v >= 0x2C && v <= 0x2F) return meaning(quantityFrequency, "Hz", low2(v) - 3);
    if (v >= 0x30 && v <= 0x31) return meaning(quantityPower, "J/h", n - 1 + 9);  // GJ/h
    if (v >= 0x58 && v <= 0x5B) return meaning(quantityFlowTemperature, "°F", low2(v) - 3);
    if (v >= 0x5C && v <= 0x5F) return meaning(quantityReturnTemperature, "°F", low2(v) - 3);
    if (v >= 0x60 && v <= 0x63) return meaning(quantityTemperatureDifference, "°F", low2(v) - 3);
    if (v >= 0x64 && v <= 0x67) return meaning(quantityExternalTemperature, "°F", low2(v) - 3);
    if (v >= 0x70 && v <= 0x73) return meaning(quantityTemperatureLimit, "°F", low2(v) - 3);
    if (v >= 0x74 && v <= 0x77) return meaning(quantityTemperatureLimit, "°C", low2(v) - 3);
    // Needs no upper bound, because the mask leaves nothing above 0x7F.
    if (v >= 0x78) return meaning(quantityCumulativeMaxPower, "W", low3(v) - 3);
    switch (v) {
    // Single codes whose exponents follow no bit pattern: the whole cubic foot comes before its
    // tenth, the gallon after it.
    case 0x20: return meaning(quantityVolume, "ft³", 0);
    case 0x21: return meaning(quantityVolume, "ft³", -1);
    case 0x22: return meaning(quantityVolume, "US gal", -1);
    case 0x23: return meaning(quantityVolume, "US gal", 0);
    case 0x24: return meaning(quantityVolumeFlow, "US gal/min", -3);
    case 0x25: return meaning(quantityVolumeFlow, "US gal/min", 0);
    case 0x26: return meaning(quantityVolumeFlow, "US gal/h", 0);
    default: return {};
    }
}
