// The meter's two summary states, its key from the key store and the wishes it does not send.
#include "viewmodel/BackendHooks.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"

#include "project/LogCapture.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
// The two addresses share one layout: medium, version, manufacturer and identification. The
// gateway has medium 36 and manufacturer 4558, the meter medium 07, manufacturer 0432 and
// identification 20000001.
const MbusSecondaryAddress kGateway = 0x3601455812345678ull;
const MbusSecondaryAddress kMeter = 0x0701043220000001ull;
// Thirty-two hex digits, which is a key of 16 bytes. Upper case matters, as the tests compare the
// text exactly.
const QString kKey = QStringLiteral("00112233445566778899AABBCCDDEEFF");
}

// Meters are made through a gateway of a local bus, never on their own, so every test starts from
// a meter with default states and ends with its bus gone.
class TestGuiMeter : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after every test function and every data row. The lookup is set for the
    // whole process, so without this the one installed by a single test would hand its key to
    // meters made in later ones.
    void cleanup() { BackendHooks::setKeyLookup(nullptr); }

    void newMeterStatesUnknownUntilASlotChanges()
    {
        GuiMbus bus;
        GuiMeter* meter = bus.findOrCreateGateway(kGateway)->createMeter(kMeter);
        meter->setEncrypted(false); // unchanged value: no recomputation
        QCOMPARE(meter->dataStatus(), int(TaveloEnums::TAVELO_STATUS_DATA_UNKNOWN));
        QCOMPARE(meter->keyStatus(), int(TaveloEnums::TAVELO_STATUS_KEY_UNKNOWN));
        // A real change works out both states. The meter is now heard, has no whitelist slot, is
        // not encrypted and has no key, which gives exactly the two values below.
        meter->setRadioScanListSlot(8);
        QCOMPARE(meter->dataStatus(), int(TaveloEnums::TAVELO_STATUS_DATA_NOT_WHITELISTED));
        QCOMPARE(meter->keyStatus(), int(TaveloEnums::TAVELO_STATUS_KEY_MISSING_UNENCRYPTED));
    }

    void statuses_data()
    {
        QTest::addColumn<int>("whiteListSlot");
        QTest::addColumn<int>("radioScanListSlot");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<bool>("keyIsSet");
        QTest::addColumn<bool>("received");
        QTest::addColumn<bool>("decrypted");
        QTest::addColumn<int>("data");
        QTest::addColumn<int>("key");
        using E = TaveloEnums;
        // The missing whitelist slot wins over everything else for the data state, even though a
        // message was received and decoded.
        QTest::newRow("not whitelisted") << 0 << 9 << true << false << true << true
                                         << int(E::TAVELO_STATUS_DATA_NOT_WHITELISTED) << int(E::TAVELO_STATUS_KEY_MISSING_ENCRYPTED);
        // Slot 6 counts as no slot in either list. With nothing heard, whether the meter encrypts
        // is not known, so the key state ends in UNKNOWN although the flag says false.
        QTest::newRow("slot 6 is not listed") << 6 << 6 << false << true << false << false
                                              << int(E::TAVELO_STATUS_DATA_NOT_WHITELISTED) << int(E::TAVELO_STATUS_KEY_PROVIDED_UNKNOWN);
        // Heard, encrypted and without a key: the missing key is reported ahead of the missing
        // response.
        QTest::newRow("required key missing") << 8 << 9 << true << false << false << false
                                              << int(E::TAVELO_STATUS_DATA_REQUIRED_KEY_MISSING) << int(E::TAVELO_STATUS_KEY_MISSING_ENCRYPTED);
        // The same as the row above except that the radio scan slot is 0. The encrypted flag then
        // carries no weight, so no key is demanded and the plain lack of a response is reported.
        QTest::newRow("not heard, encrypted, no key") << 8 << 0 << true << false << false << false
                                                      << int(E::TAVELO_STATUS_DATA_NO_RESPONSE_YET) << int(E::TAVELO_STATUS_KEY_MISSING_UNKNOWN);
        // All conditions for decoding are there and a message came in, so failing to decode it is
        // blamed on the decryption.
        QTest::newRow("decryption error") << 8 << 9 << true << true << true << false
                                          << int(E::TAVELO_STATUS_DATA_DECRYPTION_ERROR) << int(E::TAVELO_STATUS_KEY_PROVIDED_ENCRYPTED);
        // Differs from the decryption error only in the radio scan slot. Unheard, the encryption
        // is not taken as known, and the fault becomes a receive error.
        QTest::newRow("not heard skips the decryption row") << 8 << 0 << true << true << true << false
                                                            << int(E::TAVELO_STATUS_DATA_RECEIVE_ERROR) << int(E::TAVELO_STATUS_KEY_PROVIDED_UNKNOWN);
        QTest::newRow("unencrypted, received, not decoded") << 8 << 9 << false << false << true << false
                                                            << int(E::TAVELO_STATUS_DATA_RECEIVE_ERROR) << int(E::TAVELO_STATUS_KEY_MISSING_UNENCRYPTED);
        QTest::newRow("retrieved") << 8 << 9 << false << true << true << true
                                   << int(E::TAVELO_STATUS_DATA_RETRIEVED) << int(E::TAVELO_STATUS_KEY_PROVIDED_UNENCRYPTED);
        // High slot numbers such as 70 and 27 are as good as 8 and 9.
        QTest::newRow("no response yet") << 70 << 27 << true << true << false << false
                                         << int(E::TAVELO_STATUS_DATA_NO_RESPONSE_YET) << int(E::TAVELO_STATUS_KEY_PROVIDED_ENCRYPTED);
    }
    void statuses()
    {
        QFETCH(int, whiteListSlot);
        QFETCH(int, radioScanListSlot);
        QFETCH(bool, encrypted);
        QFETCH(bool, keyIsSet);
        QFETCH(bool, received);
        QFETCH(bool, decrypted);
        QFETCH(int, data);
        QFETCH(int, key);
        GuiMbus bus;
        GuiMeter* meter = bus.findOrCreateGateway(kGateway)->createMeter(kMeter);
        // Set in an order that leaves the last change to a field both states follow.
        meter->setCouldDecrypt(decrypted);
        meter->setReceivedMessage(received);
        meter->setEncrypted(encrypted);
        meter->setKeyIsSet(keyIsSet);
        meter->setWhiteListSlot(uint16_t(whiteListSlot));
        meter->setRadioScanListSlot(uint16_t(radioScanListSlot));
        // A setter given the value already held does not recompute. Going to 1 and back forces a
        // change even in rows where the slot is 0 from the start: 0 to 1 to 0.
        meter->setRadioScanListSlot(1);
        meter->setRadioScanListSlot(uint16_t(radioScanListSlot));
        QCOMPARE(meter->dataStatus(), data);
        QCOMPARE(meter->keyStatus(), key);
    }

    void keyStoreFillsAnEmptyKeyOnly()
    {
        // A result whose first member is 1 carries a key. The default result returned for other
        // addresses stands for nothing found.
        BackendHooks::setKeyLookup([](MbusSecondaryAddress address) {
            return address == kMeter ? MbusResult<std::string>{1, kKey.toStdString()} : MbusResult<std::string>{};
        });
        GuiMbus bus;
        GuiGateway* gateway = bus.findOrCreateGateway(kGateway);
        GuiMeter* meter = gateway->createMeter(kMeter);
        QCOMPARE(meter->key()->value(), kKey);
        // The loaded key sits in the editable property as a pending change, because it has not
        // been sent to the gateway yet.
        QVERIFY(meter->key()->dirty());
        QCOMPARE(meter->providedKey(), kKey);

        // A neighbouring address shows that the lookup is asked per meter and that a miss leaves
        // both the stored and the editable key empty.
        GuiMeter* other = gateway->createMeter(kMeter + 1);
        QCOMPARE(other->providedKey(), QString());
        QCOMPARE(other->key()->value(), QString());

        const QString typed = QStringLiteral("FFEEDDCCBBAA99887766554433221100");
        meter->key()->setValue(typed);
        // A second lookup still updates providedKey but must not overwrite what the user has
        // typed. The two values differ afterwards.
        meter->loadKeyFromKeyStore();
        QCOMPARE(meter->key()->value(), typed);
        QCOMPARE(meter->providedKey(), kKey);
    }

    void applyWithoutWishSendsNothing()
    {
        LogCapture log;
        GuiMbus bus;
        GuiMeter* meter = bus.findOrCreateGateway(kGateway)->createMeter(kMeter);
        // Key and primary ID are filled in, but none of the properties that ask for an action,
        // such as doWhitelist, is set. Values alone must not cause anything to be sent.
        meter->key()->setValue(kKey);
        meter->primaryId()->setValue(QStringLiteral("17"));
        bool reported = false;
        bool result = false;
        meter->apply([&](bool ok) {
            reported = true;
            result = ok;
        });
        // The callback may come later from the event loop, which this macro keeps running while it
        // waits. Having nothing to do counts as success.
        QTRY_VERIFY(reported);
        QVERIFY(result);
        QVERIFY(!log.text().contains(QStringLiteral("trying to")));
        QVERIFY(!log.text().contains(QStringLiteral("applying configuration")));
        // The key was not transmitted, so it must stay marked as pending even though apply
        // reported success.
        QVERIFY(meter->key()->dirty());
    }

    void keyNeedsAWhitelistSlot()
    {
        LogCapture log;
        GuiMbus bus;
        GuiMeter* meter = bus.findOrCreateGateway(kGateway)->createMeter(kMeter);
        meter->key()->setValue(kKey);
        meter->applyKeyIfPresent();
        QVERIFY(log.text().contains(QStringLiteral("would set key, but meter is not effectively whitelisted")));
        // Both log checks are needed: the first shows the refusal was noticed, the second that no
        // attempt to set the key went out despite it.
        QVERIFY(!log.text().contains(QStringLiteral("trying to set key of secondary address")));
    }

    void resetDiscardsWishes()
    {
        GuiMbus bus;
        GuiMeter* meter = bus.findOrCreateGateway(kGateway)->createMeter(kMeter);
        meter->doWhitelist()->setValue(true);
        meter->key()->setValue(kKey);
        // Reset puts back the stored values and clears the dirty flag along with them, so a later
        // apply finds nothing to do.
        meter->reset();
        QVERIFY(!meter->doWhitelist()->value());
        QVERIFY(!meter->doWhitelist()->dirty());
        QCOMPARE(meter->key()->value(), QString());
    }

    void recordsChangeOnlyOnARealChangeAndGoWithTheReception()
    {
        GuiMbus bus;
        GuiMeter* meter = bus.findOrCreateGateway(kGateway)->createMeter(kMeter);
        QSignalSpy changes(meter, &GuiMeter::recordsChanged);
        const QVariantList records{QVariantMap{{QStringLiteral("value"), QStringLiteral("12.5")}}};
        meter->setRecords(records);
        // This list is built afresh with equal content, so the comparison must go by value and not
        // by object. The second call therefore stays silent.
        meter->setRecords(QVariantList{QVariantMap{{QStringLiteral("value"), QStringLiteral("12.5")}}});
        QCOMPARE(changes.count(), 1);
        meter->setRecords(QVariantList{QVariantMap{{QStringLiteral("value"), QStringLiteral("12.6")}}});
        QCOMPARE(changes.count(), 2);

        // Dropping the whitelist state alone keeps the last readout; dropping the reception too
        // takes it away with the flags that described it.
        meter->setRecords(records);
        meter->clearWhitelistState(false);
        QCOMPARE(meter->records(), records);
        meter->clearWhitelistState(true);
        QVERIFY(meter->records().isEmpty());
    }
};

QTEST_MAIN(TestGuiMeter)
#include "tst_guimeter.moc"
