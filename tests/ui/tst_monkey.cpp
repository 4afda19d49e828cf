#include "Monkey.h"
#include "MonkeyWatch.h"
#include "UiTestSupport.h"

#include "app/BackendService.h"
#include "app/TaveloApplicationSettings.h"
#include "project/ProjectData.h"
#include "project/SetupData.h"
#include "sim/SimLine.h"
#include "viewmodel/GuiMbus.h"

#include <QDir>
#include <QFile>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <deque>
#include <memory>

// A seeded monkey on the real main window against the simulated default building: random user
// actions with the line's failure modes switched at random (see Monkey.h). After every action
// the window must have raised no QML warning or error and the GUI thread must have answered
// within two seconds (guiAnswerLimitMs()); at the end the project is saved and must load again
// as the model held it.
//
//   tst_monkey [--seed N] [--actions M] [--replay [FILE]]
//
// Without arguments: 300 actions with seed 1, and the mended findings. Every action goes to
// monkey-N.actions in the working folder; --replay performs that file's actions (or FILE's)
// again instead of choosing. A finding prints the seed, the replay command and the last 50
// actions; once mended, its actions go to monkey-findings/ with what it was.
namespace {
quint64 g_seed = 1;
int g_actions = 300;
QString g_replay;
constexpr int kShownActions = 50;
}

class TestMonkey : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void randomUserLeavesNoWarningAndALoadableProject();
    // Each finding, once mended, stays as the actions that found it (monkey-findings/).
    void mendedFindingsStayMended_data();
    void mendedFindingsStayMended();

private:
    void makeFiles();
    // Performs the script's actions, or `count` chosen ones when it is empty, then saves the
    // project and loads it again; fails with the report at the first finding.
    void run(quint64 seed, const QStringList& script, int count, const QString& actionsPath);
    // Records the action and renders the report a crash or a hang prints.
    void record(int number, const QString& action);
    QString report(const QString& finding) const;
    // The first finding of the last action, if any.
    QString findingAfterAction();
    QString savedProjectDiffers();
    void restartWhenClosed();
    Monkey::Line lineForMonkey();

    std::unique_ptr<QTemporaryDir> m_files;
    QString m_link;
    sim::SimLine m_line;
    std::unique_ptr<UiSession> m_ui;
    std::unique_ptr<monkeywatch::GuiWatchdog> m_watchdog;
    QFile m_actionsFile;
    std::deque<QString> m_lastActions;
    quint64 m_seed = 0;
    int m_actionCount = 0;
    int m_actionNumber = 0;
};

void TestMonkey::initTestCase()
{
    UiSession::initProcess();
    monkeywatch::installMessageWatch();
    monkeywatch::installCrashReport();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    m_files.reset(new QTemporaryDir());
    makeFiles();
    m_link = m_files->filePath(QStringLiteral("ttyMBUS"));
    TaveloApplicationSettings* settings = BackendService::instance()->applicationSettings();
    settings->setReadTimeout(300);
    settings->setWriteTimeout(300);
    m_watchdog.reset(new monkeywatch::GuiWatchdog(monkeywatch::guiAnswerLimitMs()));
}

void TestMonkey::init()
{
    // Every run starts alike: the building as built in, a window in English with the default
    // theme, and one channel on the simulated line, as a project saved at an earlier visit
    // brings it.
    m_line.stop();
    std::string error;
    QVERIFY2(m_line.loadDefaultScenario(&error), error.c_str());
    m_line.setRealTime(true);
    QVERIFY2(!m_line.start(m_link.toStdString()).empty(), m_line.lastError().c_str());
    TaveloApplicationSettings* settings = BackendService::instance()->applicationSettings();
    settings->setLanguage(QStringLiteral("en"));
    settings->setTheme(0);
    settings->setLastProject(QString());
    SetupData* setup = BackendService::instance()->setup();
    setup->clear();
    setup->setSaveLocation(QString());
    setup->createProject(QStringLiteral("Haus 7"), QStringLiteral("Monkey"));
    setup->projects().last()->mbus()->setPort(m_link);
    setup->projects().last()->mbus()->setBaud(9600);
    m_ui.reset(new UiSession());
    QVERIFY(m_ui->window());
    m_lastActions.clear();
}

void TestMonkey::cleanup()
{
    m_watchdog->setArmed(false);
    if (m_ui) {
        m_ui->evaluate(QStringLiteral("reset()"));
        m_ui->settle(200);
    }
    m_ui.reset();
    BackendService::instance()->setup()->clear();
    m_actionsFile.close();
    UiSession::takeWarnings();
    monkeywatch::takeFindings();
}

