// The plan of automatic whitelisting. The choices are the run's of old: fewer gateways first,
// ascending addresses, the strongest gateway whose whitelist was not full before the run, and a
// candidate the plan's own count finds full is left out rather than tried elsewhere.
#include "viewmodel/AutoConfigPlan.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>

namespace {
const int kLargestBucket = 50; // a meter heard by more gateways is never placed

using Snapshot = AutoConfigSnapshot;
using Row = AutoConfigRow;

// A key that is proven or known decides alone; the encrypted flag matters only when there is none.
Row::KeyNote keyNote(const Snapshot::Meter& meter)
{
    switch (meter.key) {
    case Snapshot::Key::Proven:
        return Row::KeyNote::Proven;
    case Snapshot::Key::Known:
        return Row::KeyNote::Known;
    case Snapshot::Key::None:
        break;
    }
    return meter.encrypted ? Row::KeyNote::Missing : Row::KeyNote::NotEncrypted;
}

// The strongest hearing other than by gateway `except`; earlier gateways win ties.
const Snapshot::Hearing* bestHearing(const std::vector<Snapshot::Hearing>& hearings, int except,
                                     const std::function<bool(const Snapshot::Hearing&)>& eligible = nullptr)
{
    // Stays null when no hearing qualifies, so callers must check. An except of -1 shuts out no
    // gateway, as gateway indexes start at 0.
    const Snapshot::Hearing* best = nullptr;
    for (const Snapshot::Hearing& hearing : hearings) {
        if (hearing.gateway == except || (eligible && !eligible(hearing)))
            continue;
        if (!best || hearing.rssi > best->rssi)
            best = &hearing;
    }
    return best;
}

// Fills what each row has; gateway, from and bestOther keep their defaults until the caller sets
// them.
Row rowFor(const Snapshot::Meter& meter, Row::Action action, Row::Reason reason)
{
    Row row;
    row.action = action;
    row.reason = reason;
    row.meter = meter.address;
    row.meterId = meter.id;
    row.key = keyNote(meter);
    return row;
}

void setGateway(Row& row, const Snapshot::Hearing& hearing)
{
    row.gateway = hearing.gateway;
    row.rssi = hearing.rssi;
}

// For information in the plan: it looks at all hearings, even those under the minimum strength,
// and leaves the row as it is when no other gateway hears the meter.
void setBestOther(Row& row, const Snapshot::Meter& meter, int except)
{
    if (const Snapshot::Hearing* other = bestHearing(meter.hearings, except)) {
        row.bestOther = other->gateway;
        row.bestOtherRssi = other->rssi;
    }
}

// A meter waiting for a place. meter points into the snapshot, which must outlive it; hearings is
// a filtered copy that can be sorted freely.
struct Candidate
{
    const Snapshot::Meter* meter;
    std::vector<Snapshot::Hearing> hearings;
};
}

QVariantMap AutoConfigOptions::toVariant() const
{
    QVariantMap map;
    map.insert(QStringLiteral("maxEntries"), maxEntries);
    map.insert(QStringLiteral("rebalanceDb"), rebalanceDb);
    map.insert(QStringLiteral("skipEncryptedWithoutKey"), skipEncryptedWithoutKey);
    map.insert(QStringLiteral("useMinRssi"), useMinRssi);
    map.insert(QStringLiteral("minRssi"), minRssi);
    return map;
}

// A missing entry gets its default, a present one is forced into range: maxEntries 0 becomes 1 and
// 100 becomes 63. A negative rebalanceDb becomes 0, which turns moves off.
AutoConfigOptions AutoConfigOptions::fromVariant(const QVariantMap& map)
{
    AutoConfigOptions options;
    options.maxEntries = std::max(1, std::min(map.value(QStringLiteral("maxEntries"), 63).toInt(), 63));
    options.rebalanceDb = std::max(0, map.value(QStringLiteral("rebalanceDb"), 0).toInt());
    options.skipEncryptedWithoutKey = map.value(QStringLiteral("skipEncryptedWithoutKey")).toBool();
    options.useMinRssi = map.value(QStringLiteral("useMinRssi")).toBool();
    options.minRssi = map.value(QStringLiteral("minRssi"), -120).toInt();
    return options;
}

