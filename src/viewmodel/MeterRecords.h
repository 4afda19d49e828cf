#pragma once

#include "mbusdecode/MbusDecodedRecord.h"

#include <QVariantList>

#include <vector>

// A readout's decoded records as the details pane shows them, one map per record:
// "quantity", "function" and "qualifiers" as {key, english} terms the pane translates, "value"
// and "unit" as people read them (energy in kWh), "number" (whether the value is a number the
// pane may write with the language's decimal mark), "unavailable" (why a value is missing),
// "storage", "tariff", "subunit", "raw" (hex) and "error" (empty when the record decoded).
QVariantList meterRecordsForDisplay(const std::vector<MbusDecodedRecord>& records);