void TestMonkey::cleanupTestCase()
{
    m_watchdog.reset();
    m_line.stop();
}

void TestMonkey::makeFiles()
{
    // Files for the file dialogs: a key file of the building, and what a key file or a
    // project must not be.
    QFile::copy(QStringLiteral(TAVELO_TEST_DATA_DIR "/../../sim/scenarios/default-keys.csv"),
                m_files->filePath(QStringLiteral("keys.csv")));
    const QList<QPair<QString, QByteArray>> spoilt = {
        {QStringLiteral("broken.pro"), QByteArray("{\"projects\": [ {\"name\": 3, ")},
        {QStringLiteral("binary.pro"), QByteArray("\x00\xff\xfe garbage", 11)},
        {QStringLiteral("bad-keys.csv"), QByteArray("ABC;5001;nokey\n;;;\nDEF;60020005;D8423E79324271\n")},
    };
    for (const auto& file : spoilt) {
        QFile out(m_files->filePath(file.first));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file.second);
    }
    // Thousands of lines that are no keys, each logged twice on import.
    QFile many(m_files->filePath(QStringLiteral("many-bad-lines.csv")));
    QVERIFY(many.open(QIODevice::WriteOnly));
    for (int line = 0; line < 6000; ++line)
        many.write("word" + QByteArray::number(line) + '\n');
    // The manual and "show in folder" open through xdg-open: one that opens nothing.
    const QString bin = m_files->filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    QFile opener(bin + QStringLiteral("/xdg-open"));
    QVERIFY(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\nexit 0\n");
    opener.close();
    opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("PATH", QFile::encodeName(bin) + ":" + qgetenv("PATH"));
}

void TestMonkey::record(int number, const QString& action)
{
    m_actionNumber = number;
    const QString line = QStringLiteral("%1 %2").arg(number, 6).arg(action);
    m_lastActions.push_back(line);
    if (m_lastActions.size() > kShownActions)
        m_lastActions.pop_front();
    m_actionsFile.write(action.toUtf8() + '\n');
    m_actionsFile.flush();
    monkeywatch::setReplayReport(report(QString()).toUtf8());
}

QString TestMonkey::report(const QString& finding) const
{
    QString text;
    QTextStream out(&text);
    if (!finding.isEmpty())
        out << "\nmonkey: FINDING: " << finding << "\n";
    out << "monkey: seed " << m_seed << ", action " << m_actionNumber << " of " << m_actionCount << "; every action is in "
        << m_actionsFile.fileName() << "\n"
        << "monkey: replay: QT_QPA_PLATFORM=offscreen " << QCoreApplication::applicationFilePath() << " --replay " << m_actionsFile.fileName() << "\n"
        << "monkey: the last " << m_lastActions.size() << " actions:\n";
    for (const QString& line : m_lastActions)
        out << line << "\n";
    return text;
}

QString TestMonkey::findingAfterAction()
{
    // The application's own warnings go to its log; only what the watch counts is a finding.
    UiSession::takeWarnings();
    const QStringList findings = monkeywatch::takeFindings();
    return findings.isEmpty() ? QString() : QStringLiteral("warning: ") + findings.join(QStringLiteral("\n  "));
}

void TestMonkey::restartWhenClosed()
{
    if (m_ui->window() && m_ui->window()->isVisible())
        return;
    // As the next start of the application would: the project last saved or opened comes back.
    m_actionsFile.write("# the window closed: TaveloConf started again\n");
    m_watchdog->setArmed(false);
    m_ui.reset();
    SetupData* setup = BackendService::instance()->setup();
    const QString last = setup->saveLocation();
    setup->clear();
    setup->setSaveLocation(QString());
    BackendService::instance()->applicationSettings()->setLastProject(last);
    BackendService::instance()->reopenLastProject();
    m_ui.reset(new UiSession());
    m_watchdog->setArmed(true);
}

