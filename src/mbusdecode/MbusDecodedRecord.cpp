#include "mbusdecode/MbusDecodedRecord.h"

#include "mbusdecode/MbusTerms.h"

namespace {

// Units people read energy and power in; the record itself keeps the VIF's base unit.
struct DisplayUnit {
    const char* base;
    const char* shown;
    int power;
};

const DisplayUnit kDisplayUnits[] = {
    {"Wh", "kWh", 3},
    {"J", "GJ", 9},
    {"W", "kW", 3},
};

} // namespace

std::string MbusDecodedValue::toString() const
{
    switch (kind) {
    case MbusValueKind::None: return std::string();
    case MbusValueKind::Number: return number.toString();
    default: return text;
    }
}

bool MbusDecodedRecord::known() const
{
    return quantity.key != MbusTerms::term(MbusTerms::quantityUnknown).key;
}

std::string MbusDecodedRecord::quantityText() const
{
    std::string text = quantity.english;
    for (size_t i = 0; i < qualifiers.size(); ++i)
        text += (i == 0 ? " (" : ", ") + qualifiers[i].english;
    if (!qualifiers.empty())
        text += ")";
    return text;
}

void MbusDecodedRecord::displayParts(std::string& shownValue, std::string& shownUnit) const
{
    shownUnit.clear();
    if (!ok()) {
        shownValue = MbusTerms::term(MbusTerms::recordUndecodable).english;
        return;
    }
    if (value.kind == MbusValueKind::None) {
        shownValue = value.unavailable.english;
        return;
    }
    if (value.kind != MbusValueKind::Number) {
        shownValue = value.text;
        return;
    }
    MbusDecimal number = value.number;
    shownUnit = unit;
    for (const DisplayUnit& u : kDisplayUnits) {
        if (unit == u.base) {
            number = number.scaled(-u.power);
            shownUnit = u.shown;
        }
    }
    shownValue = number.toString();
}

std::string MbusDecodedRecord::displayText() const
{
    std::string shownValue;
    std::string shownUnit;
    displayParts(shownValue, shownUnit);
    return shownUnit.empty() ? shownValue : shownValue + " " + shownUnit;
}

MbusTerm mbusFunctionTerm(MbusRecordFunction function)
{
    switch (function) {
    case MbusRecordFunction::Maximum: return MbusTerms::term(MbusTerms::functionMaximum);
    case MbusRecordFunction::Minimum: return MbusTerms::term(MbusTerms::functionMinimum);
    case MbusRecordFunction::DuringError: return MbusTerms::term(MbusTerms::functionDuringError);
    case MbusRecordFunction::Instantaneous: break;
    }
    return MbusTerms::term(MbusTerms::functionInstantaneous);
}
