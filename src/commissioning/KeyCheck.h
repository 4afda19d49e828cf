#pragma once

#include "commissioning/KeyIssues.h"
#include "project/SetupData.h"
#include "viewmodel/GuiMbus.h"

#include <QAbstractListModel>
#include <QPointer>

// The key check of a channel for the configuration page: one line per finding, each with the
// step that resolves it, carried out through the meters' own operations (their commands queue
// on the bus like any other) or, for a stale entry, on the key store. It follows the bus: a
// list merge or the end of a bus action checks again. GUI thread only.
class KeyCheck : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(GuiMbus* bus READ bus WRITE setBus NOTIFY busChanged)
    Q_PROPERTY(SetupData* setup READ setup WRITE setSetup NOTIFY setupChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Kind
    {
        KindMissingKey = KeyIssue::MissingKey,
        KindWrongKey = KeyIssue::WrongKey,
        KindStaleKey = KeyIssue::StaleKey,
        KindKeyMismatch = KeyIssue::KeyMismatch,
    };
    Q_ENUM(Kind)
    enum Action
    {
        ActionSetKey = KeyIssue::SetKey,
        ActionReadAgain = KeyIssue::ReadAgain,
        ActionRemoveKey = KeyIssue::RemoveKey,
        ActionNone = KeyIssue::NoAction,
    };
    Q_ENUM(Action)
    // What the store's key does with the meter's own telegram (KeyProof).
    enum Proof
    {
        ProofNone = KeyProof::NoTelegram,
        ProofNoKey = KeyProof::NoKey,
        ProofOpens = KeyProof::Opens,
        ProofDoesNotOpen = KeyProof::DoesNotOpen,
    };
    Q_ENUM(Proof)
    // What became of a typed key (replaceKey).
    enum Replacement
    {
        ReplacementStored,     // it opens the meter's telegram and is now its key in the store
        ReplacementInvalid,    // not 32 hexadecimal digits
        ReplacementDoesNotOpen, // it does not open the telegram either; the store is unchanged
        ReplacementNoTelegram, // the line is gone, or no telegram to try it on
    };
    Q_ENUM(Replacement)
    // The key checks a store key fails (MbusDecryptResult).
    enum Check
    {
        CheckNoFillerStart = int(MbusDecryptResult::NoFillerStart),
        CheckRecordsUnparsable = int(MbusDecryptResult::RecordsUnparsable),
    };
    Q_ENUM(Check)
    enum Roles
    {
        KindRole = Qt::UserRole + 1,
        ActionRole,
        GatewayIdRole,
        MeterIdRole,
        ManufacturerRole,
        SubjectRole,
        ProofRole,
        KeyNameRole, // the store entry tried: "ABC 12345678", "12345678" or "ABC"
        FailedCheckRole, // a Check
    };

    explicit KeyCheck(QObject* parent = nullptr);

    GuiMbus* bus() const { return m_bus; }
    void setBus(GuiMbus* bus);
    SetupData* setup() const { return m_setup; }
    void setSetup(SetupData* setup);
    int count() const { return int(m_issues.size()); }
    const std::vector<KeyIssue>& issues() const { return m_issues; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void refresh();
    // Carries out the line's action. False, with a log line, when there is nothing to do or
    // the meter or entry is gone. Bus steps report through the meter as usual; the list is
    // checked again when the bus is idle again.
    Q_INVOKABLE bool resolve(int row);
    // A key typed for the meter of a line whose telegram the store's key does not open (or that
    // has none in the store): it is tried on the telegram first and stored as the meter's own
    // (device) key only when it opens it. Returns a Replacement.
    Q_INVOKABLE int replaceKey(int row, const QString& key);
    // The check that failed the last time replaceKey was refused for a key that does not open
    // the telegram (English, for the log and tests; the view says it in its language).
    QString lastFailedCheck() const { return m_lastFailedCheck; }

signals:
    void busChanged();
    void setupChanged();
    void countChanged();
    // A stale entry left the key store (the project has changed).
    void keyStoreChanged();

private:
    bool setKey(const KeyIssue& issue);
    bool readAgain(const KeyIssue& issue);
    bool removeKey(const KeyIssue& issue);
    GuiMeter* meterOf(const KeyIssue& issue) const;
    // After the store changed under meters: a key it no longer gives leaves their key fields
    // (when it was not written yet), and each meter takes the store's key afresh.
    void meterKeysFollowStore();

    QPointer<GuiMbus> m_bus;
    QPointer<SetupData> m_setup;
    std::vector<KeyIssue> m_issues;
    QString m_lastFailedCheck;
};
