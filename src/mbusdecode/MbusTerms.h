/*
 * Keeps the decoder's fixed texts in one list, from which both the Id enumeration here and the
 * text table behind term() are generated. Decoder code names a text by its Id, term() turns that
 * into a key with its English text, and verbatim() wraps text that comes from the meter and has no
 * key. mbusDecodeTerms() returns the whole list in the order written here. Since one entry feeds
 * all of these, adding a text takes a single new line in the list, and ids and texts cannot drift
 * apart.
 */
#pragma once

#include "mbusdecode/MbusDecodedRecord.h"

#include <vector>

// Every text the decoder hands to the user interface: the translation key (the identifier) and
// its English text. Keys are part of the interface to the translation tables.
#define MBUS_DECODE_TERMS(X) \
    X(quantityUnknown, "unknown") \
    X(quantityEnergy, "Energy") \
    X(quantityVolume, "Volume") \
    X(quantityMass, "Mass") \
    X(quantityOnTime, "On time") \
    X(quantityOperatingTime, "Operating time") \
    X(quantityPower, "Power") \
    X(quantityVolumeFlow, "Volume flow") \
    X(quantityMassFlow, "Mass flow") \
    X(quantityFlowTemperature, "Flow temperature") \
    X(quantityReturnTemperature, "Return temperature") \
    X(quantityTemperatureDifference, "Temperature difference") \
    X(quantityExternalTemperature, "External temperature") \
    X(quantityPressure, "Pressure") \
    X(quantityDate, "Date") \
    X(quantityDateTime, "Date and time") \
    X(quantityHcaUnits, "Units for HCA") \
    X(quantityAveragingDuration, "Averaging duration") \
    X(quantityActualityDuration, "Actuality duration") \
    X(quantityFabricationNumber, "Fabrication number") \
    X(quantityEnhancedIdentification, "Enhanced identification") \
    X(quantityBusAddress, "Bus address") \
    X(quantityAnyValue, "Any value") \
    X(quantityManufacturerSpecific, "Manufacturer specific") \
    X(quantityManufacturerData, "Manufacturer specific data") \
    X(quantityCredit, "Credit") \
    X(quantityDebit, "Debit") \
    X(quantityAccessNumber, "Access number") \
    X(quantityMedium, "Medium") \
    X(quantityManufacturer, "Manufacturer") \
    X(quantityParameterSet, "Parameter set identification") \
    X(quantityModelVersion, "Model/version") \
    X(quantityHardwareVersion, "Hardware version") \
    X(quantityFirmwareVersion, "Firmware version") \
    X(quantitySoftwareVersion, "Software version") \
    X(quantityCustomerLocation, "Customer location") \
    X(quantityCustomer, "Customer") \
    X(quantityAccessCodeUser, "Access code user") \
    X(quantityAccessCodeOperator, "Access code operator") \
    X(quantityAccessCodeSystemOperator, "Access code system operator") \
    X(quantityAccessCodeDeveloper, "Access code developer") \
    X(quantityPassword, "Password") \
    X(quantityErrorFlags, "Error flags") \
    X(quantityErrorMask, "Error mask") \
    X(quantitySecurityKey, "Security key") \
    X(quantityDigitalOutput, "Digital output") \
    X(quantityDigitalInput, "Digital input") \
    X(quantityBaudRate, "Baud rate") \
    X(quantityResponseDelay, "Response delay time") \
    X(quantityRetry, "Retry") \
    X(quantityRemoteControl, "Remote control") \
    X(quantityFirstStorageNumber, "First storage number for cyclic storage") \
    X(quantityLastStorageNumber, "Last storage number for cyclic storage") \
    X(quantityStorageBlockSize, "Size of storage block") \
    X(quantityStorageInterval, "Storage interval") \
    X(quantityOperatorData, "Operator specific data") \
    X(quantityTimePointSecond, "Time point second") \
    X(quantityDurationSinceReadout, "Duration since last readout") \
    X(quantityTariffStart, "Start of tariff") \
    X(quantityTariffDuration, "Duration of tariff") \
    X(quantityTariffPeriod, "Period of tariff") \
    X(quantityDimensionless, "Dimensionless") \
    X(quantityWirelessContainer, "Wireless M-Bus data container") \
    X(quantityVoltage, "Voltage") \
    X(quantityCurrent, "Current") \
    X(quantityResetCounter, "Reset counter") \
    X(quantityCumulationCounter, "Cumulation counter") \
    X(quantityControlSignal, "Control signal") \
    X(quantityDayOfWeek, "Day of week") \
    X(quantityWeekNumber, "Week number") \
    X(quantityDayChange, "Time point of day change") \
    X(quantityParameterActivation, "State of parameter activation") \
    X(quantitySupplierInformation, "Special supplier information") \
    X(quantityDurationSinceCumulation, "Duration since last cumulation") \
    X(quantityBatteryOperatingTime, "Operating time battery") \
    X(quantityBatteryChange, "Date and time of battery change") \
    X(quantityRfLevel, "RF level") \
    X(quantityDaylightSaving, "Daylight saving") \
    X(quantityListeningWindow, "Listening window management") \
    X(quantityBatteryRemaining, "Remaining battery life time") \
    X(quantityStopCount, "Number of times the meter was stopped") \
    X(quantityManufacturerContainer, "Manufacturer specific data container") \
    X(quantityRelativeHumidity, "Relative humidity") \
    X(quantityFrequency, "Frequency") \
    X(quantityTemperatureLimit, "Cold/warm temperature limit") \
    X(quantityCumulativeMaxPower, "Cumulative count max power") \
    X(functionInstantaneous, "instantaneous") \
    X(functionMaximum, "maximum") \
    X(functionMinimum, "minimum") \
    X(functionDuringError, "value during error state") \
    X(qualifierMoreRecordsFollow, "more records follow") \
    X(qualifierPerMeasurement, "per revolution/measurement") \
    X(qualifierPerInputPulse0, "increment per input pulse on input channel 0") \
    X(qualifierPerInputPulse1, "increment per input pulse on input channel 1") \
    X(qualifierPerOutputPulse0, "increment per output pulse on output channel 0") \
    X(qualifierPerOutputPulse1, "increment per output pulse on output channel 1") \
    X(qualifierStartDate, "start date/time of") \
    X(qualifierUncorrectedUnit, "uncorrected unit") \
    X(qualifierAccumulationPositive, "accumulation only if positive contributions") \
    X(qualifierAccumulationAbsNegative, "accumulation of abs value only if negative contributions") \
    X(qualifierLowerLimit, "lower limit value") \
    X(qualifierUpperLimit, "upper limit value") \
    X(qualifierLowerLimitExceeds, "number of exceeds of lower limit") \
    X(qualifierUpperLimitExceeds, "number of exceeds of upper limit") \
    X(qualifierDateEndFirstLowerExceed, "date/time of end of first lower limit exceed") \
    X(qualifierDateBeginFirstLowerExceed, "date/time of begin of first lower limit exceed") \
    X(qualifierDateEndLastLowerExceed, "date/time of end of last lower limit exceed") \
    X(qualifierDateBeginLastLowerExceed, "date/time of begin of last lower limit exceed") \
    X(qualifierDateEndFirstUpperExceed, "date/time of end of first upper limit exceed") \
    X(qualifierDateBeginFirstUpperExceed, "date/time of begin of first upper limit exceed") \
    X(qualifierDateEndLastUpperExceed, "date/time of end of last upper limit exceed") \
    X(qualifierDateBeginLastUpperExceed, "date/time of begin of last upper limit exceed") \
    X(qualifierDurationFirstLowerExceed, "duration of first lower limit exceed") \
    X(qualifierDurationLastLowerExceed, "duration of last lower limit exceed") \
    X(qualifierDurationFirstUpperExceed, "duration of first upper limit exceed") \
    X(qualifierDurationLastUpperExceed, "duration of last upper limit exceed") \
    X(qualifierDurationFirst, "duration of first") \
    X(qualifierDurationLast, "duration of last") \
    X(qualifierDateEndFirst, "date/time of end of first") \
    X(qualifierDateBeginFirst, "date/time of begin of first") \
    X(qualifierDateEndLast, "date/time of end of last") \
    X(qualifierDateBeginLast, "date/time of begin of last") \
    X(qualifierFutureValue, "future value") \
    X(qualifierManufacturerSpecific, "manufacturer specific") \
    X(qualifierUnknownExtension, "unknown extension") \
    X(valueInvalid, "invalid") \
    X(valueInvalidDate, "invalid date") \
    X(valueInvalidBcd, "invalid BCD digits") \
    X(valueNotANumber, "not a number") \
    X(valueHidden, "hidden") \
    X(valueReadoutSelection, "selection for readout") \
    X(valueErrorTooManyDifes, "too many DIFEs") \
    X(valueErrorStorageNotImplemented, "storage number not implemented") \
    X(valueErrorUnitNotImplemented, "unit number not implemented") \
    X(valueErrorTariffNotImplemented, "tariff number not implemented") \
    X(valueErrorFunctionNotImplemented, "function not implemented") \
    X(valueErrorDataClassNotImplemented, "data class not implemented") \
    X(valueErrorDataSizeNotImplemented, "data size not implemented") \
    X(valueErrorTooManyVifes, "too many VIFEs") \
    X(valueErrorIllegalVifGroup, "illegal VIF group") \
    X(valueErrorIllegalVifExponent, "illegal VIF exponent") \
    X(valueErrorVifDifMismatch, "VIF/DIF mismatch") \
    X(valueErrorUnimplementedAction, "unimplemented action") \
    X(valueErrorNoData, "no data available") \
    X(valueErrorOverflow, "data overflow") \
    X(valueErrorUnderflow, "data underflow") \
    X(valueErrorData, "data error") \
    X(valueErrorPrematureEnd, "premature end of record") \
    X(valueErrorReserved, "reserved error code") \
    X(recordUndecodable, "record could not be decoded")

