// The coverage matrix and the key check of the simulator's built-in scenario, read over the
// simulated line: what they list is derived here from the scenario file itself, and the key
// check's steps resolve its findings on the line.
#include "commissioning/AutoConfigReport.h"
#include "commissioning/CommissioningReport.h"
#include "commissioning/CoverageMatrix.h"
#include "commissioning/KeyCheck.h"
#include "main/QmlRegistration.h"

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
#include <QQmlComponent>
#include <QQmlEngine>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

#include <cstdlib>
#include <map>
#include <set>

using namespace sim;

namespace {
// Upper limit in milliseconds for the waits on the simulated line. They end as soon as their
// condition holds, so a large value costs time only when a test fails.
const int kWait = 60000;
const QString kScenario = QStringLiteral(TAVELO_SCENARIO_DIR "/default.json");
const QString kKeys = QStringLiteral(TAVELO_SCENARIO_DIR "/default-keys.csv");

using Pair = std::pair<QString, QString>; // gateway id, meter id

// What the scenario file says, in the terms the views use.
struct Expected
{
    std::map<QString, std::map<QString, int>> heard; // meter id -> gateway id -> base RSSI
    std::set<Pair> whitelisted;
    // Both sets hold only encrypted meters: in the first the whitelist entry has no key at all, in
    // the second it has one that differs from the meter's own.
    std::set<Pair> missingKey;
    std::set<Pair> wrongKey;
    std::set<QString> staleKeys; // "MAN ID" of key-file lines whose meter is not in the channel
    QStringList gatewayIds;
    // The version is part of a gateway's simulated address, so the tests need it together with the
    // id to find the gateway on the line.
    std::map<QString, int> gatewayVersions;
};

// Equal modes match, and a C&T gateway also hears C and T meters. The rule is not symmetric: a
// gateway in mode C does not hear a C&T meter.
bool receives(const QString& gatewayMode, const QString& meterMode)
{
    return gatewayMode == meterMode || (gatewayMode == QLatin1String("C&T") && (meterMode == "C" || meterMode == "T"));
}

// The order of the passes matters: the gateway modes are needed to judge who hears a meter, and
// the meters are needed to judge the keys in the whitelists. If the scenario cannot be opened the
// result stays empty, which initTestCase notices by the number of gateways.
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
        // A gateway without a version in the file counts as version 1.
        e.gatewayVersions[id] = g["version"].toInt(1);
        gatewayMode[id] = g["mode"].toString();
    }
    std::map<QString, QJsonObject> meters;
    for (const QJsonValue& m : root.value("meters").toArray()) {
        const QJsonObject meter = m.toObject();
        meters[meter["id"].toString()] = meter;
        for (const QJsonValue& h : meter["heardBy"].toArray()) {
            const QString gateway = h["gateway"].toString();
            // The file may list a gateway whose mode does not match the meter's; such a link does
            // not count as heard.
            if (receives(gatewayMode[gateway], meter["mode"].toString()))
                e.heard[meter["id"].toString()][gateway] = h["rssi"].toInt();
        }
    }
    // A meter is in the channel if a gateway hears it or has it whitelisted. The set must be
    // complete before the key file is read, because a key line for a meter outside it is stale.
    std::set<QString> inChannel;
    for (const auto& entry : e.heard)
        inChannel.insert(entry.first);
    for (const QJsonValue& g : root.value("gateways").toArray()) {
        for (const QJsonValue& w : g["whitelist"].toArray()) {
            const Pair pair{g["id"].toString(), w["id"].toString()};
            e.whitelisted.insert(pair);
            inChannel.insert(pair.second);
            // An id that is not among the meters gives an empty object here, whose encrypted value
            // reads as false, so the entry is left out of both key sets.
            const QJsonObject meter = meters[pair.second];
            if (!meter["encrypted"].toBool())
                continue;
            // A missing key is told by the absence of the field and not by its value. The keys are
            // compared as text, so the scenario must write both in the same letter case.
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
            // The fields are manufacturer, meter id and key. Lines with another number of fields
            // are skipped, such as the empty piece after the last line break.
            if (fields.size() == 3 && !inChannel.count(QString::fromLatin1(fields[1])))
                e.staleKeys.insert(QString::fromLatin1(fields[0] + ' ' + fields[1]));
        }
    }
    return e;
}

// Reduces the findings of one kind to pairs, so that they can be compared with the sets of
// Expected whatever their order in the list.
std::set<Pair> findings(const KeyCheck& check, KeyIssue::Kind kind)
{
    std::set<Pair> set;
    for (const KeyIssue& issue : check.issues()) {
        if (issue.kind == kind)
            set.insert({issue.gatewayId, issue.meterId});
    }
    return set;
}

// Every key of the scenario: the key file's and the ones the gateways were given.
QStringList scenarioKeys()
{
    QStringList keys;
    QFile file(kKeys);
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.trimmed().split(';');
            if (fields.size() == 3)
                keys << QString::fromLatin1(fields[2]);
        }
    }
    QFile scenario(kScenario);
    if (scenario.open(QIODevice::ReadOnly)) {
        for (const QJsonValue& g : QJsonDocument::fromJson(scenario.readAll()).object().value("gateways").toArray()) {
            for (const QJsonValue& w : g["whitelist"].toArray()) {
                // Entries without a key must be left out: an empty text is contained in every
                // other text, so leakedKey would stop at it and return an empty form before trying
                // the keys after it.
                if (w.toObject().contains("key"))
                    keys << w["key"].toString();
            }
        }
    }
    // A gateway that holds the right key repeats one from the key file. The report test counts
    // distinct keys.
    keys.removeDuplicates();
    return keys;
}

