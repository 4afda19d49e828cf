/*
 * Puts an automatic whitelisting plan into words or JSON. The plan is a map with a list "rows"
 * and, once it has been applied, a list "results"; entry i of one belongs to entry i of the other,
 * and planText and planJson join them by that index. The small functions turn the codes in these
 * maps into English sentences, and both outputs use the same sentence for a meter that did not end
 * as done. Codes for reasons and failures that have no sentence here are passed through unchanged.
 */
#include "cli/CliPlan.h"

#include <QJsonObject>
#include <QStringList>

namespace cli {

namespace {

// A value that is absent from the row converts to 0 and would be shown as "0 dBm".
QString strength(const QVariant& rssi)
{
    return QStringLiteral("%1 dBm").arg(rssi.toInt());
}

// Takes the names of two members, not their values: with "gateway" and "rssi" it gives, for
// example, "12345678 (-71 dBm)". The same row can so be described for its target, its present
// gateway and its best other one.
QString at(const QVariantMap& row, const QString& gateway, const QString& rssi)
{
    return QStringLiteral("%1 (%2)").arg(row.value(gateway).toString(), strength(row.value(rssi)));
}

// Why a meter is left out.
QString reasonText(const QVariantMap& row)
{
    // The gateway named depends on the reason: "gateway" is the one chosen for the meter, "from"
    // the one that already lists it.
    const QString reason = row.value(QStringLiteral("reason")).toString();
    if (reason == QLatin1String("noFreeSlot"))
        return QStringLiteral("no place on %1, the gateway chosen for it").arg(row.value(QStringLiteral("gateway")).toString());
    if (reason == QLatin1String("alreadyWhitelisted"))
        return QStringLiteral("already whitelisted on %1").arg(at(row, QStringLiteral("from"), QStringLiteral("fromRssi")));
    if (reason == QLatin1String("noKey"))
        return QStringLiteral("encrypted, and the key store has no key for it");
    if (reason == QLatin1String("belowMinRssi"))
        return QStringLiteral("heard below the minimum RSSI by every gateway");
    if (reason == QLatin1String("tooManyGateways"))
        return QStringLiteral("heard by more than 50 gateways");
    // A reason without a sentence is shown as its code, so it stays visible in the output.
    return reason;
}

// How a row that was to write ended, when not done.
QString whyText(const QString& why, const QStringList& args)
{
    // The meaning of args depends on the code, with a gateway first wherever the sentence names
    // one. value() gives an empty string for a missing entry, so a short list leaves a gap in the
    // sentence and does not fail.
    const QString first = args.value(0);
    if (why == QLatin1String("addFailed"))
        return QStringLiteral("gateway %1 did not take the entry").arg(first);
    if (why == QLatin1String("removeFailed"))
        return QStringLiteral("gateway %1 did not remove the entry; nothing was added").arg(first);
    // Two gateways are involved: the first argument is the one that refused the meter, the second
    // the one it was removed from.
    if (why == QLatin1String("removedNotAdded"))
        return QStringLiteral("removed from %2 but gateway %1 did not take it: no gateway forwards it now")
            .arg(first, args.value(1));
    if (why == QLatin1String("keyFailed"))
        return QStringLiteral("the key did not reach gateway %1").arg(first);
    if (why == QLatin1String("readBackFailed"))
        return QStringLiteral("the whitelist of %1 could not be read back").arg(first);
    if (why == QLatin1String("notListed"))
        return QStringLiteral("the whitelist of %1, read back, does not hold it").arg(first);
    // The placeholders are not in reading order. The arguments "A", "5", "7" give "the whitelist
    // of A holds it in slot 7, not in slot 5": the expected slot comes before the one found.
    if (why == QLatin1String("wrongSlot"))
        return QStringLiteral("the whitelist of %1 holds it in slot %3, not in slot %2").arg(first, args.value(1), args.value(2));
    if (why == QLatin1String("keyNotListed"))
        return QStringLiteral("the whitelist of %1 shows no key for it").arg(first);
    if (why == QLatin1String("stillListed"))
        return QStringLiteral("the whitelist of %1 still holds it; nothing was added").arg(first);
    if (why == QLatin1String("meterGone"))
        return QStringLiteral("gateway %1 no longer lists the meter").arg(first);
    if (why == QLatin1String("noAnswer"))
        return QStringLiteral("no answer from gateway %1").arg(first);
    if (why == QLatin1String("lineClosed"))
        return QStringLiteral("the line could not be opened again");
    if (why == QLatin1String("aborted"))
        return QStringLiteral("stopped before this meter");
    if (why == QLatin1String("unticked"))
        return QStringLiteral("not chosen");
    return why;
}

// Gives an empty string for other codes, which rowText takes as a sign to add nothing about a key.
QString keyText(const QString& key)
{
    if (key == QLatin1String("missing"))
        return QStringLiteral("encrypted, no key");
    if (key == QLatin1String("known"))
        return QStringLiteral("key from the store");
    if (key == QLatin1String("proven"))
        return QStringLiteral("key proven on its telegram");
    return QString();
}

// What the plan does with the row's meter.
QString rowText(const QVariantMap& row)
{
    // Builds the line in up to three parts joined by semicolons, for example "add to A (-70 dBm);
    // best other B (-82 dBm); key from the store". An action other than "add" or "move" is
    // described as left out.
    const QString action = row.value(QStringLiteral("action")).toString();
    QString text;
    if (action == QLatin1String("add"))
        text = QStringLiteral("add to %1").arg(at(row, QStringLiteral("gateway"), QStringLiteral("rssi")));
    else if (action == QLatin1String("move"))
        text = QStringLiteral("move from %1 to %2")
                   .arg(at(row, QStringLiteral("from"), QStringLiteral("fromRssi")),
                        at(row, QStringLiteral("gateway"), QStringLiteral("rssi")));
    else
        text = QStringLiteral("left out: %1").arg(reasonText(row));
    if (!row.value(QStringLiteral("bestOther")).toString().isEmpty())
        text += QStringLiteral("; best other %1").arg(at(row, QStringLiteral("bestOther"), QStringLiteral("bestOtherRssi")));
    const QString key = keyText(row.value(QStringLiteral("key")).toString());
    if (!key.isEmpty())
        text += QStringLiteral("; ") + key;
    return text;
}

QString resultText(const QVariantMap& result)
{
    const QString outcome = result.value(QStringLiteral("outcome")).toString();
    const QString why = result.value(QStringLiteral("why")).toString();
    // A meter the plan left out needs no explanation here, since rowText has already given the
    // reason on the same line. Other results that are not done read like "failed: no answer from
    // gateway A".
    if (outcome == QLatin1String("done") || why == QLatin1String("leftOut"))
        return outcome;
    return outcome + QStringLiteral(": ") + whyText(why, result.value(QStringLiteral("whyArgs")).toStringList());
}

} // namespace

// Works before and after the plan is applied; an empty plan gives an empty text.
QString planText(const QVariantMap& plan)
{
    const QVariantList rows = plan.value(QStringLiteral("rows")).toList();
    const QVariantList results = plan.value(QStringLiteral("results")).toList();
    QString text;
    for (int i = 0; i < rows.size(); ++i) {
        const QVariantMap row = rows.at(i).toMap();
        text += QStringLiteral("meter %1  %2").arg(row.value(QStringLiteral("meter")).toString(), rowText(row));
        // Without results, or with fewer results than rows, the line simply ends after the plan's
        // part.
        if (i < results.size())
            text += QStringLiteral("  => ") + resultText(results.at(i).toMap());
        text += QLatin1Char('\n');
    }
    return text;
}

QJsonArray planJson(const QVariantMap& plan)
{
    const QVariantList rows = plan.value(QStringLiteral("rows")).toList();
    const QVariantList results = plan.value(QStringLiteral("results")).toList();
    QJsonArray list;
    for (int i = 0; i < rows.size(); ++i) {
        // Starts from a copy of the whole row, so members added to the plan's rows show up in the
        // JSON without a change here. The inserts below would replace row members of the same
        // name.
        QJsonObject row = QJsonObject::fromVariantMap(rows.at(i).toMap());
        if (i < results.size()) {
            const QVariantMap result = results.at(i).toMap();
            row.insert(QStringLiteral("result"), result.value(QStringLiteral("outcome")).toString());
            row.insert(QStringLiteral("why"), result.value(QStringLiteral("why")).toString());
            // For a meter the plan left out, the sentence is just the outcome; its reason is in
            // the row's own "reason".
            if (result.value(QStringLiteral("outcome")) != QLatin1String("done"))
                row.insert(QStringLiteral("resultText"), resultText(result));
        }
        list.append(row);
    }
    return list;
}

int countRows(const QVariantMap& plan, const QString& key, const QString& value)
{
    int count = 0;
    // The key decides which list is searched: "outcome" is a member of the results, other keys
    // such as "action" are looked up in the rows. Before the plan is applied there are no results,
    // so counting an outcome gives 0.
    const bool inResults = key == QLatin1String("outcome");
    for (const QVariant& row : plan.value(inResults ? QStringLiteral("results") : QStringLiteral("rows")).toList())
        count += row.toMap().value(key).toString() == value;
    return count;
}

} // namespace cli