// Sorts each meter into one of three groups: left out at once, listed and perhaps to be moved, or
// a candidate in a bucket by number of gateways. Candidates are placed first, then moves are
// decided, and the left-out rows go last. Every hearing's gateway must be a valid index into
// snapshot.gateways, since it is used unchecked.
AutoConfigPlan makeAutoConfigPlan(const AutoConfigSnapshot& snapshot, const AutoConfigOptions& options)
{
    AutoConfigPlan plan;
    plan.options = options;
    plan.gateways = snapshot.gateways;
    plan.totalMeters = int(snapshot.meters.size());
    // More entries than this: no place for another meter.
    const int full = options.maxEntries - 1;
    // Starts from the real counts and follows each planned add and move. With maxEntries 63, full
    // is 62: a gateway at 62 takes one more meter, one at 63 none.
    std::vector<int> entries; // the plan's own count, per gateway
    for (const Snapshot::Gateway& gateway : snapshot.gateways)
        entries.push_back(gateway.whitelistEntries);
    // The minimum itself is enough: with minRssi -90, a hearing of -90 passes and -91 does not.
    const auto heardWell = [&options](const Snapshot::Hearing& hearing) {
        return !options.useMinRssi || hearing.rssi >= options.minRssi;
    };

    std::vector<Row> leftOut;
    std::vector<const Snapshot::Meter*> listed; // whitelisted on one gateway: may move
    std::map<int, std::vector<Candidate>> buckets;
    for (const Snapshot::Meter& meter : snapshot.meters) {
        const auto on = std::find_if(meter.hearings.begin(), meter.hearings.end(),
                                     [](const Snapshot::Hearing& hearing) { return hearing.whitelisted; });
        if (on != meter.hearings.end()) {
            // A meter listed on two or more gateways is not moved, because a move removes it from
            // one gateway only.
            const bool once = std::count_if(meter.hearings.begin(), meter.hearings.end(),
                                            [](const Snapshot::Hearing& hearing) { return hearing.whitelisted; })
                              == 1;
            // An encrypted meter moves only with a key for its new place.
            if (options.rebalanceDb > 0 && once && keyNote(meter) != Row::KeyNote::Missing) {
                listed.push_back(&meter);
                continue;
            }
            Row row = rowFor(meter, Row::Action::LeaveOut, Row::Reason::AlreadyWhitelisted);
            row.from = on->gateway;
            row.fromRssi = on->rssi;
            setBestOther(row, meter, on->gateway);
            leftOut.push_back(row);
            continue;
        }
        // Without this option such meters go on as candidates and may be added with their key
        // noted as missing.
        if (options.skipEncryptedWithoutKey && keyNote(meter) == Row::KeyNote::Missing) {
            Row row = rowFor(meter, Row::Action::LeaveOut, Row::Reason::NoKey);
            // Names the strongest gateway although nothing will be written; a meter with no
            // hearings keeps the default.
            if (const Snapshot::Hearing* best = bestHearing(meter.hearings, -1))
                setGateway(row, *best);
            setBestOther(row, meter, row.gateway);
            leftOut.push_back(row);
            continue;
        }
        Candidate candidate{&meter, {}};
        std::copy_if(meter.hearings.begin(), meter.hearings.end(), std::back_inserter(candidate.hearings), heardWell);
        // The count is taken after the strength filter: 50 gateways are accepted, 51 are not. A
        // meter with no hearings at all is also given BelowMinRssi.
        if (candidate.hearings.empty() || int(candidate.hearings.size()) > kLargestBucket) {
            Row row = rowFor(meter, Row::Action::LeaveOut,
                             candidate.hearings.empty() ? Row::Reason::BelowMinRssi : Row::Reason::TooManyGateways);
            if (const Snapshot::Hearing* best = bestHearing(meter.hearings, -1))
                setGateway(row, *best);
            setBestOther(row, meter, row.gateway);
            leftOut.push_back(row);
            continue;
        }
        buckets[int(candidate.hearings.size())].push_back(std::move(candidate));
    }

    // The map runs in ascending key order, so meters with a single usable gateway get their places
    // before those with a choice. Within a bucket, snapshot order holds.
    for (auto& bucket : buckets) {
        for (Candidate& candidate : bucket.second) {
            std::vector<Snapshot::Hearing>& hearings = candidate.hearings;
            // Equal strengths keep gateway list order.
            std::stable_sort(hearings.begin(), hearings.end(),
                             [](const Snapshot::Hearing& a, const Snapshot::Hearing& b) { return a.rssi < b.rssi; });
            // The choice looks at the entries the gateways held before the run; the last
            // candidate is taken without looking.
            size_t choice = hearings.size() - 1;
            // Walks down from the strongest. With gateways at -90, -80 and -70 and the last one
            // holding 63 entries against a full of 62, the choice falls on -80. Stopping at 0
            // keeps the unsigned index from wrapping. Among equal strengths the later gateway is
            // met first, unlike in bestHearing.
            while (choice > 0 && snapshot.gateways[size_t(hearings[choice].gateway)].whitelistEntries > full)
                --choice;
            const Snapshot::Hearing& chosen = hearings[choice];
            // This looks at the running count, not the count before the run: a gateway that began
            // at 62 and got one meter stands at 63, so the next meter choosing it gets NoFreeSlot.
            const bool room = entries[size_t(chosen.gateway)] <= full;
            Row row = rowFor(*candidate.meter, room ? Row::Action::Add : Row::Action::LeaveOut,
                             room ? Row::Reason::None : Row::Reason::NoFreeSlot);
            setGateway(row, chosen);
            // Counts only hearings that passed the strength filter, while bestOther below is
            // sought among all of them.
            row.heardBy = int(hearings.size());
            setBestOther(row, *candidate.meter, chosen.gateway);
            // A row without room is kept here in placing order, not among leftOut.
            plan.rows.push_back(row);
            if (room)
                ++entries[size_t(chosen.gateway)];
        }
    }

    // Moves come after the new meters, on the places those left.
    for (const Snapshot::Meter* meter : listed) {
        // The dereference relies on the grouping above: only meters with exactly one whitelisted
        // hearing are in listed.
        const Snapshot::Hearing& on = *std::find_if(meter->hearings.begin(), meter->hearings.end(),
                                                    [](const Snapshot::Hearing& hearing) { return hearing.whitelisted; });
        // Unlike the choice for new meters, this one uses the running count, so a full gateway is
        // passed over for the next best.
        const Snapshot::Hearing* better = bestHearing(meter->hearings, on.gateway, [&](const Snapshot::Hearing& hearing) {
            return heardWell(hearing) && entries[size_t(hearing.gateway)] <= full;
        });
        // The gain must reach the threshold: with rebalanceDb 10, going from -80 to -70 is a move,
        // to -71 (a gain of 9) is not.
        const bool move = better && better->rssi - on.rssi >= options.rebalanceDb;
        Row row = rowFor(*meter, move ? Row::Action::Move : Row::Action::LeaveOut,
                         move ? Row::Reason::None : Row::Reason::AlreadyWhitelisted);
        row.from = on.gateway;
        row.fromRssi = on.rssi;
        if (move) {
            setGateway(row, *better);
            // Both counts change at once, so the place this meter gives up can be taken by a later
            // move in the same loop.
            ++entries[size_t(better->gateway)];
            --entries[size_t(on.gateway)];
            plan.rows.push_back(row);
        } else {
            setBestOther(row, *meter, on.gateway);
            leftOut.push_back(row);
        }
    }

    // Gathered from several places above, the left-out rows are put in address order; the sort is
    // stable, so equal addresses keep their order.
    std::stable_sort(leftOut.begin(), leftOut.end(), [](const Row& a, const Row& b) { return a.meter < b.meter; });
    plan.rows.insert(plan.rows.end(), leftOut.begin(), leftOut.end());
    return plan;
}

