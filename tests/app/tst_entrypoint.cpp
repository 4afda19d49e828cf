#include "app/BackendService.h"
#include "app/EntryPoint.h"
#include "main/QmlRegistration.h"
#include "app/LogSink.h"
#include "app/TaveloApplicationSettings.h"
#include "project/SetupData.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// The entry point runs the whole start-up, event loop and exit in this process, against a
// temporary home folder. Built twice: with a last project to reopen, and without one.
class TestEntryPoint : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void run();

private:
    QString documents() const { return m_home.filePath(QStringLiteral("Documents/tavelo")); }
    QStringList logLines() const;
    static int runWith(const QString& qmlFile);

    QTemporaryDir m_home;
};

void TestEntryPoint::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral(".config"))));
    // The offscreen platform has no OpenGL.
    qputenv("QT_QUICK_BACKEND", "software");
}

QStringList TestEntryPoint::logLines() const
{
    QFile file(documents() + QStringLiteral("/log.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int TestEntryPoint::runWith(const QString& qmlFile)
{
    static char name[] = "taveloconf";
    static char* argv[] = {name, nullptr};
    return EntryPoint::run(1, argv, registerQmlTypes, QUrl::fromLocalFile(QStringLiteral(TAVELO_TEST_DATA_DIR "/") + qmlFile));
}

#ifdef TAVELO_WITH_LAST_PROJECT

void TestEntryPoint::run()
{
    QVERIFY(QDir().mkpath(documents()));
    const QString setupPath = m_home.filePath(QStringLiteral("setup.pro"));
    QFile setup(setupPath);
    QVERIFY(setup.open(QIODevice::WriteOnly));
    setup.write(R"({"name": "Loaded setup", "description": "", "projects": []})");
    setup.close();
    QFile settings(documents() + QStringLiteral("/settings.json"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(QJsonDocument(QJsonObject{{"language", "de"}, {"theme", 1}, {"lastProject", setupPath},
                                             {"interByteTimeout", -1}, {"readTimeout", 700},
                                             {"readTimeoutMultiplier", 0}, {"writeTimeout", 300},
                                             {"writeTimeoutMultiplier", 0}})
                       .toJson());
    settings.close();

    QCOMPARE(runWith(QStringLiteral("quit_after_start.qml")), 0);
    QVERIFY(!LogSink::instance().isFileOpen());

    // The last project was read before the window was created.
    const QStringList lines = logLines();
    QVERIFY(lines.size() >= 4);
    QVERIFY(lines.at(0).endsWith(QLatin1String(" starting")));
    QVERIFY(lines.at(1).endsWith(QStringLiteral(" writing log to \"%1/log.txt\"").arg(documents())));
    QVERIFY(lines.at(2).contains(QLatin1String(" current datetime \"")));
    int loaded = -1;
    int window = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).endsWith(QLatin1String(" deserializing setup")))
            loaded = i;
        if (lines.at(i).endsWith(QLatin1String(" window sees setup Loaded setup and true")))
            window = i;
    }
    QVERIFY(loaded > 0);
    QVERIFY(window > loaded);

    // At exit the setup's save location became the last project and the settings were written.
    const QJsonObject written = QJsonDocument::fromJson([this] {
        QFile file(documents() + QStringLiteral("/settings.json"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }()).object();
    QCOMPARE(written.value("lastProject").toString(), setupPath + QStringLiteral(".moved"));
    QCOMPARE(written.value("language").toString(), QStringLiteral("de"));
    QCOMPARE(written.size(), 8);
}

#else

void TestEntryPoint::run()
{
    // A document that does not load ends the start at once with -1 and writes no settings.
    QCOMPARE(runWith(QStringLiteral("broken.qml")), -1);
    QVERIFY(!QFileInfo::exists(documents() + QStringLiteral("/settings.json")));
    qInstallMessageHandler(nullptr);

    // No last project: nothing is loaded, and at exit without a save location nothing is written.
    QCOMPARE(runWith(QStringLiteral("quit_after_start.qml")), 0);
    QCOMPARE(BackendService::instance()->setup()->saveLocation(), QString());
    QVERIFY(!QFileInfo::exists(documents() + QStringLiteral("/settings.json")));

    const QStringList lines = logLines();
    QCOMPARE(lines.filter(QRegularExpression(" starting$")).size(), 2);
    QCOMPARE(lines.filter(QRegularExpression(" deserializing setup$")).size(), 0);
    QCOMPARE(lines.filter(QRegularExpression(" window sees setup  and true$")).size(), 1);
}

#endif

QTEST_APPLESS_MAIN(TestEntryPoint)
#include "tst_entrypoint.moc"