namespace {
// Where two JSON values first differ, as a path ("projects[0].mbus.gateways[2].name").
QString firstDifference(const QJsonValue& a, const QJsonValue& b, const QString& path)
{
    if (a.type() != b.type())
        return path + QStringLiteral(" (type)");
    if (a.isObject()) {
        const QJsonObject left = a.toObject(), right = b.toObject();
        QStringList keys = left.keys() + right.keys();
        keys.removeDuplicates();
        for (const QString& key : keys) {
            const QString inner = firstDifference(left.value(key), right.value(key), path + QLatin1Char('.') + key);
            if (!inner.isEmpty())
                return inner;
        }
        return QString();
    }
    if (a.isArray()) {
        const QJsonArray left = a.toArray(), right = b.toArray();
        if (left.size() != right.size())
            return path + QStringLiteral(" (%1 entries, %2 loaded)").arg(left.size()).arg(right.size());
        for (int i = 0; i < left.size(); ++i) {
            const QString inner = firstDifference(left.at(i), right.at(i), path + QStringLiteral("[%1]").arg(i));
            if (!inner.isEmpty())
                return inner;
        }
        return QString();
    }
    return a == b ? QString()
                  : path + QStringLiteral(": ") + QJsonDocument(QJsonArray{a}).toJson(QJsonDocument::Compact) + QStringLiteral(" saved, ")
                        + QJsonDocument(QJsonArray{b}).toJson(QJsonDocument::Compact) + QStringLiteral(" loaded");
}
}

QString TestMonkey::savedProjectDiffers()
{
    // The user stops what the bus does and saves, through the window's own save.
    m_line.clearFailures();
    m_line.start(m_link.toStdString());
    m_ui->evaluate(QStringLiteral("if (mbus && !mbus.idle) mbus.abort()"));
    // Only the configuration page has the bus connected; elsewhere it is never idle.
    const QString atRest = QStringLiteral("mbus === null || mbus.idle || pages.currentItem.pageName !== 'configuration'");
    if (!QTest::qWaitFor([&]() { return m_ui->evaluate(atRest).toBool(); }, 60000))
        return QStringLiteral("the bus did not stop after Abort");
    const QString path = m_files->filePath(QStringLiteral("monkey-end.pro"));
    QFile::remove(path);
    m_ui->evaluate(QStringLiteral("saveAs('%1', null)").arg(path));
    SetupData* setup = BackendService::instance()->setup();
    if (setup->saveLocation() != path || !QFile::exists(path))
        return QStringLiteral("the project could not be saved to ") + path;
    QJsonObject held;
    setup->serialize(held);
    SetupData loaded;
    if (!loaded.load(path))
        return QStringLiteral("the saved project does not load: ") + path;
    QJsonObject read;
    loaded.serialize(read);
    const QString difference = firstDifference(held, read, QStringLiteral("setup"));
    return difference.isEmpty() ? QString() : QStringLiteral("the saved project loads otherwise than the model held it: ") + difference;
}

Monkey::Line TestMonkey::lineForMonkey()
{
    Monkey::Line line;
    line.port = m_link;
    line.fail = [this](const QString& spec) {
        sim::SimFailure failure;
        std::string mask, error;
        if (!sim::simParseFailure(spec.toStdString(), failure, mask, error))
            return false;
        m_line.clearFailures();
        if (mask.empty())
            m_line.setLineFailure(failure);
        else
            m_line.setDeviceFailure(mask, failure);
        return true;
    };
    line.plug = [this](bool plugged) {
        if (plugged)
            m_line.start(m_link.toStdString());
        else
            m_line.stop();
    };
    for (const sim::SimMeter& meter : m_line.meters()) {
        line.meterIds.append(QString::fromStdString(sim::simIdText(meter.address)));
        if (meter.encrypted) {
            QString key;
            for (std::uint8_t byte : meter.key)
                key += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
            line.keys.append(key);
        }
    }
    for (const sim::SimGateway& gateway : m_line.gateways())
        line.meterIds.append(QString::fromStdString(sim::simIdText(gateway.address)));
    return line;
}

namespace {
// The actions of a file, without comments; "# seed N" sets the seed.
QStringList readScript(const QString& path, quint64* seed)
{
    QStringList script;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return script;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("# seed ")) && seed)
            *seed = line.section(QLatin1Char(' '), 2, 2).toULongLong();
        if (!line.trimmed().isEmpty() && !line.startsWith(QLatin1Char('#')))
            script.append(line);
    }
    return script;
}
}

