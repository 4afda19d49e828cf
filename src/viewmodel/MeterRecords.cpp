#include "viewmodel/MeterRecords.h"

#include "mbusdecode/MbusValueCoding.h"

#include <QVariantMap>

namespace {
QVariantMap termMap(const MbusTerm& term)
{
    return QVariantMap{{QStringLiteral("key"), QString::fromStdString(term.key)},
                       {QStringLiteral("english"), QString::fromStdString(term.english)}};
}

QVariantMap recordMap(const MbusDecodedRecord& record)
{
    std::string value;
    std::string unit;
    record.displayParts(value, unit);
    const bool missing = !record.ok() || record.value.kind == MbusValueKind::None;
    QVariantList qualifiers;
    for (const MbusTerm& qualifier : record.qualifiers)
        qualifiers.append(termMap(qualifier));
    QVariantMap map;
    map.insert(QStringLiteral("quantity"), termMap(record.quantity));
    map.insert(QStringLiteral("function"), termMap(mbusFunctionTerm(record.function)));
    map.insert(QStringLiteral("qualifiers"), qualifiers);
    // A missing value is told by "unavailable" or "error", in the language shown.
    map.insert(QStringLiteral("value"), missing ? QString() : QString::fromStdString(value));
    map.insert(QStringLiteral("unit"), QString::fromStdString(unit));
    map.insert(QStringLiteral("number"), record.ok() && record.value.kind == MbusValueKind::Number);
    map.insert(QStringLiteral("unavailable"), termMap(record.value.unavailable));
    map.insert(QStringLiteral("storage"), QVariant::fromValue<qulonglong>(record.storage));
    map.insert(QStringLiteral("tariff"), record.tariff);
    map.insert(QStringLiteral("subunit"), record.subunit);
    map.insert(QStringLiteral("raw"), QString::fromStdString(MbusValueCoding::hex(record.raw.data(), record.raw.size())));
    map.insert(QStringLiteral("error"), QString::fromStdString(record.error));
    return map;
}
}

QVariantList meterRecordsForDisplay(const std::vector<MbusDecodedRecord>& records)
{
    QVariantList list;
    list.reserve(int(records.size()));
    for (const MbusDecodedRecord& record : records)
        list.append(recordMap(record));
    return list;
}
