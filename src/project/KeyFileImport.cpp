#include "project/KeyFileImport.h"

#include "address/DelimitedFile.h"
#include "address/SecondaryAddress.h"
#include "address/Validators.h"
#include "project/KeyStore.h"

#include <QDebug>
#include <QMap>
#include <QRegularExpression>

namespace {
const int kShownCellLength = 40;

bool isBlank(const QString& cell)
{
    return cell.trimmed().isEmpty();
}

KeyLineProblem problem(const char* reason, const QStringList& args = {})
{
    return {QLatin1String(reason), args};
}

// A cell as the summary may show it: without blanks and cut to a readable length.
QString shownCell(const QString& cell)
{
    const QString text = cell.simplified();
    return text.size() > kShownCellLength ? text.left(kShownCellLength) + QStringLiteral("...") : text;
}

enum class Expected { Manufacturer, Id, Either };

// Why a manufacturer or id cell was not taken.
KeyLineProblem cellProblem(const QString& cell, Expected expected)
{
    // A key in the wrong column is named, never shown.
    if (looksLikeKey(cell))
        return problem("keyLineKeyMisplaced");
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const QString compact = removeWhitespace(cell);
    if (expected != Expected::Manufacturer && digits.match(compact).hasMatch()) {
        if (compact.size() < 8)
            return problem("keyLineShortId", {compact, QString::number(compact.size())});
        return problem("keyLineBadId", {shownCell(cell)});
    }
    switch (expected) {
    case Expected::Manufacturer: return problem("keyLineBadManufacturer", {shownCell(cell)});
    case Expected::Id: return problem("keyLineBadId", {shownCell(cell)});
    case Expected::Either: break;
    }
    return problem("keyLineUnknownCell", {shownCell(cell)});
}

KeyLineProblem keyProblem(const QString& cell)
{
    return problem("keyLineBadKey", {QString::number(removeWhitespace(cell).size())});
}

// A first line without a single digit names the columns: no manufacturer, id or key at all.
bool isHeading(const QStringList& fields)
{
    static const QRegularExpression digit(QStringLiteral("[0-9]"));
    return !fields.join(QLatin1Char(';')).contains(digit);
}
}

QString KeyLineProblem::englishText() const
{
    static const QMap<QString, QString> texts = {
        {QStringLiteral("keyLineHeading"), QStringLiteral("a heading line")},
        {QStringLiteral("keyLineOneField"),
         QStringLiteral("only one field; a line needs a manufacturer code or an identification number, and a key")},
        {QStringLiteral("keyLineShortId"), QStringLiteral("id %1 has %2 digits: a spreadsheet may have dropped a leading zero")},
        {QStringLiteral("keyLineBadId"), QStringLiteral("\"%1\" is not an identification number of 8 digits")},
        {QStringLiteral("keyLineBadManufacturer"), QStringLiteral("\"%1\" is not a manufacturer code of 3 letters")},
        {QStringLiteral("keyLineUnknownCell"),
         QStringLiteral("\"%1\" is neither a manufacturer code of 3 letters nor an identification number of 8 digits")},
        {QStringLiteral("keyLineBadKey"), QStringLiteral("the key is not 32 hexadecimal digits (it has %1 characters)")},
        {QStringLiteral("keyLineNoIdOrManufacturer"),
         QStringLiteral("neither a manufacturer code nor an identification number is given")},
        {QStringLiteral("keyLineKeyMisplaced"),
         QStringLiteral("a key stands where the manufacturer code or the identification number belongs")},
    };
    QString text = texts.value(reason, reason);
    for (const QString& arg : args)
        text = text.arg(arg);
    return text;
}

QVariantMap KeyImportSummary::toVariantMap() const
{
    QVariantMap map = failure.toVariantMap();
    map.insert(QStringLiteral("added"), added);
    map.insert(QStringLiteral("replaced"), replaced);
    map.insert(QStringLiteral("unchanged"), unchanged);
    map.insert(QStringLiteral("proven"), proven);
    map.insert(QStringLiteral("notOpening"), notOpening);
    QVariantList lines;
    for (const SkippedKeyLine& skippedLine : skipped) {
        lines.append(QVariantMap{{QStringLiteral("line"), skippedLine.line},
                                 {QStringLiteral("reason"), skippedLine.problem.reason},
                                 {QStringLiteral("args"), skippedLine.problem.args}});
    }
    map.insert(QStringLiteral("skipped"), lines);
    return map;
}

KeyLineProblem importKeyLine(KeyStore& store, const QStringList& fields)
{
    KeyRecord record;
    KeyLineProblem why;
    const int count = fields.size();
    if (count >= 3) {
        KeyStore::setManufacturerText(record, fields.at(0));
        KeyStore::setIdText(record, fields.at(1));
        KeyStore::setKeyText(record, fields.at(2));
        // An empty manufacturer or id cell widens the key on purpose; a malformed one must not
        // turn a device's key into the key of every device of its maker or id.
        const bool badManufacturer = !record.hasManufacturer && !isBlank(fields.at(0));
        const bool badId = !record.hasId && !isBlank(fields.at(1));
        if (badManufacturer)
            why = cellProblem(fields.at(0), Expected::Manufacturer);
        else if (badId)
            why = cellProblem(fields.at(1), Expected::Id);
        else if (!record.hasKey)
            why = keyProblem(fields.at(2));
        else if (!record.hasId && !record.hasManufacturer)
            why = problem("keyLineNoIdOrManufacturer");
        if (badManufacturer || badId)
            record = KeyRecord();
    } else if (count == 2) {
        KeyStore::setKeyText(record, fields.at(1));
        // The first cell is tested on copies: the validators normalise their argument.
        QString manufacturer = fields.at(0);
        QString id = fields.at(0);
        if (isValidManufacturer(manufacturer)) {
            KeyStore::setManufacturerText(record, fields.at(0));
        } else if (isValidId(id)) {
            KeyStore::setIdText(record, fields.at(0));
        } else {
            qDebug() << "unknown cell value:" << cellForLog(fields.at(0));
            why = cellProblem(fields.at(0), Expected::Either);
        }
        if (why.isNone() && !record.hasKey)
            why = keyProblem(fields.at(1));
    } else {
        qDebug() << "not enough entries in line:" << count;
        why = problem("keyLineOneField");
    }
    store.addKey(record);
    return why;
}

KeyImportSummary importKeyFile(KeyStore& store, const QString& path, KeyStore* fileKeysOut)
{
    KeyImportSummary summary;
    // Read whole before the store takes any of it, so the counts compare with the store as it was.
    KeyStore fileKeys;
    bool first = true;
    // The reader refuses devices, FIFOs and huge files as a whole: nothing of them is imported.
    summary.failure = readDelimitedLines(path, [&](int line, const QStringList& fields) {
        KeyLineProblem why = importKeyLine(fileKeys, fields);
        if (!why.isNone() && first && isHeading(fields))
            why = problem("keyLineHeading");
        if (!why.isNone())
            summary.skipped.append({line, why});
        first = false;
    }, kMaxKeyFileSize);
    summary.failure.path = path;
    const KeyStore::MergeCounts counts = store.merge(fileKeys);
    summary.added = counts.added;
    summary.replaced = counts.replaced;
    summary.unchanged = counts.unchanged;
    store.printKeys();
    if (fileKeysOut)
        *fileKeysOut = std::move(fileKeys);
    return summary;
}