QString AutoConfigPlan::gatewayId(int index) const
{
    // An index outside the list, such as one for "no gateway", gives an empty string, so callers
    // need not check first.
    return index >= 0 && index < int(gateways.size()) ? gateways[size_t(index)].id : QString();
}

QVariantMap AutoConfigPlan::toVariant() const
{
    QVariantList list;
    // Keeps the order of rows, which applyAutoConfigPlan relies on when it matches ticks to rows
    // by index.
    for (const Row& row : rows) {
        QVariantMap map;
        map.insert(QStringLiteral("meter"), row.meterId);
        map.insert(QStringLiteral("action"), actionName(row.action));
        map.insert(QStringLiteral("reason"), reasonName(row.reason));
        map.insert(QStringLiteral("gateway"), gatewayId(row.gateway));
        // Without a gateway the strength is a null value, so that a leftover number is not taken
        // for a measurement; the same holds for from and bestOther.
        map.insert(QStringLiteral("rssi"), row.gateway >= 0 ? QVariant(row.rssi) : QVariant());
        map.insert(QStringLiteral("from"), gatewayId(row.from));
        map.insert(QStringLiteral("fromRssi"), row.from >= 0 ? QVariant(row.fromRssi) : QVariant());
        map.insert(QStringLiteral("bestOther"), gatewayId(row.bestOther));
        map.insert(QStringLiteral("bestOtherRssi"), row.bestOther >= 0 ? QVariant(row.bestOtherRssi) : QVariant());
        map.insert(QStringLiteral("key"), keyNoteName(row.key));
        map.insert(QStringLiteral("writes"), row.writes());
        list.append(map);
    }
    QVariantList ids;
    for (const AutoConfigSnapshot::Gateway& gateway : gateways)
        ids.append(gateway.id);
    // runAutoConfigPlan adds "results" and "aborted" to this map, so those keys must stay free.
    QVariantMap plan;
    plan.insert(QStringLiteral("options"), options.toVariant());
    plan.insert(QStringLiteral("totalMeters"), totalMeters);
    plan.insert(QStringLiteral("gateways"), ids);
    plan.insert(QStringLiteral("rows"), list);
    return plan;
}

