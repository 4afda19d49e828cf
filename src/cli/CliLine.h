#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

class GuiMbus;
class GuiGateway;
class GuiMeter;
struct _mbus_frame;

// The bus operations of taveloconf-cli, carried out by the program's own bus view-model and
// engine. Runs on the thread of the bus (the application's main thread) and keeps its event
// loop turning while the engine works, so the view-models are updated exactly as in TaveloConf.
namespace cli {

using Progress = std::function<void(const QString&)>;

// One meter read through its gateway: the reading's status (MbusMeter::readMeter) and, for
// status 3, the reply the gateway could not decrypt.
struct MeterReading
{
    int status = 0;
    std::shared_ptr<const _mbus_frame> undecrypted;
};

class LineSession
{
public:
    LineSession(GuiMbus* bus, Progress progress);
    ~LineSession(); // closes the line

    // Opens the bus's port at its baud rate.
    bool open(QString* error);
    // Searches the line for gateways; the bus gains the new ones and marks who answered.
    bool search(QString* error);
    // Reads state, radio scan list and whitelist of each gateway; failed: ids that did not
    // answer fully.
    bool refresh(const QList<GuiGateway*>& gateways, QStringList* failed);
    // Reads every gateway and plans automatic whitelisting (GuiMbus::lastAutoConfig's form);
    // empty, with failure saying why, when a gateway could not be read.
    QVariantMap planAutoconfig(const QVariantMap& options, QString* failure);
    // Applies the whole plan just made: the plan with its "results"; empty, with failure,
    // when the run ended without them.
    QVariantMap applyAutoconfig(QString* failure);
    // After a link error, which closes the line, opens it again and forgets the error.
    bool reopen(QString* error);
    // Reads each meter through its gateway, one after the other, and leaves the view-models as
    // they are. A meter that cannot be read does not keep the next from being read: the line is
    // opened again after a link error.
    std::vector<MeterReading> readMeters(const QList<GuiMeter*>& meters);
    // Waits until the engine has had nothing to do for a second: the follow-up commands that
    // completions queue (keys after whitelist entries) have been carried out.
    void settle();
    // True when the engine reported a link or message error since the line was opened.
    bool lineFailed() const;

private:
    // Turns the event loop until done() holds.
    static void waitUntil(const std::function<bool()>& done);

    GuiMbus* m_bus;
    Progress m_progress;
};

} // namespace cli
