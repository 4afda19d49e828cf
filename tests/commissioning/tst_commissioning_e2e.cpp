// The coverage matrix and the key check of the simulator's built-in scenario, read over the
// simulated line: what they list is derived here from the scenario file itself, and the key
// check's steps resolve its findings on the line.
#include "commissioning/CoverageMatrix.h"
#include "commissioning/KeyCheck.h"

#include "app/TaveloApplicationSettings.h"
#include "project/ProjectData.h"
#include "project/SetupData.h"
#include "sim/SimLine.h"
#include "viewmodel/BackendHooks.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cstdlib>
#include <map>
#include <set>

using namespace sim;

namespace {
const int kWait = 60000;
const QString kScenario = QStringLiteral(TAVELO_SCENARIO_DIR "/default.json");
const QString kKeys = QStringLiteral(TAVELO_SCENARIO_DIR "/default-keys.csv");

using Pair = std::pair<QString, QString>; // gateway id, meter id

// What the scenario file says, in the terms the views use.
struct Expected
{
    std::map<QString, std::map<QString, int>> heard; // meter id -> gateway id -> base RSSI
    std::set<Pair> whitelisted;
    std::set<Pair> missingKey;
    std::set<Pair> wrongKey;
    std::set<QString> staleKeys; // "MAN ID" of key-file lines whose meter is not in the channel
    QStringList gatewayIds;
    std::map<QString, int> gatewayVersions;
};

bool receives(const QString& gatewayMode, const QString& meterMode)
{
    return gatewayMode == meterMode || (gatewayMode == QLatin1String("C&T") && (meterMode == "C" || meterMode == "T"));
}

Expected readScenario()
{
    Expected e;
    QFile file(kScenario);
    if (!file.open(QIODevice::ReadOnly))
        return e;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    std::map<QString, QString> gatewayMode;
    for (const QJsonValue& g : root.value("gateways").toArray()) {
        const QString id = g["id"].toString();
        e.gatewayIds << id;
        e.gatewayVersions[id] = g["version"].toInt(1);
        gatewayMode[id] = g["mode"].toString();
    }
    std::map<QString, QJsonObject> meters;
    for (const QJsonValue& m : root.value("meters").toArray()) {
        const QJsonObject meter = m.toObject();
        meters[meter["id"].toString()] = meter;
        for (const QJsonValue& h : meter["heardBy"].toArray()) {
            const QString gateway = h["gateway"].toString();
            if (receives(gatewayMode[gateway], meter["mode"].toString()))
                e.heard[meter["id"].toString()][gateway] = h["rssi"].toInt();
        }
    }
    std::set<QString> inChannel;
    for (const auto& entry : e.heard)
        inChannel.insert(entry.first);
    for (const QJsonValue& g : root.value("gateways").toArray()) {
        for (const QJsonValue& w : g["whitelist"].toArray()) {
            const Pair pair{g["id"].toString(), w["id"].toString()};
            e.whitelisted.insert(pair);
            inChannel.insert(pair.second);
            const QJsonObject meter = meters[pair.second];
            if (!meter["encrypted"].toBool())
                continue;
            if (!w.toObject().contains("key"))
                e.missingKey.insert(pair);
            else if (w["key"].toString() != meter["key"].toString())
                e.wrongKey.insert(pair);
        }
    }
    QFile keys(kKeys);
    if (keys.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : keys.readAll().split('\n')) {
            const QList<QByteArray> fields = line.trimmed().split(';');
            if (fields.size() == 3 && !inChannel.count(QString::fromLatin1(fields[1])))
                e.staleKeys.insert(QString::fromLatin1(fields[0] + ' ' + fields[1]));
        }
    }
    return e;
}

std::set<Pair> findings(const KeyCheck& check, KeyIssue::Kind kind)
{
    std::set<Pair> set;
    for (const KeyIssue& issue : check.issues()) {
        if (issue.kind == kind)
            set.insert({issue.gatewayId, issue.meterId});
    }
    return set;
}

int rowOf(const KeyCheck& check, KeyIssue::Kind kind, const QString& meterId)
{
    for (size_t i = 0; i < check.issues().size(); ++i) {
        if (check.issues()[i].kind == kind && check.issues()[i].meterId == meterId)
            return int(i);
    }
    return -1;
}
} // namespace

class TestCommissioningE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void coverageListsTheScenario();
    void keyCheckListsTheScenario();
    void missingKeyIsSetFromTheStore();
    void wrongKeyIsReplacedAndReadAgain();
    void staleKeyIsRemoved();

