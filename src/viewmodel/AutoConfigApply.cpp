// Applying a plan of automatic whitelisting, one meter after the other: a move removes the
// meter from its old gateway before it adds it to the new one, so no meter is forwarded twice,
// and adds it right after, so it is forwarded by none only for that moment. A row is done only
// when the gateway's whitelist, read back, holds the meter in the slot it was given (with the
// key flag when a key went with it).
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"
#include "viewmodel/GuiThreadCall.h"

#include <QDebug>
#include <QPointer>

#include <chrono>
#include <mutex>
#include <thread>

namespace {
// Starts work on the GUI thread and waits for the one report it gives. Throws when the work
// drops its callback without calling it.
template <typename T>
T awaitOnGuiThread(GuiMbusEntity* entity, std::function<void(std::function<void(T)>)> start)
{
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    // Lets only the first report through: set_value on a promise that already holds a value would
    // throw inside the callback.
    auto once = std::make_shared<std::once_flag>();
    emit entity->invoke([promise, once, start] {
        start([promise, once](T value) { std::call_once(*once, [&] { promise->set_value(value); }); });
    });
    return future.get();
}

// Answer of one whitelist change. A default-constructed Change, with known false, is the answer
// when the gateway or the meter is not found.
struct Change
{
    bool known = false; // the gateway and the meter were found
    GuiMeter::ApplyReport report;
    MbusSlot slot = 0; // the slot the meter holds afterwards
};

// Answer of one whitelist refresh. Slot 0 means "not listed" only when read is true; with read
// false, slot and hasKey say nothing.
struct ReadBack
{
    bool read = false;
    MbusSlot slot = 0;
    bool hasKey = false;
};

// One row's result: why is a short code, empty on success, and args holds what belongs in its
// text, such as gateway ids or slot numbers.
QVariantMap rowResult(const QString& outcome, const QString& why = QString(), const QStringList& args = {})
{
    QVariantMap result;
    result.insert(QStringLiteral("outcome"), outcome);
    result.insert(QStringLiteral("why"), why);
    result.insert(QStringLiteral("whyArgs"), args);
    return result;
}

QVariantMap failed(const QString& why, const QStringList& args)
{
    return rowResult(QStringLiteral("failed"), why, args);
}
}

void GuiMbus::applyAutoConfigPlan(QVariantList ticked)
{
    if (!m_autoConfigPlan) {
        qWarning() << "there is no automatic whitelisting plan to apply";
        return;
    }
    if (!beginAutoWhitelist())
        return;
    // The copied shared_ptr keeps this plan alive for the thread, even if m_autoConfigPlan is
    // replaced meanwhile.
    const std::shared_ptr<const AutoConfigPlan> plan = m_autoConfigPlan;
    std::vector<bool> ticks;
    // Rows beyond the end of the list count as ticked: with 5 rows and 3 entries, rows 3 and 4 are
    // applied.
    for (size_t i = 0; i < plan->rows.size(); ++i)
        ticks.push_back(int(i) >= ticked.size() || ticked.at(int(i)).toBool());
    // Cleared before the thread starts, so a stop asked for in an earlier run does not skip this
    // run's rows.
    m_autoConfigAbort = false;
    // The run waits for work done on the GUI thread, so it needs a thread of its own.
    std::thread([this, plan, ticks] {
        try {
            runAutoConfigPlan(*plan, ticks);
        } catch (const std::exception& error) {
            // An exception that left the thread function would end the program; caught here, it
            // still lets the run be closed below.
            qWarning() << "applying the automatic whitelisting plan ended:" << error.what();
        }
        emit invoke([this] { endAutoWhitelist(); });
    }).detach();
}

// Only sets a flag, which runAutoConfigPlan looks at before each row. The meter at work is
// finished, so a move is not cut between removing and adding.
void GuiMbus::abortAutoConfig()
{
    if (!m_autoWhitelistRunning)
        return;
    qDebug() << "automatic whitelisting: stopping after the meter at work";
    m_autoConfigAbort = true;
}

