#pragma once

#include "mbus/MbusResult.h"
#include "mbus/TaveloEnums.h"
#include "viewmodel/FilterPredicates.h"
#include "viewmodel/GuiDevice.h"

#include <QJSValue>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>

class GuiGateway;
class MbusMeter;
struct _mbus_frame;

// One wireless meter as one gateway sees it: its place in the gateway's lists, the last
// reading, the user's wishes (whitelist, key) and the two summary states shown to the user.
// Created and deleted by its gateway on the GUI thread.
class GuiMeter : public GuiDevice
{
    Q_OBJECT
    Q_PROPERTY(AcceptableBoolProperty* doWhitelist READ doWhitelist NOTIFY doWhitelistChanged)
    Q_PROPERTY(AcceptableStringProperty* key READ key NOTIFY keyChanged)
    Q_PROPERTY(QString providedKey READ providedKey WRITE setProvidedKey NOTIFY providedKeyChanged)
    Q_PROPERTY(uint16_t whiteListSlot READ whiteListSlot WRITE setWhiteListSlot NOTIFY whiteListSlotChanged)
    Q_PROPERTY(uint16_t radioScanListSlot READ radioScanListSlot WRITE setRadioScanListSlot NOTIFY radioScanListSlotChanged)
    Q_PROPERTY(int signalStrength READ signalStrength WRITE setSignalStrength NOTIFY signalStrengthChanged)
    Q_PROPERTY(bool encrypted READ encrypted WRITE setEncrypted NOTIFY encryptedChanged)
    Q_PROPERTY(bool keyIsSet READ keyIsSet WRITE setKeyIsSet NOTIFY keyIsSetChanged)
    Q_PROPERTY(bool receivedMessage READ receivedMessage WRITE setReceivedMessage NOTIFY receivedMessageChanged)
    Q_PROPERTY(bool couldDecrypt READ couldDecrypt WRITE setCouldDecrypt NOTIFY couldDecryptChanged)
    Q_PROPERTY(int age READ age WRITE setAge NOTIFY ageChanged)
    Q_PROPERTY(int dataStatus READ dataStatus WRITE setDataStatus NOTIFY dataStatusChanged)
    Q_PROPERTY(int keyStatus READ keyStatus WRITE setKeyStatus NOTIFY keyStatusChanged)
    // The decoded records of the last test read that delivered data (see MeterRecords.h);
    // emptied when a read finds no data or only what the gateway could not decrypt.
    Q_PROPERTY(QVariantList records READ records NOTIFY recordsChanged)
    // The records were decrypted here with the key store's key, from a telegram the gateway
    // forwarded unopened (not by the gateway).
    Q_PROPERTY(bool recordsDecryptedHere READ recordsDecryptedHere NOTIFY recordsDecryptedHereChanged)
    // What the key store's key does with that telegram (StoreKeyProof).
    Q_PROPERTY(int storeKeyProof READ storeKeyProof NOTIFY storeKeyProofChanged)

public:
    enum ConnectionState { DISCONNECTED = 0, CONNECTED = 1, INVALID_KEY = 2 };
    Q_ENUM(ConnectionState)
    // As KeyProof::Verdict.
    enum StoreKeyProof { StoreKeyUntested = 0, StoreKeyMissing = 1, StoreKeyOpens = 2, StoreKeyDoesNotOpen = 3 };
    Q_ENUM(StoreKeyProof)
    using VoidCallback = std::function<void(MbusResult<void*>)>;

    // What an apply did, part by part: the whitelist step (an add or a removal), the key and the
    // primary address.
    struct ApplyReport
    {
        ApplyStep whitelist = ApplyStep::Skipped;
        bool adding = false;
        ApplyStep key = ApplyStep::Skipped;
        ApplyStep address = ApplyStep::Skipped;
        // Not whitelisted and not to be: an edited key or address waits for a whitelist entry.
        bool waiting = false;
        // The whitelist step and the key write did not fail.
        bool ok() const { return whitelist != ApplyStep::Failed && key != ApplyStep::Failed; }
        // The message for the user (GuiMbus::notify), with the meter and receiver ids as %1, %2.
        QStringList noticeKeys() const;
    };

    explicit GuiMeter(QObject* parent = nullptr); // QML registration only
    GuiMeter(GuiGateway* gateway, MbusSecondaryAddress secondaryAddress);
    ~GuiMeter() override;

    GuiGateway* gateway() const { return m_gateway; }
    AcceptableBoolProperty* doWhitelist() const { return m_doWhitelist.get(); }
    AcceptableStringProperty* key() const { return m_key.get(); }
    QString providedKey() const { return m_providedKey.get(); }
    void setProvidedKey(const QString& value);
    uint16_t whiteListSlot() const { return m_whiteListSlot.get(); }
    void setWhiteListSlot(uint16_t value);
    uint16_t radioScanListSlot() const { return m_radioScanListSlot.get(); }
    void setRadioScanListSlot(uint16_t value);
    int signalStrength() const { return m_signalStrength.get(); }
    void setSignalStrength(int value);
    bool encrypted() const { return m_encrypted.get(); }
    void setEncrypted(bool value);
    bool keyIsSet() const { return m_keyIsSet.get(); }
    void setKeyIsSet(bool value);
    bool receivedMessage() const { return m_receivedMessage.get(); }
    void setReceivedMessage(bool value);
    bool couldDecrypt() const { return m_couldDecrypt.get(); }
    void setCouldDecrypt(bool value);
    int age() const { return m_age.get(); }
    void setAge(int value);
    int dataStatus() const { return m_dataStatus.get(); }
    void setDataStatus(int value);
    int keyStatus() const { return m_keyStatus.get(); }
    void setKeyStatus(int value);
    QVariantList records() const { return m_records.get(); }
    void setRecords(const QVariantList& value);
    bool recordsDecryptedHere() const { return m_recordsDecryptedHere.get(); }
    int storeKeyProof() const { return m_storeKeyProof.get(); }

