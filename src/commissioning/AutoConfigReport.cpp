/*
 * Renders an automatic configuration plan as an HTML section with one table row per plan row. The
 * helpers look up texts by codes found in the plan and fill in their arguments, all as plain text;
 * escaping happens once, when the text enters the HTML. Plan rows and results are separate lists
 * paired by index, and a row without a result is described as planned rather than carried out.
 */
#include "commissioning/AutoConfigReport.h"

#include <QStringList>

namespace {

QString esc(const QString& text)
{
    return text.toHtmlEscaped();
}

// The table's text for a code the plan gives ("noFreeSlot" → "autoConfigReasonNoFreeSlot").
QString codeText(const ReportTexts& t, const char* prefix, const QString& code)
{
    const QString key = QLatin1String(prefix) + code.left(1).toUpper() + code.mid(1);
    return t.text(key.toLatin1().constData());
}

QString fill(QString text, const QStringList& args)
{
    // Filling from the highest number down keeps %1 from being replaced inside %10, which would
    // leave a stray 0.
    for (int n = args.size(); n >= 1; --n)
        text.replace(QStringLiteral("%") + QString::number(n), args.at(n - 1));
    return text;
}

QString atRssi(const ReportTexts& t, const QVariantMap& row, const char* gateway, const char* rssi)
{
    const QString id = row.value(QLatin1String(gateway)).toString();
    // An empty gateway id gives an empty string, which callers use to leave the whole phrase out.
    return id.isEmpty() ? QString() : fill(t.text("autoConfigAtRssi"), {id, row.value(QLatin1String(rssi)).toString()});
}

QString planText(const ReportTexts& t, const QVariantMap& row)
{
    const QString action = row.value(QStringLiteral("action")).toString();
    if (action == QLatin1String("add"))
        return t.text("autoConfigActionAdd");
    if (action == QLatin1String("move"))
        return fill(t.text("autoConfigActionMove"), {atRssi(t, row, "from", "fromRssi")});
    // Any action other than "add" or "move" reads as left out.
    return t.text("autoConfigActionLeaveOut");
}

QString reasonText(const ReportTexts& t, const QVariantMap& row)
{
    const QString reason = row.value(QStringLiteral("reason")).toString();
    // For a meter that is already whitelisted, the gateway to name is the one that holds it, found
    // under "from"; the other reasons use "gateway".
    const QString gateway = row.value(reason == QLatin1String("alreadyWhitelisted") ? QStringLiteral("from")
                                                                                    : QStringLiteral("gateway")).toString();
    return fill(codeText(t, "autoConfigReason", reason), {gateway, row.value(QStringLiteral("fromRssi")).toString()});
}

QString noteText(const ReportTexts& t, const QVariantMap& row, const QVariantMap& result)
{
    // No result means the plan was not applied to this row. A row that would write needs no note,
    // while one that would not gets its reason.
    if (result.isEmpty())
        return row.value(QStringLiteral("writes")).toBool() ? QString() : reasonText(t, row);
    const QString outcome = result.value(QStringLiteral("outcome")).toString();
    const QString why = result.value(QStringLiteral("why")).toString();
    if (outcome == QLatin1String("done"))
        return t.text("autoConfigOutcomeDone");
    // Two fills are nested: the inner one puts whyArgs into the text for the cause, and the
    // finished sentence becomes %1 of the outer text.
    if (outcome == QLatin1String("failed"))
        return fill(t.text("autoConfigOutcomeFailed"),
                    {fill(codeText(t, "autoConfigWhy", why), result.value(QStringLiteral("whyArgs")).toStringList())});
    // "leftOut" only says that the plan skipped the row, so the plan's own reason is shown
    // instead. Any other remaining outcome falls through to the skipped text.
    if (why == QLatin1String("leftOut"))
        return reasonText(t, row);
    return fill(t.text("autoConfigOutcomeSkipped"), {codeText(t, "autoConfigWhy", why)});
}

} // namespace

QString autoConfigReportSection(const QVariantMap& plan, const ReportTexts& t)
{
    const QVariantList rows = plan.value(QStringLiteral("rows")).toList();
    // Only an empty plan yields no section; a plan without rows still gets its heading and a table
    // with just the header.
    if (plan.isEmpty())
        return QString();
    const QVariantList results = plan.value(QStringLiteral("results")).toList();
    QString html = QStringLiteral("<h2>%1</h2>\n").arg(esc(t.text("reportAutoConfig")));
    if (results.isEmpty())
        html += QStringLiteral("<p class=\"note\">%1</p>\n").arg(esc(t.text("reportAutoConfigNotApplied")));
    // Two columns: the meter, and what the plan does with it in words, which wrap between
    // words only (narrow columns of a wider table broke words in two on the printed page).
    html += QStringLiteral("<table class=\"grid\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">\n");
    html += QStringLiteral("<tr><th>%1</th><th width=\"85%\">%2</th></tr>\n")
                .arg(esc(t.text("autoConfigColumnMeter")), esc(t.text("autoConfigColumnPlan")));
    for (int i = 0; i < rows.size(); ++i) {
        const QVariantMap row = rows.at(i).toMap();
        QStringList parts{planText(t, row)};
        const QString receiver = atRssi(t, row, "gateway", "rssi");
        // At this point parts holds just the action, so the receiving gateway is joined to it with
        // an arrow, and only for rows that write.
        if (!receiver.isEmpty() && row.value(QStringLiteral("writes")).toBool())
            parts.last() += QStringLiteral(" → ") + receiver;
        const QString other = atRssi(t, row, "bestOther", "bestOtherRssi");
        if (!other.isEmpty())
            parts << t.text("autoConfigColumnBestOther") + QStringLiteral(": ") + other;
        parts << t.text("autoConfigColumnKey") + QStringLiteral(": ")
                     + codeText(t, "autoConfigKey", row.value(QStringLiteral("key")).toString());
        // value(i) returns an invalid variant beyond the end of the list, which becomes an empty
        // map and so the "not applied" case in noteText.
        const QString note = noteText(t, row, results.value(i).toMap());
        if (!note.isEmpty())
            parts << note;
        html += QStringLiteral("<tr><td>%1</td><td>%2</td></tr>\n")
                    .arg(esc(row.value(QStringLiteral("meter")).toString()), esc(parts.join(QStringLiteral(" · "))));
    }
    return html + QStringLiteral("</table>\n");
}