// Appends exactly one result for each plan row, in plan order, so results[i] belongs to rows[i].
// ticked must be at least as long as the rows.
void GuiMbus::runAutoConfigPlan(const AutoConfigPlan& plan, const std::vector<bool>& ticked)
{
    // Counts the rows to be written, not all rows, so progress and time left ignore those skipped
    // as left out or unticked.
    int total = 0;
    for (size_t i = 0; i < plan.rows.size(); ++i)
        total += plan.rows[i].writes() && ticked[i];
    qDebug() << "automatic whitelisting: applying" << total << "of" << plan.rows.size() << "rows";
    const auto started = std::chrono::steady_clock::now();
    int done = 0;
    bool lineOpen = true;
    QVariantList results;
    for (size_t i = 0; i < plan.rows.size(); ++i) {
        const AutoConfigRow& row = plan.rows[i];
        if (!row.writes()) {
            results.append(rowResult(QStringLiteral("skipped"), QStringLiteral("leftOut")));
            continue;
        }
        if (!ticked[i]) {
            results.append(rowResult(QStringLiteral("skipped"), QStringLiteral("unticked")));
            continue;
        }
        if (m_autoConfigAbort) {
            results.append(rowResult(QStringLiteral("skipped"), QStringLiteral("aborted")));
            continue;
        }
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Average time per finished row times the rows left, rounded: 3 of 10 done in 12.4 s gives
        // 12.4 / 3 * 7 + 0.5 = 29.4, so 29. Before the first row is finished there is no average,
        // and -1 is sent.
        const int secondsLeft = done ? int(elapsed / done * (total - done) + 0.5) : -1;
        emit autoConfigProgress(done, total, secondsLeft, row.meterId);
        QVariantMap result;
        // An exception ends only this row, as a failed result; the loop goes on with the next.
        try {
            result = lineOpen ? applyPlanRow(plan, row) : failed(QStringLiteral("lineClosed"), {});
        } catch (const std::exception& error) {
            qWarning() << "automatic whitelisting: meter" << row.meterId << "got no answer:" << error.what();
            result = failed(QStringLiteral("noAnswer"), {plan.gatewayId(row.gateway)});
        }
        // A gateway that stops answering closes the line: the other gateways' meters go on.
        if (lineOpen && result.value(QStringLiteral("outcome")) == QLatin1String("failed")) {
            // Runs on the GUI thread and reconnects only if the link has an error. When connect()
            // does not return 0, lineOpen stays false for good, and the remaining rows to be
            // written fail as "lineClosed" without a try.
            lineOpen = callOnGuiThread<bool>(this, [this] {
                if (!linkError())
                    return true;
                qWarning() << "automatic whitelisting: the line was closed after an error; it is opened again for the other meters";
                return connect() == 0;
            });
        }
        qDebug().noquote() << "automatic whitelisting: meter" << row.meterId << result.value("outcome").toString()
                           << result.value("why").toString() << result.value("whyArgs").toStringList().join(' ');
        results.append(result);
        // Failed rows count as done too, since they have used their time.
        ++done;
    }
    emit autoConfigProgress(done, total, 0, QString());
    QVariantMap outcome = plan.toVariant();
    outcome.insert(QStringLiteral("results"), results);
    // Also true when the stop came during the last row and nothing was skipped.
    outcome.insert(QStringLiteral("aborted"), bool(m_autoConfigAbort));
    // Stored and announced before applyAutoConfigPlan's thread asks for endAutoWhitelist.
    callOnGuiThread<bool>(this, [this, outcome] {
        m_lastAutoConfig = outcome;
        emit autoConfigApplied(outcome);
        return true;
    });
}

