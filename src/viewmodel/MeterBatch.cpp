#include "viewmodel/MeterBatch.h"

#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"

#include <QDebug>
#include <QMetaObject>

namespace {
const char* summaryKey(MeterBatch::Action action)
{
    switch (action) {
    case MeterBatch::Action::Whitelist: return "noticeBatchWhitelist";
    case MeterBatch::Action::Unwhitelist: return "noticeBatchUnwhitelist";
    case MeterBatch::Action::Test: return "noticeBatchTest";
    case MeterBatch::Action::SetKey: return "noticeBatchSetKey";
    }
    return "noticeBatchTest";
}

QString listed(const QStringList& ids)
{
    return ids.isEmpty() ? QStringLiteral("\u2013") : ids.join(QStringLiteral(", "));
}
}

bool MeterBatch::actionFromName(const QString& name, Action* action)
{
    static const std::pair<const char*, Action> names[] = {
        {"whitelist", Action::Whitelist}, {"unwhitelist", Action::Unwhitelist},
        {"test", Action::Test}, {"setKey", Action::SetKey}};
    for (const auto& entry : names) {
        if (name == QLatin1String(entry.first)) {
            *action = entry.second;
            return true;
        }
    }
    return false;
}

MeterBatch::MeterBatch(GuiMbus* bus, const std::vector<GuiMeter*>& meters, Action action)
    : m_bus(bus)
    , m_action(action)
{
    for (GuiMeter* meter : meters)
        m_meters.emplace_back(meter);
}

void MeterBatch::start(GuiMbus* bus, const std::vector<GuiMeter*>& meters, Action action)
{
    std::shared_ptr<MeterBatch> batch(new MeterBatch(bus, meters, action));
    qDebug() << "meter batch" << summaryKey(action) << "on" << meters.size() << "meters";
    batch->next();
}

void MeterBatch::next()
{
    if (m_position >= m_meters.size()) {
        finish();
        return;
    }
    GuiMeter* meter = m_meters[m_position++].data();
    if (!meter) {
        // Removed meanwhile: nothing was done for it, and it has no name left to show.
        next();
        return;
    }
    const QString id = meter->id();
    const auto self = shared_from_this();
    switch (m_action) {
    case Action::Whitelist:
    case Action::Unwhitelist:
        meter->changeWhitelistedRemotely(m_action == Action::Whitelist, [self, id](bool ok) {
            self->settle(id, ok ? Outcome::Done : Outcome::Failed);
        });
        break;
    case Action::Test:
        meter->testMeter([self, id](int status) { self->settle(id, status == 1 ? Outcome::Done : Outcome::Failed); });
        break;
    case Action::SetKey:
        meter->setKeyFromStore([self, id](ApplyStep step) {
            self->settle(id, step == ApplyStep::Done ? Outcome::Done
                             : step == ApplyStep::Skipped ? Outcome::Skipped : Outcome::Failed);
        });
        break;
    }
}

void MeterBatch::settle(const QString& id, Outcome outcome)
{
    if (outcome == Outcome::Done)
        ++m_done;
    else if (outcome == Outcome::Skipped)
        m_skipped.append(id);
    else
        m_failed.append(id);
    // The next meter starts from the event loop, not from inside this one's callback.
    const auto self = shared_from_this();
    if (m_bus)
        QMetaObject::invokeMethod(m_bus.data(), [self]() { self->next(); }, Qt::QueuedConnection);
}

void MeterBatch::finish()
{
    if (!m_bus)
        return;
    m_bus->notify({QLatin1String(summaryKey(m_action))},
                  {QString::number(m_done), QString::number(m_meters.size()), listed(m_failed), listed(m_skipped)});
}
