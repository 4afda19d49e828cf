/*
 * Builds the commissioning report for one channel as a single HTML string and writes it out twice,
 * as the HTML file and as a PDF printed from the same string. The channel's bus supplies the
 * gateways, their whitelisted meters, the last automatic configuration and the coverage data, and
 * each becomes a section appended in turn. Helpers differ in whether they expect plain text or
 * finished HTML, so escaping has to be checked at each call. Writing goes through temporary save
 * files that replace the targets only once both contents are complete.
 */
#include "commissioning/CommissioningReport.h"

#include "commissioning/AutoConfigReport.h"
#include "commissioning/CoverageData.h"
#include "app/LocalFileName.h"
#include "mbus/TaveloEnums.h"
#include "project/ProjectData.h"
#include "project/SetupData.h"
#include "viewmodel/AcceptableProperties.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"
#include "viewmodel/WhitelistOrder.h"

#include <QColor>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>

#include <algorithm>

namespace {

QString esc(const QString& text)
{
    return text.toHtmlEscaped();
}

QString modeName(int mode)
{
    switch (mode) {
    case 1:
        return QStringLiteral("S");
    case 2:
        return QStringLiteral("T");
    case 3:
        return QStringLiteral("C");
    case 4:
        return QStringLiteral("C+T");
    default:
        return QStringLiteral("?");
    }
}

// A colour from red (weak) through amber to green (strong), light enough for black text.
QString levelColour(double level)
{
    // Hue is a fraction of the colour circle: level 0 gives 0 (red), 0.5 gives 0.165 or about 59
    // degrees, and 1 gives 0.33 or about 119 degrees (green). fromHsvF takes components from 0 to
    // 1, so level has to stay in that range.
    return QColor::fromHsvF(level * 0.33, 0.45, 1.0).name();
}

// A received message settles the answer by itself; the data status is consulted only when none has
// arrived, to tell a missing key from silence. Any other status reads as not tested.
QString readStatus(const GuiMeter& meter, const ReportTexts& t)
{
    if (meter.receivedMessage())
        return meter.couldDecrypt() ? t.text("reportReadData") : t.text("reportReadUndecryptable");
    switch (meter.dataStatus()) {
    case TaveloEnums::TAVELO_STATUS_DATA_REQUIRED_KEY_MISSING:
        return t.text("reportReadKeyMissing");
    case TaveloEnums::TAVELO_STATUS_DATA_NO_RESPONSE_YET:
        return t.text("reportReadNoData");
    default:
        return t.text("reportReadNotTested");
    }
}

QString recordQuantity(const QVariantMap& record, const ReportTexts& t)
{
    QStringList parts{t.term(record.value(QStringLiteral("quantity")))};
    const QVariantMap function = record.value(QStringLiteral("function")).toMap();
    // An instantaneous value is the ordinary case and is not spelled out; other functions are
    // named after the quantity.
    if (function.value(QStringLiteral("key")).toString() != QLatin1String("functionInstantaneous"))
        parts << t.term(function);
    for (const QVariant& qualifier : record.value(QStringLiteral("qualifiers")).toList())
        parts << t.term(qualifier);
    // Terms without text are removed before joining, so no doubled or trailing commas appear.
    parts.removeAll(QString());
    return parts.join(QStringLiteral(", "));
}

QString recordValue(const QVariantMap& record, const ReportTexts& t)
{
    // The order of the checks matters: an undecodable record is reported as such before its value
    // is looked at, and an empty value gives the stated reason for its absence, without a unit.
    if (!record.value(QStringLiteral("error")).toString().isEmpty())
        return t.term(QVariantMap{{QStringLiteral("key"), QStringLiteral("recordUndecodable")},
                                  {QStringLiteral("english"), QStringLiteral("record could not be decoded")}});
    QString value = record.value(QStringLiteral("value")).toString();
    if (value.isEmpty())
        return t.term(record.value(QStringLiteral("unavailable")));
    // Only records marked as numbers get the language's decimal mark, so 12.5 can become 12,5
    // while the dots in other values, such as text, stay.
    if (record.value(QStringLiteral("number")).toBool())
        value.replace(QLatin1Char('.'), t.decimalMark());
    const QString unit = record.value(QStringLiteral("unit")).toString();
    return unit.isEmpty() ? value : value + QLatin1Char(' ') + unit;
}

QString readout(const GuiMeter& meter, const ReportTexts& t)
{
    // The report tells what the receiver delivers; readings opened here with the key store's
    // key are not among them.
    if (meter.recordsDecryptedHere())
        return QString();
    QStringList lines;
    for (const QVariant& entry : meter.records()) {
        const QVariantMap record = entry.toMap();
        // Both parts are escaped here because the result is HTML, and the separator added at the
        // end is markup that must not be escaped. Callers insert the returned string as it is.
        QString line = esc(recordQuantity(record, t)) + QStringLiteral(": ") + esc(recordValue(record, t));
        const qulonglong storage = record.value(QStringLiteral("storage")).toULongLong();
        // Storage number 0, which is also what a missing entry converts to, gets no suffix.
        if (storage > 0)
            line += QStringLiteral(" (") + esc(t.text("recordsStorage")) + QLatin1Char(' ') + QString::number(storage) + QLatin1Char(')');
        lines << line;
    }
    return lines.join(QStringLiteral(" &middot; "));
}

// Kept on one line: an identification number broken in two is misread. A block property in
// rich text, hence the paragraph.
QString unbroken(const QString& html)
{
    // The argument goes in unescaped, so callers must pass text that has already been through esc.
    return QStringLiteral("<p style=\"white-space: nowrap; margin: 0\">%1</p>").arg(html);
}

// Cells are inserted as HTML, which lets them carry markup such as the paragraph from unbroken;
// plain text must be escaped before it gets here. The tag applies to all cells of the row.
QString row(const QStringList& cells, const QString& tag = QStringLiteral("td"))
{
    QString html = QStringLiteral("<tr>");
    for (const QString& cell : cells)
        html += QLatin1Char('<') + tag + QLatin1Char('>') + cell + QStringLiteral("</") + tag + QLatin1Char('>');
    return html + QStringLiteral("</tr>\n");
}

// Produces a heading, a table of facts and the whitelist table for one gateway. With an empty
// whitelist it ends after a short sentence instead of drawing a table without rows.
QString gatewaySection(const GuiGateway& gateway, const ReportTexts& t)
{
    const QString on = t.text("reportOn");
    const QString off = t.text("reportOff");
    QString html = QStringLiteral("<h2>%1 %2%3</h2>\n")
                       .arg(esc(t.text("reportReceiver")), esc(gateway.id()),
                            gateway.name() != gateway.id() && !gateway.name().isEmpty()
                                ? QStringLiteral(" &ndash; ") + esc(gateway.name())
                                : QString());
    html += QStringLiteral("<table class=\"facts\" cellspacing=\"0\" cellpadding=\"2\">\n");
    // This helper escapes the label but not the value, unlike the one of the same name in
    // commissioningReportHtml, so values that may hold special characters are escaped at the call.
    auto fact = [&html](const QString& label, const QString& value) {
        html += QStringLiteral("<tr><td class=\"label\">%1</td><td>%2</td></tr>\n").arg(esc(label), value);
    };
    fact(t.text("detailsSecondaryAddress"), esc(gateway.secondaryId()));
    fact(t.text("detailsGatewayFirmwareVersion"), esc(gateway.firmwareVersion().isEmpty() ? QStringLiteral("?") : gateway.firmwareVersion()));
    fact(t.text("detailsGatewayMode"), esc(modeName(gateway.transmissionMode()->value())));
    if (gateway.supportsRssiAndAge()) {
        fact(t.text("rssiLabel"), esc(gateway.rssiActive()->value() ? on : off));
        fact(t.text("ageLabel"), esc(gateway.ageActive()->value() ? on : off));
    } else {
        fact(t.text("rssiLabel") + QStringLiteral(" / ") + t.text("ageLabel"), esc(t.text("reportNotSupported")));
    }
    fact(t.text("detailsGatewayWhitelistEntries"), QStringLiteral("%1 / 63").arg(gateway.whitelistEntries()));
    fact(t.text("detailsGatewayRslEntries"), QString::number(gateway.radioScanListEntries()));
    html += QStringLiteral("</table>\n");

    const QList<GuiMeter*> meters = whitelistedInSlotOrder(gateway);
    html += QStringLiteral("<h3>%1</h3>\n").arg(esc(t.text("detailsGatewayCommandsWhitelist")));
    if (meters.isEmpty())
        return html + QStringLiteral("<p>%1</p>\n").arg(esc(t.text("reportWhitelistEmpty")));
    html += QStringLiteral("<table class=\"grid\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">\n");
    // Seven narrow columns share the width; a meter's readout goes on a row of its own beneath it,
    // so long German quantity names are not broken inside a word. Widths keep ids on one line.
    const QList<QPair<const char*, int>> columns = {{"reportSlot", 8},   {"reportMeter", 16},    {"treeColumnManufacturer", 9},
                                                    {"reportMedium", 20}, {"rssiLabel", 8},      {"reportKeySet", 15},
                                                    {"reportTestRead", 24}};
    // The column widths add up to 100 percent. The order of the columns must match the order of
    // the cells passed to row() below, since nothing else ties a title to its value.
    html += QStringLiteral("<tr>");
    for (const auto& column : columns) {
        // These two titles may wrap onto a second line; the others are held together by unbroken.
        const bool wraps = qstrcmp(column.first, "reportKeySet") == 0 || qstrcmp(column.first, "reportTestRead") == 0;
        const QString title = esc(t.text(column.first));
        html += QStringLiteral("<th width=\"%1%\">%2</th>").arg(column.second).arg(wraps ? title : unbroken(title));
    }
    html += QStringLiteral("</tr>\n");
    for (GuiMeter* meter : meters) {
        QString id = unbroken(esc(meter->id()));
        // The name is shown only when it adds something to the id. It stands outside the unbroken
        // paragraph, so a long name can still wrap.
        if (!meter->name().isEmpty() && meter->name() != meter->id())
            id += QStringLiteral("<i>") + esc(meter->name()) + QStringLiteral("</i>");
        // With a signal strength of 0 and a radio scan list slot of 6 or lower, the cell stays
        // empty instead of showing 0 as if it had been measured.
        const bool heard = meter->radioScanListSlot() > 6 || meter->signalStrength() != 0;
        html += row({unbroken(QString::number(meter->whiteListSlot())), id, esc(meter->manufacturer()), esc(meter->medium()),
                     heard ? unbroken(QString::number(meter->signalStrength())) : QString(),
                     esc(meter->keyIsSet() ? t.text("reportYes") : t.text("reportNo")), esc(readStatus(*meter, t))});
        const QString values = readout(*meter, t);
        // The readout row leaves the slot column blank and spans the other six, which is
        // columns.size() - 1, so it follows a change in the number of columns. Meters without
        // values get no such row.
        if (!values.isEmpty())
            html += QStringLiteral("<tr class=\"readout\"><td></td><td colspan=\"%1\"><i>%2:</i> %3</td></tr>\n")
                        .arg(columns.size() - 1)
                        .arg(esc(t.text("reportReadout")), values);
    }
    return html + QStringLiteral("</table>\n");
}

// Draws one row per meter and one column per gateway. The cells of a row carry no gateway id of
// their own here, so they have to come in the same order as data.gateways, which makes the header.
QString coverageSection(const GuiMbus& bus, const ReportTexts& t)
{
    const CoverageData data = collectCoverage(bus);
    QString html = QStringLiteral("<h2>%1</h2>\n").arg(esc(t.text("reportCoverage")));
    if (data.rows.empty())
        return html + QStringLiteral("<p>%1</p>\n").arg(esc(t.text("reportCoverageEmpty")));
    html += QStringLiteral("<p class=\"note\">%1</p>\n").arg(esc(t.text("reportCoverageLegend")));
    html += QStringLiteral("<table class=\"grid\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\">\n");
    QStringList header{esc(t.text("reportMeter")), esc(t.text("reportCoverageGateways"))};
    for (const CoverageGateway& gateway : data.gateways) {
        QString title = esc(gateway.id) + QStringLiteral("<br>%1/63").arg(gateway.whitelistEntries);
        if (gateway.full())
            title += QStringLiteral(" <b>%1</b>").arg(esc(t.text("reportFull")));
        header << title;
    }
    html += row(header, QStringLiteral("th"));
    for (const CoverageRow& meter : data.rows) {
        // The three-argument call fills %1 to %3 and leaves %4 for the path count. The third text
        // is a complete attribute with a leading space, or nothing, so it can sit directly inside
        // the tag.
        QString cells = QStringLiteral("<tr><td>%1 %2</td><td align=\"center\"%3>%4</td>")
                            .arg(esc(meter.id), esc(meter.manufacturer),
                                 meter.singleWeakPath() ? QStringLiteral(" bgcolor=\"#f4b6b6\"") : QString())
                            .arg(meter.paths);
        for (const CoverageCell& cell : meter.cells) {
            QString text = cell.heard ? QString::number(cell.rssi) : QString();
            // Brackets mark a whitelisted meter: heard at -70 it shows [-70], not heard it shows a
            // dash in brackets. A meter heard but not whitelisted shows the bare number, and one
            // that is neither leaves the cell blank and uncoloured.
            if (cell.whitelisted)
                text = QStringLiteral("<b>[%1]</b>").arg(text.isEmpty() ? QStringLiteral("&ndash;") : text);
            const QString colour = cell.heard ? QStringLiteral(" bgcolor=\"%1\"").arg(levelColour(coverageLevel(cell.rssi))) : QString();
            cells += QStringLiteral("<td align=\"center\"%1>%2</td>").arg(colour, text);
        }
        html += cells + QStringLiteral("</tr>\n");
    }
    return html + QStringLiteral("</table>\n");
}

} // namespace

// Assembles the whole document: first the totals, then the head and project facts, then the
// sections in printed order. The channel must have a bus, since it is used throughout without a
// check. The time is passed in rather than read here, so the same input data gives the same
// report.
QString commissioningReportHtml(const SetupData& setup, const ProjectData& channel, const ReportTexts& t,
                                const QDateTime& created)
{
    const QLocale locale(t.language() == QLatin1String("de") ? QLocale::German : QLocale::English);
    GuiMbus* bus = channel.mbus();
    int listed = 0;
    int readable = 0;
    for (GuiGateway* gateway : bus->gateways()) {
        // The totals count whitelist entries rather than distinct meters, so an id listed on two
        // gateways counts twice. The readable count uses the same condition as the "data read"
        // status in the tables.
        for (GuiMeter* meter : whitelistedInSlotOrder(*gateway)) {
            ++listed;
            if (meter->receivedMessage() && meter->couldDecrypt())
                ++readable;
        }
    }
    QString html = QStringLiteral(
                       "<!DOCTYPE html>\n<html lang=\"%1\">\n<head>\n<meta charset=\"utf-8\">\n<title>%2</title>\n"
                       "<style>\n"
                       "body { font-family: sans-serif; font-size: 9pt; }\n"
                       "h1 { font-size: 16pt; } h2 { font-size: 12pt; margin-top: 14pt; } h3 { font-size: 10pt; }\n"
                       "table.grid { border-collapse: collapse; border-color: #999999; }\n"
                       "th { background-color: #e6e6e6; text-align: left; }\n"
                       "td.label { font-weight: bold; padding-right: 12pt; }\n"
                       "p.note { color: #555555; }\n"
                       "</style>\n</head>\n<body>\n")
                       .arg(t.language(), esc(t.text("reportTitle")));
    html += QStringLiteral("<h1>%1</h1>\n").arg(esc(t.text("reportTitle")));
    html += QStringLiteral("<table class=\"facts\" cellspacing=\"0\" cellpadding=\"2\">\n");
    // This version escapes both label and value, so plain text is passed in below; escaping it
    // beforehand would show entities such as &amp; in the report.
    auto fact = [&html](const QString& label, const QString& value) {
        html += QStringLiteral("<tr><td class=\"label\">%1</td><td>%2</td></tr>\n").arg(esc(label), esc(value));
    };
    QString project = setup.name();
    const QString file = QFileInfo(setup.saveLocation()).fileName();
    // Name "Mill" with file mill.json gives "Mill (mill.json)". Without a name the file name
    // stands alone, and with neither the fact shows a dash.
    if (!file.isEmpty())
        project += project.isEmpty() ? file : QStringLiteral(" (") + file + QLatin1Char(')');
    fact(t.text("reportProject"), project.isEmpty() ? QStringLiteral("–") : project);
    fact(t.text("reportChannel"), channel.description().isEmpty() ? channel.name()
                                                                  : channel.name() + QStringLiteral(" – ") + channel.description());
    fact(t.text("reportLine"), QStringLiteral("%1, %2 Baud").arg(bus->port()).arg(bus->baud()));
    fact(t.text("reportDate"), locale.toString(created, QLocale::LongFormat));
    html += QStringLiteral("</table>\n");
    // The translated summary must hold three markers, numbered in the order gateways, whitelist
    // entries, readable entries.
    html += QStringLiteral("<p>%1</p>\n")
                .arg(esc(t.text("reportSummary").arg(bus->gateways().size()).arg(listed).arg(readable)));
    for (GuiGateway* gateway : bus->gateways())
        html += gatewaySection(*gateway, t);
    // This adds nothing when no plan was made in this session, so the report then has no heading
    // for it either.
    html += autoConfigReportSection(bus->lastAutoConfig(), t);
    html += coverageSection(*bus, t);
    html += QStringLiteral("</body>\n</html>\n");
    return html;
}

// Replaces a .pdf ending in any case and otherwise just appends: site.PDF and site both give
// site.html. The writer and exportReport both derive the name here, so the path returned to the
// caller is the one written.
QString reportHtmlPath(const QString& pdfPath)
{
    QString path = pdfPath;
    if (path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        path.chop(4);
    return path + QStringLiteral(".html");
}

// Writes both files or reports why not. QSaveFile collects the output in a temporary file and
// touches the target only on commit, so returning early at any point before that leaves existing
// reports as they were. Both error and failure may be null.
bool writeCommissioningReport(const QString& html, const QString& pdfPath, QString* error, FileFailure* failure)
{
    // Logs the problem, fills whichever outputs the caller supplied and returns false, so each
    // error exit below is a single return statement.
    auto fail = [error, failure](const QString& path, const QString& why) {
        const QString text = path.isEmpty() ? why : QStringLiteral("%1: %2").arg(path, why);
        qWarning().noquote() << "report not written:" << text;
        if (error)
            *error = text;
        if (failure)
            *failure = writeFailure(path, why);
        return false;
    };
    if (pdfPath.trimmed().isEmpty())
        return fail(QString(), QStringLiteral("no file name"));
    const QString htmlPath = reportHtmlPath(pdfPath);
    QSaveFile pdfFile(pdfPath);
    QSaveFile htmlFile(htmlPath);
    // Both targets are opened before any rendering, so an unwritable location is reported without
    // laying out the document first.
    if (!pdfFile.open(QIODevice::WriteOnly))
        return fail(pdfPath, pdfFile.errorString());
    if (!htmlFile.open(QIODevice::WriteOnly))
        return fail(htmlPath, htmlFile.errorString());
    const QByteArray htmlBytes = html.toUtf8();
    if (htmlFile.write(htmlBytes) != htmlBytes.size())
        return fail(htmlPath, htmlFile.errorString());
    {
        // The block ends the writer's life before pdfFile is checked and committed, because the
        // writer holds a pointer to that device and writes through it.
        QPdfWriter writer(&pdfFile);
        writer.setCreator(QStringLiteral("TaveloConf"));
        writer.setTitle(QStringLiteral("Commissioning report"));
        writer.setResolution(300);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15),
                                         QPageLayout::Millimeter));
        QTextDocument document;
        document.setHtml(html);
        document.print(&writer);
    }
    // A position of 0 means that printing wrote no bytes; committing then would replace an earlier
    // report with an empty file.
    if (pdfFile.pos() == 0)
        return fail(pdfPath, QStringLiteral("nothing was printed"));
    // This has to be asked before the commit, after which the file exists in any case. The answer
    // decides below whether a failed PDF also takes the HTML away.
    const bool htmlExisted = QFile::exists(htmlPath);
    if (!htmlFile.commit())
        return fail(htmlPath, htmlFile.errorString());
    if (!pdfFile.commit()) {
        // The HTML alone would pass for a finished report.
        if (!htmlExisted)
            QFile::remove(htmlPath);
        return fail(pdfPath, pdfFile.errorString());
    }
    qDebug().noquote() << "report written to" << pdfPath << "and" << htmlPath;
    return true;
}

CommissioningReport::CommissioningReport(QObject* parent)
    : QObject(parent)
{
}

// Always returns a map, also on failure, so the caller reads the outcome from its entries. The
// failure record starts with the path and two empty texts and keeps them when writing succeeds; a
// missing setup or channel fills in a problem without trying to write.
QVariantMap CommissioningReport::exportReport(SetupData* setup, ProjectData* channel, const QString& location,
                                              QObject* languageTable, const QString& language)
{
    const QString path = localFileName(location);
    FileFailure failure{path, QString(), QString()};
    if (!setup || !channel) {
        qWarning() << "report: no channel";
        failure = {path, QLatin1String(FileProblem::WriteFailed), QStringLiteral("no channel")};
    } else {
        const ReportTexts texts = ReportTexts::fromTable(languageTable, language);
        // The plain error text is not requested, since the failure record carries the path and the
        // reason.
        writeCommissioningReport(commissioningReportHtml(*setup, *channel, texts, QDateTime::currentDateTime()), path,
                                 nullptr, &failure);
    }
    QVariantMap result = failure.toVariantMap();
    // The HTML path is added on success and failure alike, so its presence does not show that the
    // file was written.
    result.insert(QStringLiteral("htmlPath"), reportHtmlPath(path));
    return result;
}