// Words of three letters or more, as a reader would take them from the page.
QSet<QString> wordsOf(const QString& text)
{
    QSet<QString> words;
    // \p{L} matches letters beyond ASCII, so a word with an umlaut stays whole. Digits and
    // punctuation end a word.
    static const QRegularExpression word(QStringLiteral("\\p{L}{3,}"));
    for (auto it = word.globalMatch(text); it.hasNext();)
        words.insert(it.next().captured());
    return words;
}

// The forms a key could take in a text: whole, with blanks between pairs or groups of four,
// and every run of four bytes, as hex digits.
QStringList keyForms(const QString& key)
{
    QStringList forms{key};
    QString pairs;
    QString quads;
    // One step is one byte, two hex digits. For 00112233 the pairs become "00 11 22 33" and the
    // quads, extended at every second step, "0011 2233".
    for (int i = 0; i < key.size(); i += 2) {
        pairs += (i ? QStringLiteral(" ") : QString()) + key.mid(i, 2);
        if (i % 4 == 0)
            quads += (i ? QStringLiteral(" ") : QString()) + key.mid(i, 4);
    }
    forms << pairs << quads;
    // A window of eight digits moves on by one byte at a time. A key of 32 digits gives the starts
    // 0 to 24, which are 13 windows.
    for (int i = 0; i + 8 <= key.size(); i += 2)
        forms << key.mid(i, 8);
    return forms;
}

// The first form of any key found in bytes (letter case ignored), or an empty text.
QString leakedKey(const QByteArray& bytes, const QStringList& keys)
{
    // The forms are built from the key in upper case, so the text must be in upper case as well.
    const QByteArray upper = bytes.toUpper();
    for (const QString& key : keys) {
        for (const QString& form : keyForms(key.toUpper())) {
            if (upper.contains(form.toLatin1()))
                return form;
        }
        // The key's own bytes, any four in a row.
        const QByteArray raw = QByteArray::fromHex(key.toLatin1());
        // The raw search uses the bytes as they came, because changing the letter case would alter
        // binary data. A hit at byte i is reported by its hex digits from position 2 * i: byte 3
        // starts at digit 6.
        for (int i = 0; i + 4 <= raw.size(); ++i) {
            if (bytes.contains(raw.mid(i, 4)))
                return key.mid(2 * i, 8) + QStringLiteral(" (bytes)");
        }
    }
    return QString();
}

// The index in issues() is also the row that index(), resolve() and replaceKey() take. It holds
// only until the list changes, so the tests look it up again after each step. The result is -1 if
// there is no such finding.
int rowOf(const KeyCheck& check, KeyIssue::Kind kind, const QString& meterId)
{
    for (size_t i = 0; i < check.issues().size(); ++i) {
        if (check.issues()[i].kind == kind && check.issues()[i].meterId == meterId)
            return int(i);
    }
    return -1;
}
} // namespace

// Qt Test runs the slots in the order of their declaration, and these depend on it. They share one
// line, one setup and one key check: the first ones need the findings as the scenario makes them,
// and the last ones resolve them one after the other. A slot that changes the key store has to put
// it back for those that follow.
class TestCommissioningE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void coverageListsTheScenario();
    void keyCheckListsTheScenario();
    void keyImportProvesItsKeysOnTheTelegramsRead();
    void reportOfTheChannel_data();
    void reportOfTheChannel();
    void reportThatCannotBeWrittenLeavesNothing();
    void reportTellsWhatBecameOfEachPlannedMeter();
    void storeKeyThatDoesNotOpenIsReplacedOrRemoved();
    void missingKeyIsSetFromTheStore();
    void wrongKeyIsReplacedAndReadAgain();
    void staleKeyIsRemoved();

private:
    GuiMeter* meterOn(const QString& gatewayId, const QString& meterId) const;
    bool waitIdle();

    SimLine line;
    TaveloApplicationSettings settings;
    SetupData setup;
    // Belongs to the first project of setup. It stays null until initTestCase has created that
    // project.
    GuiMbus* bus = nullptr;
    Expected expected;
    KeyCheck check;
};