private:
    GuiMeter* meterOn(const QString& gatewayId, const QString& meterId) const;
    bool waitIdle();

    SimLine line;
    TaveloApplicationSettings settings;
    SetupData setup;
    GuiMbus* bus = nullptr;
    Expected expected;
    KeyCheck check;
};

void TestCommissioningE2E::initTestCase()
{
    expected = readScenario();
    QCOMPARE(expected.gatewayIds.size(), 3);
    QVERIFY(!expected.missingKey.empty() && !expected.wrongKey.empty() && !expected.staleKeys.empty());
    std::string error;
    QVERIFY2(line.loadDefaultScenario(&error), error.c_str());
    QVERIFY2(!line.start().empty(), line.lastError().c_str());
    settings.setReadTimeout(300);
    settings.setWriteTimeout(300);
    BackendHooks::setApplicationSettingsProvider([this]() { return &settings; });
    BackendHooks::setKeyLookup([this](MbusSecondaryAddress address) { return setup.keyStore().findKey(address); });

    setup.createProject(QStringLiteral("Demo building"), QString());
    setup.loadKeys(kKeys);
    bus = setup.projects().first()->mbus();
    bus->setPort(QString::fromStdString(line.devicePath()));
    bus->setBaud(9600);
    QCOMPARE(bus->connect(), 0);
    for (const QString& id : expected.gatewayIds) {
        GuiGateway* gateway = bus->findOrCreateGateway(simGatewayAddress(id.toUInt(), uint8_t(expected.gatewayVersions[id])));
        bool done = false;
        bool ok = false;
        gateway->refreshWithCallback([&](bool result) {
            done = true;
            ok = result;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, kWait);
        QVERIFY2(ok, qPrintable(id));
    }
    // Test reads of every whitelisted meter: what the gateways can decrypt.
    for (GuiGateway* gateway : bus->gateways()) {
        for (GuiMeter* meter : gateway->meters()) {
            if (meter->isWhiteListed())
                meter->testConnection();
        }
    }
    for (const Pair& pair : expected.whitelisted)
        QTRY_VERIFY_WITH_TIMEOUT(meterOn(pair.first, pair.second) && meterOn(pair.first, pair.second)->receivedMessage(), kWait);
    QVERIFY(waitIdle());
    check.setSetup(&setup);
    check.setBus(bus);
}

void TestCommissioningE2E::cleanupTestCase()
{
    if (bus)
        bus->disconnect();
    BackendHooks::setKeyLookup(nullptr);
    BackendHooks::setApplicationSettingsProvider(nullptr);
    line.stop();
}

GuiMeter* TestCommissioningE2E::meterOn(const QString& gatewayId, const QString& meterId) const
{
    for (GuiGateway* gateway : bus->gateways()) {
        if (gateway->id() != gatewayId)
            continue;
        for (GuiMeter* meter : gateway->meters()) {
            if (meter->id() == meterId)
                return meter;
        }
    }
    return nullptr;
}

bool TestCommissioningE2E::waitIdle()
{
    // The engine reports idle a little after its last request; give it time to say so.
    QTest::qWait(700);
    return QTest::qWaitFor([this]() { return bus->idle(); }, kWait);
}

void TestCommissioningE2E::coverageListsTheScenario()
{
    CoverageMatrix matrix;
    matrix.setBus(bus);
    QCOMPARE(matrix.gatewayCount(), 3);
    for (int g = 0; g < 3; ++g)
        QCOMPARE(matrix.gateway(g).value("id").toString(), expected.gatewayIds.at(g));

    std::set<QString> several;
    for (const auto& entry : expected.heard) {
        if (entry.second.size() > 1)
            several.insert(entry.first);
    }
    QVERIFY(several.size() >= 10);
    matrix.setSeveralOnly(true);
    std::set<QString> shown;
    for (const CoverageRow& row : matrix.shownRows()) {
        shown.insert(row.id);
        const auto& heardBy = expected.heard[row.id];
        QCOMPARE(row.paths, int(heardBy.size()));
        for (int g = 0; g < 3; ++g) {
            const CoverageCell& cell = row.cells[size_t(g)];
            const auto base = heardBy.find(expected.gatewayIds.at(g));
            QCOMPARE(cell.heard, base != heardBy.end());
            if (cell.heard)
                QVERIFY2(std::abs(cell.rssi - base->second) <= 3, qPrintable(row.id));
            QCOMPARE(cell.whitelisted, expected.whitelisted.count({expected.gatewayIds.at(g), row.id}) == 1);
        }
    }
    QCOMPARE(shown, several);

    // Without the switch: every meter heard or forwarded, the single paths too.
    matrix.setSeveralOnly(false);
    std::set<QString> all;
    for (const auto& entry : expected.heard)
        all.insert(entry.first);
    for (const Pair& pair : expected.whitelisted)
        all.insert(pair.second);
    std::set<QString> rows;
    for (const CoverageRow& row : matrix.shownRows())
        rows.insert(row.id);
    QCOMPARE(rows, all);
}

void TestCommissioningE2E::keyCheckListsTheScenario()
{
    check.refresh();
    QCOMPARE(findings(check, KeyIssue::MissingKey), expected.missingKey);
    QCOMPARE(findings(check, KeyIssue::WrongKey), expected.wrongKey);
    QVERIFY(findings(check, KeyIssue::KeyMismatch).empty());
    std::set<QString> stale;
    for (const KeyIssue& issue : check.issues()) {
        if (issue.kind == KeyIssue::StaleKey)
            stale.insert(issue.subject);
    }
    QCOMPARE(stale, expected.staleKeys);
    QCOMPARE(check.count(), int(expected.missingKey.size() + expected.wrongKey.size() + expected.staleKeys.size()));
    // Both meter findings can be resolved from the imported key file.
    for (const KeyIssue& issue : check.issues()) {
        if (issue.kind != KeyIssue::StaleKey)
            QCOMPARE(int(issue.action), int(KeyIssue::SetKey));
    }
}

void TestCommissioningE2E::missingKeyIsSetFromTheStore()
{
    const Pair pair = *expected.missingKey.begin();
    const int row = rowOf(check, KeyIssue::MissingKey, pair.second);
    QVERIFY(row >= 0);
    GuiMeter* meter = meterOn(pair.first, pair.second);
    QVERIFY(check.resolve(row));
    QTRY_VERIFY_WITH_TIMEOUT(meter->keyIsSet(), kWait);
    // The gateway now holds the meter's own key in its slot.
    const auto simGateway = line.gateway(simGatewayAddress(pair.first.toUInt(), uint8_t(expected.gatewayVersions[pair.first])));
    QVERIFY(simGateway);
    const auto simMeter = line.meter(meter->secondaryAddress());
    QVERIFY(simMeter);
    bool keyed = false;
    for (const SimWhitelistEntry& entry : simGateway->whitelist) {
        if (entry.address == meter->secondaryAddress())
            keyed = entry.hasKey && entry.key == simMeter->key;
    }
    QVERIFY(keyed);
    // The meter is read again with its key.
    QTRY_VERIFY_WITH_TIMEOUT(meter->couldDecrypt(), kWait);
    QVERIFY(waitIdle());
    QCOMPARE(rowOf(check, KeyIssue::MissingKey, pair.second), -1);
    QCOMPARE(rowOf(check, KeyIssue::WrongKey, pair.second), -1);
}

void TestCommissioningE2E::wrongKeyIsReplacedAndReadAgain()
{
    const Pair pair = *expected.wrongKey.begin();
    const int row = rowOf(check, KeyIssue::WrongKey, pair.second);
    QVERIFY(row >= 0);
    GuiMeter* meter = meterOn(pair.first, pair.second);
    QVERIFY(!meter->couldDecrypt());
    QVERIFY(check.resolve(row));
    QTRY_VERIFY_WITH_TIMEOUT(meter->couldDecrypt() && meter->receivedMessage(), kWait);
    QVERIFY(!meter->records().isEmpty());
    QVERIFY(waitIdle());
    QCOMPARE(rowOf(check, KeyIssue::WrongKey, pair.second), -1);
    QVERIFY(findings(check, KeyIssue::KeyMismatch).empty());
}

void TestCommissioningE2E::staleKeyIsRemoved()
{
    const QString subject = *expected.staleKeys.begin();
    int row = -1;
    for (size_t i = 0; i < check.issues().size(); ++i) {
        if (check.issues()[i].subject == subject)
            row = int(i);
    }
    QVERIFY(row >= 0);
    const QStringList parts = subject.split(' ');
    MbusSecondaryAddress address = simAddress(parts[1].toUInt(), parts[0].toStdString(), 0, 0);
    QCOMPARE(setup.keyStore().findKey(address).status, 1);
    QVERIFY(check.resolve(row));
    QCOMPARE(setup.keyStore().findKey(address).status, 0);
    QCOMPARE(int(check.issues().size()), int(expected.staleKeys.size()) - 1);
}

QTEST_GUILESS_MAIN(TestCommissioningE2E)
#include "tst_commissioning_e2e.moc"