void TestMonkey::run(quint64 seed, const QStringList& script, int count, const QString& actionsPath)
{
    m_seed = seed;
    m_actionCount = script.isEmpty() ? count : std::min(count, int(script.size()));
    m_line.setSeed(seed);
    m_actionsFile.setFileName(QDir::current().absoluteFilePath(actionsPath));
    QVERIFY2(m_actionsFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text),
             qPrintable(m_actionsFile.fileName()));
    m_actionsFile.write(QStringLiteral("# seed %1\n").arg(seed).toUtf8());
    Monkey monkey(seed, lineForMonkey(), m_files->path());
    m_watchdog->setArmed(true);

    for (int number = 1; number <= m_actionCount; ++number) {
        const QString action = script.isEmpty() ? monkey.next(m_ui->window()) : script.at(number - 1);
        record(number, action);
        QString error;
        QVERIFY2(monkey.perform(m_ui->window(), action, &error), qPrintable(error));
        QTest::qWait(30);
        const QString finding = findingAfterAction();
        if (!finding.isEmpty()) {
            std::fputs(qPrintable(report(finding)), stderr);
            QFAIL(qPrintable(finding));
        }
        restartWhenClosed();
    }
    const QString endFinding = savedProjectDiffers() + findingAfterAction();
    if (!endFinding.isEmpty()) {
        std::fputs(qPrintable(report(endFinding)), stderr);
        QFAIL(qPrintable(endFinding));
    }
    std::fprintf(stderr, "monkey: seed %llu: %d actions without a finding\n", static_cast<unsigned long long>(seed),
                 m_actionCount);
}

void TestMonkey::randomUserLeavesNoWarningAndALoadableProject()
{
    if (g_replay.isEmpty()) {
        run(g_seed, QStringList(), g_actions, QStringLiteral("monkey-%1.actions").arg(g_seed));
        return;
    }
    quint64 seed = g_seed;
    const QStringList script = readScript(g_replay, &seed);
    QVERIFY2(!script.isEmpty(), qPrintable(QStringLiteral("no actions in ") + g_replay));
    run(seed, script, g_actions, QStringLiteral("monkey-%1.replayed.actions").arg(seed));
}

void TestMonkey::mendedFindingsStayMended_data()
{
    QTest::addColumn<QString>("path");
    const QDir findings(QStringLiteral(TAVELO_TEST_DATA_DIR "/monkey-findings"));
    for (const QString& name : findings.entryList({QStringLiteral("*.actions")}, QDir::Files, QDir::Name))
        QTest::newRow(qPrintable(name)) << findings.filePath(name);
}

void TestMonkey::mendedFindingsStayMended()
{
    QFETCH(QString, path);
    quint64 seed = 1;
    const QStringList script = readScript(path, &seed);
    QVERIFY2(!script.isEmpty(), qPrintable(path));
    run(seed, script, INT_MAX, QStringLiteral("monkey-finding.replayed.actions"));
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform's file dialogs fall back to Qt Widgets here, as in the application.
    QApplication app(argc, argv);
    QStringList testArguments;
    bool replay = false;
    const QStringList arguments = app.arguments();
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        const bool hasValue = i + 1 < arguments.size() && !arguments.at(i + 1).startsWith(QLatin1String("--"));
        if (argument == QLatin1String("--seed") && hasValue)
            g_seed = arguments.at(++i).toULongLong();
        else if (argument == QLatin1String("--actions") && hasValue)
            g_actions = arguments.at(++i).toInt();
        else if (argument == QLatin1String("--replay"))
            replay = true, g_replay = hasValue ? arguments.at(++i) : QString();
        else
            testArguments.append(argument);
    }
    // A run of one's own choosing: the random user alone, not the mended findings as well.
    const bool chosen = replay || arguments.contains(QLatin1String("--seed")) || arguments.contains(QLatin1String("--actions"));
    if (chosen && !std::any_of(testArguments.begin() + 1, testArguments.end(),
                               [](const QString& argument) { return !argument.startsWith(QLatin1Char('-')); }))
        testArguments.append(QStringLiteral("randomUserLeavesNoWarningAndALoadableProject"));
    if (replay) {
        if (g_replay.isEmpty())
            g_replay = QStringLiteral("monkey-%1.actions").arg(g_seed);
        if (!QFile::exists(g_replay)) {
            std::fprintf(stderr, "monkey: nothing to replay: %s does not exist\n", qPrintable(g_replay));
            return 2;
        }
        if (!arguments.contains(QLatin1String("--actions")))
            g_actions = INT_MAX;
    }
    // A long run takes longer than QtTest's five minutes per test function.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(std::min<qint64>(qint64(g_actions) * 5000 + 600000, 86400000)));
    TestMonkey test;
    return QTest::qExec(&test, testArguments);
}

#include "tst_monkey.moc"