    // The reply of the last test read when the gateway could not decrypt it: the meter's own
    // telegram, kept for this session only. Null otherwise.
    std::shared_ptr<const _mbus_frame> undecryptedReply() const { return m_undecrypted.get(); }
    // True when the key store's key for this meter opens that telegram: the key is proven the
    // meter's own before it is written anywhere. GUI thread, where the key store lives.
    bool storeKeyProven() const;

    // What the key and whitelist filters look at, read once.
    MeterFilterState filterState() const;
    bool matchesFilter(FilterData* filter) override;

    // The callback comes exactly once, on the GUI thread; status 0 when there was nothing to do
    // (already whitelisted, or not whitelisted) and nothing was sent.
    void addToWhiteList(VoidCallback callback);
    void removeFromWhitelist(VoidCallback callback);
    // Writes an edited key to the meter's slot. done (GUI thread, once): Skipped when there was
    // none to write, Done when the gateway confirmed it, Failed when it could not be written.
    void applyKeyIfPresent(std::function<void(ApplyStep)> done = nullptr);
    void loadKeyFromKeyStore();
    void clearWhitelistState(bool withReception);
    // Carries out the wishes; callback (GUI thread) learns whether the whitelist step and the
    // key write that follows it succeeded, once both have ended.
    void apply(std::function<void(bool)> callback);
    // The same; done (GUI thread, once) gets what each part did, once all have ended.
    void applyReporting(std::function<void(const ApplyReport&)> done);
    // Reads the meter's reception information (after a whitelist read when the slots are not
    // confirmed), then, if the whitelist names the meter, its data. done (GUI thread, once) gets
    // the status of the data reading, or -1 when the meter is not whitelisted.
    void testMeter(std::function<void(int)> done);
    // Brings the gateway's whitelist to `whitelist` for this meter; done (GUI thread, once)
    // hears whether the meter ended up so.
    void changeWhitelistedRemotely(bool whitelist, std::function<void(bool)> done);
    // Writes the key store's key for this meter to its gateway: Skipped when the store has none
    // or the gateway already has it.
    void setKeyFromStore(std::function<void(ApplyStep)> done);
    // Reads the meter through its gateway; done (GUI thread, once) gets the status, or -1 when
    // the meter is not whitelisted and nothing was sent.
    void readData(std::function<void(int)> done);

    // The device members, the wishes and what the gateway and the last reading said.
    void serialize(QJsonObject& out) override;
    void deserialize(const QJsonObject& in) override;

public slots:
    bool isRadioListed();
    bool isWhiteListed();
    int computeDataStatus();
    int computeKeyStatus();
    void handleDataStatusChange();
    void handleKeyStatusChange();
    void read(QJSValue jsCallback);
    void readInfo();
    void testConnection();
    void apply() override;
    void reset() override;
    void changeWhitelistedRemotelyTo(bool whitelist);
    void remove();

signals:
    void doWhitelistChanged();
    void keyChanged();
    void providedKeyChanged();
    void whiteListSlotChanged();
    void radioScanListSlotChanged();
    void signalStrengthChanged();
    void encryptedChanged();
    void keyIsSetChanged();
    void receivedMessageChanged();
    void couldDecryptChanged();
    void ageChanged();
    void dataStatusChanged();
    void keyStatusChanged();
    void recordsChanged();
    void recordsDecryptedHereChanged();
    void storeKeyProofChanged();

private:
    QPointer<GuiMbusEntity> guard() { return QPointer<GuiMbusEntity>(this); }
    // False, with a log line, for a meter made by QML that belongs to no gateway.
    bool onGateway(const char* command) const;
    // With the meter whitelisted: key and primary address follow; done hears of all parts.
    void applyFollowUps(ApplyReport report, std::function<void(const ApplyReport&)> done);
    void notify(const QStringList& keys) const;
    // Keeps (or, with null, drops) the telegram the gateway could not decrypt, and tries the
    // key store's key on it.
    void holdUndecrypted(std::shared_ptr<const _mbus_frame> reply);
    void openWithStoreKey();
    void setRecordsDecryptedHere(bool value);
    void setStoreKeyProof(int value);

    GuiGateway* m_gateway = nullptr;
    std::unique_ptr<MbusMeter> m_meter;
    std::unique_ptr<AcceptableBoolProperty> m_doWhitelist;
    std::unique_ptr<AcceptableStringProperty> m_key;
    LockedValue<QString> m_providedKey;
    LockedValue<uint16_t> m_whiteListSlot{0};
    LockedValue<uint16_t> m_radioScanListSlot{0};
    LockedValue<int> m_signalStrength{0};
    LockedValue<bool> m_encrypted{false};
    LockedValue<bool> m_keyIsSet{false};
    LockedValue<bool> m_receivedMessage{false};
    LockedValue<bool> m_couldDecrypt{false};
    LockedValue<int> m_age{0};
    LockedValue<int> m_dataStatus{TaveloEnums::TAVELO_STATUS_DATA_UNKNOWN};
    LockedValue<int> m_keyStatus{TaveloEnums::TAVELO_STATUS_KEY_UNKNOWN};
    LockedValue<QVariantList> m_records;
    LockedValue<bool> m_recordsDecryptedHere{false};
    LockedValue<int> m_storeKeyProof{StoreKeyUntested};
    LockedValue<std::shared_ptr<const _mbus_frame>> m_undecrypted;
};