// Stops at the first step that fails and returns its reason. For a move, each failure before the
// add returns early, so the meter is not added while its removal is unconfirmed.
QVariantMap GuiMbus::applyPlanRow(const AutoConfigPlan& plan, const AutoConfigRow& row)
{
    const MbusSecondaryAddress meterAddress = row.meter;
    // Sets the meter's wish on the gateway and carries it out (with its key, after an add).
    const auto change = [this, meterAddress](MbusSecondaryAddress gatewayAddress, bool whitelist) {
        return awaitOnGuiThread<Change>(this, [this, meterAddress, gatewayAddress, whitelist](std::function<void(Change)> report) {
            // Gateway and meter are looked up by address at each step, because they may have gone
            // since the plan was made.
            const auto gateway = m_gatewaysByAddress.find(gatewayAddress);
            GuiMeter* meter = gateway == m_gatewaysByAddress.end() ? nullptr : gateway->second->findMeter(meterAddress);
            if (!meter) {
                report(Change());
                return;
            }
            meter->doWhitelist()->setValue(whitelist);
            // The meter may be deleted before the report comes; the pointer is then null and slot
            // 0 is reported.
            const QPointer<GuiMeter> guarded(meter);
            meter->applyReporting([guarded, report](const GuiMeter::ApplyReport& applied) {
                report({true, applied, guarded ? guarded->whiteListSlot() : MbusSlot(0)});
            });
        });
    };
    // Reads the gateway's whitelist again and says where it holds the meter.
    const auto readBack = [this, meterAddress](MbusSecondaryAddress gatewayAddress) {
        return awaitOnGuiThread<ReadBack>(this, [this, meterAddress, gatewayAddress](std::function<void(ReadBack)> report) {
            const auto found = m_gatewaysByAddress.find(gatewayAddress);
            if (found == m_gatewaysByAddress.end()) {
                report(ReadBack());
                return;
            }
            const QPointer<GuiGateway> gateway(found->second);
            gateway->refreshWhiteList([gateway, meterAddress, report](MbusResult<std::list<WhitelistEntry>> result) {
                GuiMeter* meter = gateway ? gateway->findMeter(meterAddress) : nullptr;
                // A failed refresh and a meter that has vanished both count as "not read", so an
                // old slot is not taken for an answer.
                if (result.status != 1 || !meter) {
                    report(ReadBack());
                    return;
                }
                report({true, meter->whiteListSlot(), meter->keyIsSet()});
            });
        });
    };

    const QString to = plan.gatewayId(row.gateway);
    const QString from = plan.gatewayId(row.from);
    if (row.action == AutoConfigRow::Action::Move) {
        qDebug().noquote() << "automatic whitelisting: removing meter" << row.meterId << "from receiver" << from;
        const Change removed = change(plan.gateways[size_t(row.from)].address, false);
        if (!removed.known)
            return failed(QStringLiteral("meterGone"), {from});
        if (removed.report.whitelist == ApplyStep::Failed)
            return failed(QStringLiteral("removeFailed"), {from});
        // The reported step is not enough: the old gateway's list must be read again and show slot
        // 0 before the add begins.
        const ReadBack left = readBack(plan.gateways[size_t(row.from)].address);
        if (!left.read)
            return failed(QStringLiteral("readBackFailed"), {from});
        if (left.slot != 0)
            return failed(QStringLiteral("stillListed"), {from});
    }
    qDebug().noquote() << "automatic whitelisting: adding meter" << row.meterId << "to receiver" << to;
    const MbusSecondaryAddress gateway = plan.gateways[size_t(row.gateway)].address;
    const Change added = change(gateway, true);
    if (!added.known)
        return failed(QStringLiteral("meterGone"), {to});
    if (added.report.whitelist == ApplyStep::Failed) {
        // After a move's removal the meter is forwarded by no gateway: say so.
        if (row.action == AutoConfigRow::Action::Move)
            return failed(QStringLiteral("removedNotAdded"), {to, from});
        return failed(QStringLiteral("addFailed"), {to});
    }
    // The whitelist step has already passed here, so the meter may be listed without its key; this
    // function does not take the entry back.
    if (added.report.key == ApplyStep::Failed)
        return failed(QStringLiteral("keyFailed"), {to});
    const ReadBack back = readBack(gateway);
    if (!back.read)
        return failed(QStringLiteral("readBackFailed"), {to});
    if (back.slot == 0)
        return failed(QStringLiteral("notListed"), {to});
    // added.slot was copied before the list was read again, so the two are independent: slot 7
    // given and slot 9 read back fails with "7" and "9" as arguments.
    if (back.slot != added.slot)
        return failed(QStringLiteral("wrongSlot"), {to, QString::number(added.slot), QString::number(back.slot)});
    // Checked only when a key was written; a meter added without a key step passes without the
    // flag.
    if (added.report.key == ApplyStep::Done && !back.hasKey)
        return failed(QStringLiteral("keyNotListed"), {to});
    return rowResult(QStringLiteral("done"));
}
