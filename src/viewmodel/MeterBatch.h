#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class GuiMbus;
class GuiMeter;

// One action on several meters chosen together in the tree: the meters are worked through one
// after another (each may refresh or change its gateway's whitelist, which the next one must
// see), and the user hears once, at the end, how many it was done for and which not.
class MeterBatch : public std::enable_shared_from_this<MeterBatch>
{
public:
    enum class Action { Whitelist, Unwhitelist, Test, SetKey };

    // "whitelist", "unwhitelist", "test" or "setKey"; false for anything else.
    static bool actionFromName(const QString& name, Action* action);
    static void start(GuiMbus* bus, const std::vector<GuiMeter*>& meters, Action action);

private:
    enum class Outcome { Done, Skipped, Failed };

    MeterBatch(GuiMbus* bus, const std::vector<GuiMeter*>& meters, Action action);
    void next();
    void settle(const QString& id, Outcome outcome);
    void finish();

    QPointer<GuiMbus> m_bus;
    std::vector<QPointer<GuiMeter>> m_meters;
    Action m_action;
    size_t m_position = 0;
    int m_done = 0;
    QStringList m_failed;
    QStringList m_skipped;
};