// Prepares the state shared by all slots: the simulated line, the project with its keys, an open
// bus, refreshed gateways and one test read of each whitelisted meter. If a step fails, Qt Test
// runs none of the test slots.
void TestCommissioningE2E::initTestCase()
{
    expected = readScenario();
    QCOMPARE(expected.gatewayIds.size(), 3);
    // Without at least one finding of each kind the later tests would have nothing to look for,
    // and some of them take the first element of these sets.
    QVERIFY(!expected.missingKey.empty() && !expected.wrongKey.empty() && !expected.staleKeys.empty());
    std::string error;
    // The scenario is loaded before the line starts, and the line must be running before its
    // device path is handed to the bus as port.
    QVERIFY2(line.loadDefaultScenario(&error), error.c_str());
    QVERIFY2(!line.start().empty(), line.lastError().c_str());
    settings.setReadTimeout(300);
    settings.setWriteTimeout(300);
    // The hooks keep lambdas that point at this object, which is why cleanupTestCase takes them
    // out again.
    BackendHooks::setApplicationSettingsProvider([this]() { return &settings; });
    BackendHooks::setKeyLookup([this](MbusSecondaryAddress address) { return setup.keyStore().findKey(address); });

    setup.createProject(QStringLiteral("Demo building"), QString());
    // The store is filled before the first meter is read; keyCheckListsTheScenario expects its
    // keys to have opened the telegrams that the gateways could not.
    setup.loadKeys(kKeys);
    bus = setup.projects().first()->mbus();
    bus->setPort(QString::fromStdString(line.devicePath()));
    bus->setBaud(9600);
    QCOMPARE(bus->connect(), 0);
    for (const QString& id : expected.gatewayIds) {
        // Going through the gateways in the order of the file also fixes the column order that
        // coverageListsTheScenario expects.
        GuiGateway* gateway = bus->findOrCreateGateway(simGatewayAddress(id.toUInt(), uint8_t(expected.gatewayVersions[id])));
        // The two flags separate the end of the refresh from its result: a refresh that fails ends
        // the wait at once and is then reported with the gateway's id.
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
    // The lookup is repeated at each try, and its null check comes first because meterOn finds
    // nothing for an unknown pair.
    for (const Pair& pair : expected.whitelisted)
        QTRY_VERIFY_WITH_TIMEOUT(meterOn(pair.first, pair.second) && meterOn(pair.first, pair.second)->receivedMessage(), kWait);
    // The key check is attached only when the line is quiet, so it starts from finished readings.
    QVERIFY(waitIdle());
    check.setSetup(&setup);
    check.setBus(bus);
}

// This also runs when initTestCase has failed, possibly before there was a bus.
void TestCommissioningE2E::cleanupTestCase()
{
    if (bus)
        bus->disconnect();
    BackendHooks::setKeyLookup(nullptr);
    BackendHooks::setApplicationSettingsProvider(nullptr);
    line.stop();
}

void TestCommissioningE2E::reportOfTheChannel_data()
{
    // The last column is the word with which the report's table says that a meter has no key set.
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("keySetNo");
    QTest::newRow("English") << "en" << "Commissioning Report" << "no";
    QTest::newRow("German") << "de" << "Inbetriebnahmeprotokoll" << "nein";
}

// Follows the report through its stages: the HTML with its texts and readouts, the search for
// keys, the PDF, the words on the printed pages and the HTML file beside it. It has to run before
// the slots that write keys to the gateways, because it counts the meters that they still cannot
// decrypt.
void TestCommissioningE2E::reportOfTheChannel()
{
    QFETCH(QString, language);
    QFETCH(QString, title);
    QFETCH(QString, keySetNo);
    registerQmlTypes();
    // The registration points the view-models at the program's backend; this test keeps its own.
    BackendHooks::setApplicationSettingsProvider([this]() { return &settings; });
    BackendHooks::setKeyLookup([this](MbusSecondaryAddress address) { return setup.keyStore().findKey(address); });
    QQmlEngine engine;
    // The language table is a QML object made from the program's resources. It is declared after
    // the engine and is therefore destroyed before it.
    QQmlComponent component(&engine, QUrl(language == "de" ? QStringLiteral("qrc:/language/German.qml")
                                                            : QStringLiteral("qrc:/language/English.qml")));
    std::unique_ptr<QObject> table(component.create());
    QVERIFY2(table, qPrintable(component.errorString()));
    const ReportTexts texts = ReportTexts::fromTable(table.get(), language);

    // This session's plan of automatic configuration, made without writing.
    if (bus->lastAutoConfig().isEmpty()) {
        // The spy must exist before the plan is started, or the signal could be missed. The rows
        // share the bus, so a row makes a plan only if none is there yet.
        QSignalSpy planned(bus, &GuiMbus::autoConfigPlanned);
        bus->planAutoConfig({});
        QVERIFY(planned.wait(kWait));
        QTRY_VERIFY(!bus->autoWhitelistRunning());
        QVERIFY(waitIdle());
    }

    // User text goes into HTML: it must arrive as text.
    GuiMeter* named = meterOn(expected.wrongKey.begin()->first, expected.wrongKey.begin()->second);
    // The name contains the characters that HTML must escape: angle brackets, an ampersand and
    // quotation marks.
    named->setName(QStringLiteral("<b>Flat & \"4\"</b>"));
    const QString html = commissioningReportHtml(setup, *setup.projects().first(), texts,
                                                 QDateTime(QDate(2026, 12, 16), QTime(10, 30)));
    // The HTML is finished by now, so the name can go back to the id before a check can fail and
    // leave the odd name to the next row.
    named->setName(named->id());
    QVERIFY(html.contains(QStringLiteral("&lt;b&gt;Flat &amp; &quot;4&quot;&lt;/b&gt;")));
    QVERIFY(!html.contains(QStringLiteral("<b>Flat")));
    QVERIFY(html.contains(QStringLiteral("<html lang=\"%1\">").arg(language)));
    QVERIFY(html.contains(title));
    QVERIFY(!html.contains(QStringLiteral("???")));
    for (const QString& id : expected.gatewayIds)
        QVERIFY(html.contains(id));
    QVERIFY(html.contains(QStringLiteral("1.4.2")) && html.contains(QStringLiteral("1.10.1")));
    // The meter without its key on the gateway says so; a decoded readout is shown.
    QVERIFY(html.contains(QStringLiteral("<td>%1</td>").arg(keySetNo)));
    QVERIFY(html.contains(language == "de" ? QStringLiteral("nicht entschlüsselbar") : QStringLiteral("cannot decrypt")));
    QVERIFY(html.contains(QStringLiteral(" m³")) || html.contains(QStringLiteral(" kWh")));
    QVERIFY(html.contains(QStringLiteral("<h2>%1</h2>").arg(texts.text("reportAutoConfig"))));
    QVERIFY(html.contains(texts.text("reportAutoConfigNotApplied")));
    // Only the start of the gateway's id is given, so the row does not depend on which receiver
    // the plan picks.
    QVERIFY(html.contains(QStringLiteral("<td>%1 → 3140").arg(texts.text("autoConfigActionAdd"))));
    // Only what the receivers deliver: no readout of the meters they cannot decrypt, although
    // the store's keys open their telegrams here.
    int delivered = 0;
    int openedHere = 0;
    for (GuiGateway* gateway : bus->gateways()) {
        for (GuiMeter* meter : gateway->meters()) {
            // A readout counts as delivered if the meter is whitelisted, its gateway could decrypt
            // it and it has records. Looking at the records alone would also count the telegrams
            // opened here with the store's keys.
            delivered += meter->isWhiteListed() && meter->couldDecrypt() && !meter->records().isEmpty() ? 1 : 0;
            openedHere += meter->recordsDecryptedHere() ? 1 : 0;
        }
    }
    // Proves that there are readings the report has to keep out. Without them the comparison of
    // the readout rows would say nothing about that rule.
    QCOMPARE(openedHere, int(expected.missingKey.size() + expected.wrongKey.size()));
    QCOMPARE(html.count(QStringLiteral("<tr class=\"readout\">")), delivered);

    QTextDocument document;
    // The plain text is searched as well as the HTML: a key divided by tags would escape the first
    // search but stand in one piece here.
    document.setHtml(html);
    const QStringList keys = scenarioKeys();
    // Fixes the number of distinct keys, so the searches below cannot pass merely because no keys
    // were read. It must be adapted when the scenario gains or loses a key.
    QCOMPARE(keys.size(), 13);
    QCOMPARE(leakedKey(html.toUtf8(), keys), QString());
    QCOMPARE(leakedKey(document.toPlainText().toUtf8(), keys), QString());
    // The meters' key fields hold the store's keys: the test would see them if they leaked.
    QVERIFY(!leakedKey(named->key()->value().toUtf8(), keys).isEmpty());

    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
    QString error;
    QVERIFY2(writeCommissioningReport(html, pdf, &error), qPrintable(error));
    QFile pdfFile(pdf);
    QVERIFY(pdfFile.open(QIODevice::ReadOnly));
    const QByteArray pdfBytes = pdfFile.readAll();
    QVERIFY(pdfBytes.startsWith("%PDF-"));
    QVERIFY(pdfBytes.size() > 10000);
    for (const QString& key : keys) {
        // Looks for the hex forms only; the raw key bytes are searched for in the HTML and its
        // plain text above.
        for (const QString& form : keyForms(key.toUpper()))
            QVERIFY2(!pdfBytes.toUpper().contains(form.toLatin1()), qPrintable(form));
    }
    // Table cells wrap between words only: every word on the printed pages is a word of the
    // report, not a piece of one (narrow columns broke "Schlüssel" and long quantity names).
    const QString pdfToText = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    // A machine without the tool fails the test instead of skipping the check of the printed
    // pages.
    QVERIFY2(!pdfToText.isEmpty(), "pdftotext (poppler-utils) is needed to read the printed pages");
    QProcess extract;
    // The dash sends the extracted text to standard output, where it is read below.
    extract.start(pdfToText, {pdf, QStringLiteral("-")});
    QVERIFY(extract.waitForFinished(30000));
    QCOMPARE(extract.exitCode(), 0);
    const QSet<QString> reportWords = wordsOf(document.toPlainText());
    const QSet<QString> printedWords = wordsOf(
        QString::fromUtf8(extract.readAllStandardOutput()).normalized(QString::NormalizationForm_KC));  // "ﬁ" is "fi"
    // An extraction that returned almost nothing would otherwise pass, since no words also means
    // no broken words.
    QVERIFY(printedWords.size() > 50);
    QStringList broken;
    for (const QString& word : printedWords) {
        // If "Schlüssel" were broken into "Schlüs" and "sel", neither piece would be a word of the
        // report and both would be listed. Pieces of one or two letters are not collected by
        // wordsOf.
        if (!reportWords.contains(word))
            broken << word;
    }
    QVERIFY2(broken.isEmpty(), qPrintable(broken.join(QStringLiteral(", "))));

    // Writing the PDF also writes the HTML beside it under the same base name, so report.pdf comes
    // with report.html.
    QFile htmlFile(reportHtmlPath(pdf));
    QVERIFY(htmlFile.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(htmlFile.readAll()), html);
    QCOMPARE(reportHtmlPath(pdf), dir.filePath(QStringLiteral("report.html")));
    // To look at the pages: TAVELO_REPORT_DIR=folder keeps a copy of each language's report.
    const QString keep = qEnvironmentVariable("TAVELO_REPORT_DIR");
    if (!keep.isEmpty())
        QVERIFY(writeCommissioningReport(html, QDir(keep).filePath(QStringLiteral("report-%1.pdf").arg(language)), &error));
}

// Uses plan and result maps built by hand, so each outcome can be shown without anything going
// over the line. The wording is compared literally, which ties this test to the English language
// table.
void TestCommissioningE2E::reportTellsWhatBecameOfEachPlannedMeter()
{
    registerQmlTypes();
    BackendHooks::setApplicationSettingsProvider([this]() { return &settings; });
    BackendHooks::setKeyLookup([this](MbusSecondaryAddress address) { return setup.keyStore().findKey(address); });
    QQmlEngine engine;
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/language/English.qml")));
    std::unique_ptr<QObject> table(component.create());
    QVERIFY2(table, qPrintable(component.errorString()));
    const ReportTexts texts = ReportTexts::fromTable(table.get(), QStringLiteral("en"));
    // Builds one planned row. A move comes from another gateway; an add leaves that field empty,
    // although fromRssi is filled in for both.
    const auto row = [](const QString& meter, const QString& action, const QString& reason, bool writes) {
        return QVariantMap{{"meter", meter}, {"action", action}, {"reason", reason}, {"gateway", "31400102"}, {"rssi", -64},
                           {"from", action == "add" ? "" : "31400101"}, {"fromRssi", -85}, {"bestOther", ""},
                           {"key", "proven"}, {"writes", writes}};
    };
    // The reason is a name for a text in the language table, and args fills in that text's
    // variable parts.
    const auto result = [](const QString& outcome, const QString& why, const QStringList& args = {}) {
        return QVariantMap{{"outcome", outcome}, {"why", why}, {"whyArgs", args}};
    };
    QVariantMap plan{{"rows", QVariantList{row("60000001", "add", "", true), row("60000002", "move", "", true),
                                           row("60000003", "add", "", true), row("60000004", "leaveOut", "alreadyWhitelisted", false)}}};
    // Before it is applied: the plan only.
    const QString planned = autoConfigReportSection(plan, texts);
    QVERIFY(planned.contains(QStringLiteral("Planned, not applied")));
    // A move names both ends with their levels: from 31400101 at -85 dBm to 31400102 at -64 dBm.
    QVERIFY(planned.contains(QStringLiteral("<td>60000002</td><td>Move from 31400101 (-85 dBm) → 31400102 (-64 dBm) · Key: Proven</td>")));
    QVERIFY(planned.contains(QStringLiteral("<td>60000004</td><td>Left out · Key: Proven · Already whitelisted on 31400101 (-85 dBm)</td>")));

    // Results belong to rows by position, the second result to the second row, so both lists need
    // the same order. Their presence alone turns the section from planned to applied.
    plan.insert("results", QVariantList{result("done", ""), result("failed", "removedNotAdded", {"31400102", "31400101"}),
                                        result("skipped", "unticked"), result("skipped", "leftOut")});
    const QString applied = autoConfigReportSection(plan, texts);
    QVERIFY(!applied.contains(QStringLiteral("Planned, not applied")));
    QVERIFY(applied.contains(QStringLiteral("Key: Proven · Done: read back from the receiver</td>")));
    // The first argument is the receiver that did not take the meter, 31400102, and the second the
    // one it was removed from, 31400101. The English text names them the other way round.
    QVERIFY(applied.contains(QStringLiteral(" · Failed: removed from 31400101, but receiver 31400102 did not take it: "
                                            "no receiver forwards it now</td>")));
    QVERIFY(applied.contains(QStringLiteral(" · Skipped: not chosen</td>")));
    // A row that the plan itself left out gets no outcome text: it still ends with the reason from
    // the plan.
    QVERIFY(applied.contains(QStringLiteral(" · Already whitelisted on 31400101 (-85 dBm)</td>")));
    QVERIFY(!applied.contains(QStringLiteral("???")));
    QCOMPARE(autoConfigReportSection({}, texts), QString());
}

void TestCommissioningE2E::reportThatCannotBeWrittenLeavesNothing()
{
    QTemporaryDir dir;
    QString error;
    // The folder "gone" is never created, so neither of the two files can be written.
    const QString inMissingFolder = dir.filePath(QStringLiteral("gone/report.pdf"));
    QVERIFY(!writeCommissioningReport(QStringLiteral("<p>x</p>"), inMissingFolder, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(inMissingFolder));
    QVERIFY(!QFile::exists(reportHtmlPath(inMissingFolder)));
    // The HTML's place is taken by a folder: the PDF is not left alone either.
    const QString pdf = dir.filePath(QStringLiteral("r.pdf"));
    // A folder at the place of r.html makes just the HTML fail while the PDF could be written. The
    // pair must appear together or not at all.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("r.html")));
    QVERIFY(!writeCommissioningReport(QStringLiteral("<p>x</p>"), pdf, &error));
    QVERIFY(!QFile::exists(pdf));
    // An empty path is refused as well.
    QVERIFY(!writeCommissioningReport(QStringLiteral("<p>x</p>"), QString(), &error));
}

// Searches by both ids, because the same meter can appear under several gateways, each with its
// own GuiMeter. Returns null if the gateway or the meter is not known.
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
    // Both waits keep the event loop running, so replies are still handled meanwhile. The result
    // is false if the bus is still busy after kWait.
    return QTest::qWaitFor([this]() { return bus->idle(); }, kWait);
}

void TestCommissioningE2E::coverageListsTheScenario()
{
    CoverageMatrix matrix;
    matrix.setBus(bus);
    QCOMPARE(matrix.gatewayCount(), 3);
    // The matrix columns must follow the gateways in the order of the scenario file, since the
    // cells below are compared by column number.
    for (int g = 0; g < 3; ++g)
        QCOMPARE(matrix.gateway(g).value("id").toString(), expected.gatewayIds.at(g));

    std::set<QString> several;
    for (const auto& entry : expected.heard) {
        if (entry.second.size() > 1)
            several.insert(entry.first);
    }
    // Makes sure that the scenario has enough overlap for the comparison to mean something.
    QVERIFY(several.size() >= 10);
    matrix.setSeveralOnly(true);
    std::set<QString> shown;
    for (const CoverageRow& row : matrix.shownRows()) {
        shown.insert(row.id);
        const auto& heardBy = expected.heard[row.id];
        // The paths count the gateways that hear the meter; being whitelisted does not add one.
        QCOMPARE(row.paths, int(heardBy.size()));
        for (int g = 0; g < 3; ++g) {
            const CoverageCell& cell = row.cells[size_t(g)];
            const auto base = heardBy.find(expected.gatewayIds.at(g));
            QCOMPARE(cell.heard, base != heardBy.end());
            // The level is compared only where the meter is heard, and may differ by up to 3 from
            // the scenario's value: a base of -64 accepts -67 to -61.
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
    // A whitelisted meter gets a row even if the scenario has no gateway that hears it.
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
    // Missing and wrong keys are compared as whole sets, so a finding too many fails just as one
    // too few does.
    QCOMPARE(findings(check, KeyIssue::MissingKey), expected.missingKey);
    QCOMPARE(findings(check, KeyIssue::WrongKey), expected.wrongKey);
    // The gateways forward those meters' telegrams unopened; the key file's keys open them
    // here. Every other whitelisted meter is read in clear and keeps no telegram.
    std::set<Pair> openedHere;
    for (const KeyIssue& issue : check.issues()) {
        if (issue.kind == KeyIssue::StaleKey)
            continue;
        QCOMPARE(int(issue.proof), int(KeyProof::Opens));
        // The name of the key is the manufacturer and the meter id with a blank between them, the
        // same form that staleKeys is built in.
        QCOMPARE(issue.keyName, issue.manufacturer + QLatin1Char(' ') + issue.meterId);
        openedHere.insert({issue.gatewayId, issue.meterId});
    }
    for (const Pair& pair : expected.whitelisted) {
        GuiMeter* meter = meterOn(pair.first, pair.second);
        const bool undecrypted = expected.missingKey.count(pair) || expected.wrongKey.count(pair);
        // The kept telegram, the proven store key and the readings opened here go together: they
        // hold for a meter whose key is missing or wrong on its gateway and for no other
        // whitelisted one.
        QCOMPARE(bool(meter->undecryptedReply()), undecrypted);
        QCOMPARE(meter->storeKeyProven(), undecrypted);
        QCOMPARE(meter->recordsDecryptedHere(), undecrypted);
        // Every whitelisted meter shows readings, whether its gateway decrypted them or they were
        // opened here.
        QCOMPARE(meter->records().isEmpty(), false);
    }
    std::set<Pair> undecrypted = expected.missingKey;
    undecrypted.insert(expected.wrongKey.begin(), expected.wrongKey.end());
    QCOMPARE(openedHere, undecrypted);
    QVERIFY(findings(check, KeyIssue::KeyMismatch).empty());
    std::set<QString> stale;
    for (const KeyIssue& issue : check.issues()) {
        if (issue.kind == KeyIssue::StaleKey)
            stale.insert(issue.subject);
    }
    QCOMPARE(stale, expected.staleKeys);
    // The total shows that there is no finding beyond the three kinds compared above.
    QCOMPARE(check.count(), int(expected.missingKey.size() + expected.wrongKey.size() + expected.staleKeys.size()));
    // Both meter findings can be resolved from the imported key file.
    for (const KeyIssue& issue : check.issues()) {
        if (issue.kind != KeyIssue::StaleKey)
            QCOMPARE(int(issue.action), int(KeyIssue::SetKey));
    }
}

void TestCommissioningE2E::keyImportProvesItsKeysOnTheTelegramsRead()
{
    // The two meters the gateways forward unopened: one gets its right key from the file, the
    // other a wrong one; a third line keys a meter whose telegram was never read unopened.
    GuiMeter* missing = meterOn(expected.missingKey.begin()->first, expected.missingKey.begin()->second);
    GuiMeter* wrong = meterOn(expected.wrongKey.begin()->first, expected.wrongKey.begin()->second);
    QVERIFY(missing && wrong && missing->undecryptedReply() && wrong->undecryptedReply());
    // Any whitelisted meter without an unopened telegram will do; the loop keeps the last one it
    // finds.
    GuiMeter* clear = nullptr;
    for (const Pair& pair : expected.whitelisted) {
        GuiMeter* meter = meterOn(pair.first, pair.second);
        if (!meter->undecryptedReply())
            clear = meter;
    }
    QVERIFY(clear);
    // Writes a line of the key file format, manufacturer;id;key. Inside this test the name hides
    // the member for the simulated line.
    const auto line = [](GuiMeter* meter, const QString& key) {
        return meter->manufacturer() + QLatin1Char(';') + meter->id() + QLatin1Char(';') + key + QLatin1Char('\n');
    };
    // The right key and the earlier entry of the third meter must be taken from the store now,
    // because the import below replaces them.
    const QString rightKey = QString::fromStdString(setup.keyStore().findKey(missing->secondaryAddress()).value);
    const KeyStore::Entry clearEntry = setup.keyStore().findEntry(clear->secondaryAddress());
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("keys.csv")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Text));
    file.write(line(missing, rightKey).toUtf8());
    file.write(line(wrong, QStringLiteral("000102030405060708090A0B0C0D0E0F")).toUtf8());
    file.write(line(clear, QStringLiteral("0F0E0D0C0B0A09080706050403020100")).toUtf8());
    file.close();

    const QVariantMap summary = setup.loadKeys(file.fileName());
    // The third key counts neither as proven nor as failed, because there is no unopened telegram
    // to try it on. It is stored all the same, so added, replaced and unchanged together come to
    // 3.
    QCOMPARE(summary.value(QStringLiteral("proven")).toInt(), 1);
    QCOMPARE(summary.value(QStringLiteral("notOpening")).toInt(), 1);
    QCOMPARE(summary.value(QStringLiteral("added")).toInt() + summary.value(QStringLiteral("replaced")).toInt()
                 + summary.value(QStringLiteral("unchanged")).toInt(), 3);

    // The building's key file again, for the steps that follow.
    const QVariantMap again = setup.loadKeys(kKeys);
    // At least the two meters used above must have their right keys again, and no key of the file
    // may fail on a telegram.
    QVERIFY(again.value(QStringLiteral("proven")).toInt() >= 2);
    QCOMPARE(again.value(QStringLiteral("notOpening")).toInt(), 0);
    // If the third meter had no entry of its own before, the key file does not overwrite the one
    // added by this test. It is then removed, and the lookup must give what it gave at the start.
    if (clearEntry.key.empty() || clearEntry.scope != KeyStore::Scope::Device) {
        const KeyStore::Entry added = setup.keyStore().findEntry(clear->secondaryAddress());
        QVERIFY(setup.keyStore().removeKey(added.scope, added.name));
        QCOMPARE(setup.keyStore().findEntry(clear->secondaryAddress()).key, clearEntry.key);
    }
    // The meter's key field and the findings still reflect the keys of this test until both are
    // brought up to date.
    clear->loadKeyFromKeyStore();
    check.refresh();
}

void TestCommissioningE2E::storeKeyThatDoesNotOpenIsReplacedOrRemoved()
{
    const Pair pair = *expected.wrongKey.begin();
    GuiMeter* meter = meterOn(pair.first, pair.second);
    const QString right = QString::fromStdString(setup.keyStore().findKey(meter->secondaryAddress()).value).toUpper();
    const QString wrong = QStringLiteral("000102030405060708090A0B0C0D0E0F");
    KeyStore::Entry entry = setup.keyStore().findEntry(meter->secondaryAddress());
    // The entry must be the meter's own, because the steps below replace and remove it under the
    // meter's manufacturer and id.
    QCOMPARE(int(entry.scope), int(KeyStore::Scope::Device));

    // The key file had the wrong key, and it went into the meter's key field unsent.
    auto storeKey = [&](const QString& key) {
        // Puts the key into the store and into the meter's field as if it had been provided but
        // not sent. The findings are then rebuilt, so the new row is returned to the caller.
        KeyRecord record;
        KeyStore::setManufacturerText(record, meter->manufacturer());
        KeyStore::setIdText(record, meter->id());
        KeyStore::setKeyText(record, key);
        setup.keyStore().addKey(record);
        meter->key()->setValue(key);
        meter->setProvidedKey(key);
        meter->loadKeyFromKeyStore();
        check.refresh();
        return rowOf(check, KeyIssue::WrongKey, pair.second);
    };
    int row = storeKey(wrong);
    QVERIFY(row >= 0);
    QModelIndex line = check.index(row);
    QCOMPARE(line.data(KeyCheck::ProofRole).toInt(), int(KeyCheck::ProofDoesNotOpen));
    // A key proven wrong for the meter is offered for removal and not for sending to the gateway.
    QCOMPARE(line.data(KeyCheck::ActionRole).toInt(), int(KeyCheck::ActionRemoveKey));
    // The plain text of a telegram begins with filler bytes. Decrypting with a wrong key does not
    // produce them, and that is the check named here.
    QCOMPARE(line.data(KeyCheck::FailedCheckRole).toInt(), int(KeyCheck::CheckNoFillerStart));
    QCOMPARE(line.data(KeyCheck::KeyNameRole).toString(), meter->manufacturer() + QLatin1Char(' ') + meter->id());
    QCOMPARE(meter->storeKeyProof(), int(GuiMeter::StoreKeyDoesNotOpen));
    QVERIFY(meter->records().isEmpty());

    // A typed key goes into the store only once it has opened the telegram.
    QCOMPARE(check.replaceKey(row, QStringLiteral("0102")), int(KeyCheck::ReplacementInvalid));
    QCOMPARE(check.replaceKey(row, QStringLiteral("FFEEDDCCBBAA99887766554433221100")), int(KeyCheck::ReplacementDoesNotOpen));
    QCOMPARE(check.lastFailedCheck(), QString::fromLatin1(mbusDecryptResultText(MbusDecryptResult::NoFillerStart)));
    // Both refused keys must have left the store as it was.
    QCOMPARE(QString::fromStdString(setup.keyStore().findKey(meter->secondaryAddress()).value), wrong);
    // Set up after the refused attempts, so the single signal counted below comes from the key
    // that was stored.
    QSignalSpy storeChanged(&check, &KeyCheck::keyStoreChanged);
    // The key is typed in lower case on purpose; the comparisons convert to upper case so that the
    // stored spelling does not matter.
    QCOMPARE(check.replaceKey(row, right.toLower()), int(KeyCheck::ReplacementStored));
    QCOMPARE(storeChanged.count(), 1);
    QCOMPARE(QString::fromStdString(setup.keyStore().findKey(meter->secondaryAddress()).value).toUpper(), right);
    // The unsent wrong key left the key field for the proven one; the readings show.
    QCOMPARE(meter->key()->value().toUpper(), right);
    QCOMPARE(meter->providedKey().toUpper(), right);
    QCOMPARE(meter->storeKeyProof(), int(GuiMeter::StoreKeyOpens));
    QVERIFY(meter->recordsDecryptedHere());
    // The finding is still there because the gateway still holds its wrong key. Only the proof and
    // the offered action have changed.
    row = rowOf(check, KeyIssue::WrongKey, pair.second);
    QCOMPARE(check.index(row).data(KeyCheck::ProofRole).toInt(), int(KeyCheck::ProofOpens));
    QCOMPARE(check.index(row).data(KeyCheck::ActionRole).toInt(), int(KeyCheck::ActionSetKey));

    // Removed instead: the store has no key for the meter, and the key field lets it go.
    row = storeKey(wrong);
    // Here resolving means removing the key, the action that was offered for a key that does not
    // open. Status 0 from findKey then means that no key was found.
    QVERIFY(check.resolve(row));
    QCOMPARE(setup.keyStore().findKey(meter->secondaryAddress()).status, 0);
    QVERIFY(meter->key()->value().isEmpty() && meter->providedKey().isEmpty());
    QCOMPARE(meter->storeKeyProof(), int(GuiMeter::StoreKeyMissing));
    row = rowOf(check, KeyIssue::WrongKey, pair.second);
    QCOMPARE(check.index(row).data(KeyCheck::ProofRole).toInt(), int(KeyCheck::ProofNoKey));
    // With no key in the store there is nothing to set and nothing to remove, so no action is
    // offered.
    QCOMPARE(check.index(row).data(KeyCheck::ActionRole).toInt(), int(KeyCheck::ActionNone));
    // Nothing of this went on the line.
    QVERIFY(bus->idle());

    // The key file's key again, for the steps that follow.
    QCOMPARE(check.replaceKey(row, right), int(KeyCheck::ReplacementStored));
    QCOMPARE(meter->storeKeyProof(), int(GuiMeter::StoreKeyOpens));
}

void TestCommissioningE2E::missingKeyIsSetFromTheStore()
{
    const Pair pair = *expected.missingKey.begin();
    const int row = rowOf(check, KeyIssue::MissingKey, pair.second);
    QVERIFY(row >= 0);
    GuiMeter* meter = meterOn(pair.first, pair.second);
    // The store's key is proven the meter's before it is written.
    QCOMPARE(check.index(row).data(KeyCheck::ProofRole).toInt(), int(KeyCheck::ProofOpens));
    // Resolving starts a write on the line and the call returns before it is finished, hence the
    // wait for the gateway's answer.
    QVERIFY(check.resolve(row));
    QTRY_VERIFY_WITH_TIMEOUT(meter->keyIsSet(), kWait);
    // The gateway now holds the meter's own key in its slot.
    const auto simGateway = line.gateway(simGatewayAddress(pair.first.toUInt(), uint8_t(expected.gatewayVersions[pair.first])));
    QVERIFY(simGateway);
    const auto simMeter = line.meter(meter->secondaryAddress());
    QVERIFY(simMeter);
    // Stays false if the meter is not in the gateway's whitelist at all, so a lost entry fails
    // like a wrong key.
    bool keyed = false;
    for (const SimWhitelistEntry& entry : simGateway->whitelist) {
        if (entry.address == meter->secondaryAddress())
            keyed = entry.hasKey && entry.key == simMeter->key;
    }
    QVERIFY(keyed);
    // The meter is read again with its key: the gateway decrypts, nothing is opened here.
    QTRY_VERIFY_WITH_TIMEOUT(meter->couldDecrypt(), kWait);
    QVERIFY(!meter->recordsDecryptedHere() && !meter->undecryptedReply());
    QVERIFY(!meter->records().isEmpty());
    QVERIFY(waitIdle());
    // The finding has to be gone without a call to refresh(), so the check follows the new reading
    // by itself. The second line rules out that it only changed from missing to wrong.
    QCOMPARE(rowOf(check, KeyIssue::MissingKey, pair.second), -1);
    QCOMPARE(rowOf(check, KeyIssue::WrongKey, pair.second), -1);
}

void TestCommissioningE2E::wrongKeyIsReplacedAndReadAgain()
{
    const Pair pair = *expected.wrongKey.begin();
    const int row = rowOf(check, KeyIssue::WrongKey, pair.second);
    QVERIFY(row >= 0);
    GuiMeter* meter = meterOn(pair.first, pair.second);
    // The meter must start out undecrypted, or the wait below could end on its old reading.
    QVERIFY(!meter->couldDecrypt());
    QVERIFY(check.resolve(row));
    // Only a new reading after the key was written can make the gateway's decryption succeed.
    QTRY_VERIFY_WITH_TIMEOUT(meter->couldDecrypt() && meter->receivedMessage(), kWait);
    QVERIFY(!meter->records().isEmpty());
    QVERIFY(waitIdle());
    QCOMPARE(rowOf(check, KeyIssue::WrongKey, pair.second), -1);
    // No finding of a further kind may take the place of the resolved one.
    QVERIFY(findings(check, KeyIssue::KeyMismatch).empty());
}

void TestCommissioningE2E::staleKeyIsRemoved()
{
    const QString subject = *expected.staleKeys.begin();
    int row = -1;
    for (size_t i = 0; i < check.issues().size(); ++i) {
        // A stale key has no meter in the channel to look for, so the row is found by its subject,
        // manufacturer and id.
        if (check.issues()[i].subject == subject)
            row = int(i);
    }
    QVERIFY(row >= 0);
    const QStringList parts = subject.split(' ');
    // The address is rebuilt from the subject, for example "ABC 12345678" into its two parts. The
    // last two arguments are 0, and the lookup finds the key without them.
    MbusSecondaryAddress address = simAddress(parts[1].toUInt(), parts[0].toStdString(), 0, 0);
    // Status 1 means found. Checking it first shows that the 0 below is the effect of resolving
    // the finding.
    QCOMPARE(setup.keyStore().findKey(address).status, 1);
    QVERIFY(check.resolve(row));
    QCOMPARE(setup.keyStore().findKey(address).status, 0);
    // Only stale keys are left by now, since the two tests before have cleared the missing and the
    // wrong key. This makes the count depend on the order of the slots.
    QCOMPARE(int(check.issues().size()), int(expected.staleKeys.size()) - 1);
}

// Unlike the command line tests, these need an application object: signals, timers and the waits
// all run on its event loop.
QTEST_MAIN(TestCommissioningE2E)
#include "tst_commissioning_e2e.moc"