// These names are part of the map from toVariant, so its readers depend on the spelling.
QString actionName(AutoConfigRow::Action action)
{
    switch (action) {
    case Row::Action::Add:
        return QStringLiteral("add");
    case Row::Action::Move:
        return QStringLiteral("move");
    case Row::Action::LeaveOut:
        break;
    }
    return QStringLiteral("leaveOut");
}

// None gives an empty string, as a row that is added or moved has no reason to show.
QString reasonName(AutoConfigRow::Reason reason)
{
    switch (reason) {
    case Row::Reason::NoFreeSlot:
        return QStringLiteral("noFreeSlot");
    case Row::Reason::AlreadyWhitelisted:
        return QStringLiteral("alreadyWhitelisted");
    case Row::Reason::NoKey:
        return QStringLiteral("noKey");
    case Row::Reason::BelowMinRssi:
        return QStringLiteral("belowMinRssi");
    case Row::Reason::TooManyGateways:
        return QStringLiteral("tooManyGateways");
    case Row::Reason::None:
        break;
    }
    return QString();
}

// NotEncrypted leaves the switch and shares the final return, which also catches a value outside
// the enumeration.
QString keyNoteName(AutoConfigRow::KeyNote key)
{
    switch (key) {
    case Row::KeyNote::Missing:
        return QStringLiteral("missing");
    case Row::KeyNote::Known:
        return QStringLiteral("known");
    case Row::KeyNote::Proven:
        return QStringLiteral("proven");
    case Row::KeyNote::NotEncrypted:
        break;
    }
    return QStringLiteral("notEncrypted");
}