namespace MbusTerms {

// The values count up from 0 in list order and serve as indexes into the text table:
// quantityUnknown is 0, quantityEnergy 1 and quantityVolume 2. No value may be assigned by hand,
// as a gap would make term() read the wrong row or run past the table. Inserting an entry shifts
// the ids after it, so a number must not be stored or sent; the key is the lasting name. Renaming
// an entry changes its key as well, and the translation tables then have to follow.
enum Id {
// Takes only the identifier and drops the English text, which the text table picks up through a
// macro of its own. The parameter still has to be there, because each list entry passes two
// arguments. The comma after the last enumerator is allowed.
#define MBUS_DECODE_TERM_ID(key, english) key,
    // Each entry becomes an enumerator in this namespace, so using the same identifier twice fails
    // to compile instead of giving two texts one key. Two entries may share the same English text,
    // since only the identifier has to be unique. The helper macro is undefined right after this
    // use, so it does not leak into files that include this header.
    MBUS_DECODE_TERMS(MBUS_DECODE_TERM_ID)
#undef MBUS_DECODE_TERM_ID
};

// Looks up the row with the id's number, without a range check, so pass only the enumerators above
// and no number cast to Id. For quantityVolume the result has the key "quantityVolume" and the
// English text "Volume". The key is never empty here, whereas verbatim() leaves it empty. The
// record decoder relies on that: it takes a non-empty key as the sign that a meter reported an
// error, so such a reason has to be built with term() and not with verbatim().
MbusTerm term(Id id);
// A text without a key: shown as it is (a meter's plain text, extension bytes).
MbusTerm verbatim(const std::string& text);

} // namespace MbusTerms

// Every key with its English text, in a stable order, for the translation tables.
std::vector<MbusTerm> mbusDecodeTerms();
