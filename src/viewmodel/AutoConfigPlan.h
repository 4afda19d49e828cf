#pragma once

#include "address/MbusTypes.h"

#include <QString>
#include <QVariantMap>

#include <vector>

// The plan of an automatic whitelisting run, made before anything is written: which meter goes
// onto which gateway, and why each meter that stays as it is does. Pure data: made from a
// snapshot of the gateways, so it can be shown, edited and applied later.

// Each option is off by default; the default plan makes today's run's choices.
struct AutoConfigOptions
{
    int maxEntries = 63;                  // fill no whitelist beyond this many entries
    int rebalanceDb = 0;                  // > 0: move a whitelisted meter that a gateway with a
                                          // free place hears at least this many dB better
    bool skipEncryptedWithoutKey = false; // leave out encrypted meters the key store has no key for
    bool useMinRssi = false;              // a gateway hearing a meter below minRssi is no candidate
    int minRssi = -120;

    QVariantMap toVariant() const;
    static AutoConfigOptions fromVariant(const QVariantMap& map);
};

// What the gateways hold after a refresh, in gateway list order.
struct AutoConfigSnapshot
{
    struct Gateway
    {
        MbusSecondaryAddress address = 0;
        QString id;
        int whitelistEntries = 0;
    };
    struct Hearing
    {
        int gateway = 0; // index into gateways
        int rssi = 0;
        bool whitelisted = false;
    };
    enum class Key { None, Known, Proven }; // what the key store holds for the meter
    struct Meter
    {
        MbusSecondaryAddress address = 0;
        QString id;
        bool encrypted = false;
        Key key = Key::None;
        std::vector<Hearing> hearings; // in gateway list order
    };
    std::vector<Gateway> gateways;
    std::vector<Meter> meters; // ascending address
};

struct AutoConfigRow
{
    enum class Action { Add, Move, LeaveOut };
    enum class Reason { None, NoFreeSlot, AlreadyWhitelisted, NoKey, BelowMinRssi, TooManyGateways };
    // The key written with the entry, as the user may see it: never the key itself.
    enum class KeyNote { NotEncrypted, Missing, Known, Proven };

    Action action = Action::LeaveOut;
    Reason reason = Reason::None;
    MbusSecondaryAddress meter = 0;
    QString meterId;
    int gateway = -1; // Add/Move: where it goes; NoFreeSlot: the gateway that was full
    int rssi = 0;
    int from = -1; // Move: the gateway it leaves; AlreadyWhitelisted: where it is
    int fromRssi = 0;
    int bestOther = -1; // the best gateway hearing it apart from gateway (or from)
    int bestOtherRssi = 0;
    KeyNote key = KeyNote::NotEncrypted;
    int heardBy = 0; // placed rows: how many gateways were candidates

    bool placed() const { return action == Action::Add || reason == Reason::NoFreeSlot; }

    bool writes() const { return action != Action::LeaveOut; }
};

struct AutoConfigPlan
{
    AutoConfigOptions options;
    std::vector<AutoConfigSnapshot::Gateway> gateways;
    // In the order of the run: the meters it places (or finds no place for), the moves, then
    // the other meters left out, by address.
    std::vector<AutoConfigRow> rows;
    int totalMeters = 0;

    // "options", "totalMeters", "gateways" (ids) and "rows" (one map per row, the gateways as
    // ids, RSSI values null where no gateway is named), for the dialog, the command line's
    // JSON and the report.
    QVariantMap toVariant() const;
    QString gatewayId(int index) const;
};

// Plans a run: meters heard by fewer gateways first, within those in ascending address order;
// each goes to the gateway hearing it best that still has a place, counting the places the
// plan has taken already. Meters listed anywhere already stay where they are.
AutoConfigPlan makeAutoConfigPlan(const AutoConfigSnapshot& snapshot, const AutoConfigOptions& options);

// "add", "move", "leaveOut"; "noFreeSlot", "alreadyWhitelisted", "noKey", "belowMinRssi",
// "tooManyGateways", "" ; "notEncrypted", "missing", "known", "proven".
QString actionName(AutoConfigRow::Action action);
QString reasonName(AutoConfigRow::Reason reason);
QString keyNoteName(AutoConfigRow::KeyNote key);
