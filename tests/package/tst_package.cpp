// The Debian package as a user gets it: cpack builds it from this build, dpkg-deb unpacks it
// into a temporary root, and the program is started from there (headless, with the probe
// preloaded). Nothing of the build tree is on the program's way: it must find its manuals and
// everything else from the installed layout.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// What one process left behind. The initial values already read as a failure, exit code -1 and
// CrashExit, so a program that never started fails the callers' checks without a flag of its own.
struct Run
{
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
};

// Runs a program to its end and blocks meanwhile. The environment given replaces the inherited one
// as a whole, so callers copy systemEnvironment() and change entries in it.
Run run(const QString& program, const QStringList& arguments, int timeoutMs = 300000,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
        const QString& workingDirectory = QString())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted(10000))
        return result;
    if (!process.waitForFinished(timeoutMs)) {
        // A killed process is waited for again, so that its exit and last output can be read
        // below. On Unix the kill shows as CrashExit, which tells the caller of a timeout.
        process.kill();
        process.waitForFinished(5000);
    }
    result.exitCode = process.exitCode();
    result.status = process.exitStatus();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// Package names of a Depends field, alternatives included, without versions.
QStringList packageNames(const QString& field)
{
    QStringList names;
    for (const QString& alternatives : field.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        for (QString name : alternatives.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
            // Cuts at the first blank, then at the first colon: " libssl3 (>= 3.0)" gives libssl3
            // and "python3:any" gives python3. Trimming comes first, or the blank after a comma
            // would leave an empty name.
            name = name.trimmed().section(QLatin1Char(' '), 0, 0).section(QLatin1Char(':'), 0, 0);
            if (!name.isEmpty())
                names.append(name);
        }
    }
    return names;
}

}

// initTestCase() does the slow work once: build, unpack, one start of the program. The test slots
// only read what it stored, so they do not depend on each other's order. QtTest leaves them out
// when initTestCase() fails.
class TestPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void layout_data();
    void layout();
    void desktopEntry();
    void control();
    void startsFromInstalledLayout();
    void dependsCoverWhatItLoads();

private:
    QTemporaryDir m_work;
    QString m_deb;
    QString m_root;
    QString m_home;
    Run m_program;
    QStringList m_probe;

    QString probeValue(const QString& what) const;
};

void TestPackage::initTestCase()
{
    QVERIFY(m_work.isValid());
    const QString out = m_work.filePath(QStringLiteral("out"));
    const Run cpack = run(QStringLiteral(TAVELO_CPACK),
                          {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                           QStringLiteral(TAVELO_CPACK_CONFIG), QStringLiteral("-B"), out});
    QVERIFY2(cpack.status == QProcess::NormalExit && cpack.exitCode == 0, qPrintable(cpack.out + cpack.err));
    const QStringList debs = QDir(out).entryList({QStringLiteral("taveloconf_*.deb")}, QDir::Files);
    QCOMPARE(debs.size(), 1);
    m_deb = QDir(out).filePath(debs.first());

    m_root = m_work.filePath(QStringLiteral("root"));
    // -x extracts the files alone and runs no maintainer scripts, so the links and files checked
    // later must be in the archive itself.
    const Run unpack = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_root});
    QVERIFY2(unpack.exitCode == 0, qPrintable(unpack.err));

    // Started through the menu's command, from a folder outside the build, in an empty home.
    m_home = m_work.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(m_home + QStringLiteral("/Documents")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_home);
    // An inherited XDG_CONFIG_HOME would still point into the tester's own configuration even with
    // HOME moved.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    // Set in this environment alone, so cpack and the dpkg tools run without the probe.
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TAVELO_PROBE));
    // The result is not checked here, so a failing start still lets the layout and control tests
    // run. A program that does not quit within two minutes is killed, and
    // startsFromInstalledLayout() then fails.
    m_program = run(m_root + QStringLiteral("/usr/bin/taveloconf"), {}, 120000, environment, m_home);
    m_probe = m_program.out.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^probe: ")));
}

// Each row gives a path below the root, the path it must lead to once links are followed, and the
// file's first bytes. The two paths differ for the command and the two manuals, which are links.
void TestPackage::layout_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("resolvesTo");
    QTest::addColumn<QByteArray>("magic");

    // The literal is split because a hex escape takes in every hex digit after it: "\x7fELF" would
    // read the E as part of the number. "\x89PNG" needs no split, as P is no hex digit.
    QTest::newRow("program") << "usr/lib/taveloconf/taveloconf" << "usr/lib/taveloconf/taveloconf" << QByteArray("\x7f" "ELF");
    QTest::newRow("command") << "usr/bin/taveloconf" << "usr/lib/taveloconf/taveloconf" << QByteArray("\x7f" "ELF");
    QTest::newRow("command line") << "usr/bin/taveloconf-cli" << "usr/bin/taveloconf-cli" << QByteArray("\x7f" "ELF");
    QTest::newRow("manual beside the program") << "usr/lib/taveloconf/Manual.pdf" << "usr/share/taveloconf/Manual.pdf" << QByteArray("%PDF");
    QTest::newRow("Handbuch beside the program") << "usr/lib/taveloconf/Handbuch.pdf" << "usr/share/taveloconf/Handbuch.pdf" << QByteArray("%PDF");
    QTest::newRow("menu entry") << "usr/share/applications/taveloconf.desktop" << "usr/share/applications/taveloconf.desktop" << QByteArray("[Des");
    QTest::newRow("icon") << "usr/share/icons/hicolor/128x128/apps/taveloconf.png" << "usr/share/icons/hicolor/128x128/apps/taveloconf.png" << QByteArray("\x89PNG");
    QTest::newRow("copyright") << "usr/share/doc/taveloconf/copyright" << "usr/share/doc/taveloconf/copyright" << QByteArray("Tave");
}

void TestPackage::layout()
{
    QFETCH(QString, path);
    QFETCH(QString, resolvesTo);
    QFETCH(QByteArray, magic);

    // Links must stay inside the package, whatever root it is unpacked to.
    const QFileInfo info(m_root + QLatin1Char('/') + path);
    // canonicalFilePath() follows links and is empty for a missing file or a dangling link. A link
    // to an absolute /usr path would lead out of the temporary root and not match.
    QCOMPARE(info.canonicalFilePath(), QFileInfo(m_root + QLatin1Char('/') + resolvesTo).absoluteFilePath());
    QFile file(info.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(magic.size()), magic);
}

void TestPackage::desktopEntry()
{
    const QString entry = m_root + QStringLiteral("/usr/share/applications/taveloconf.desktop");
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(file.readAll());
    // What the menu starts and shows must be in the package.
    const QString exec = QRegularExpression(QStringLiteral("(?m)^Exec=(\\S+)")).match(text).captured(1);
    // In both patterns (?m) lets ^ match at each line start, and \S+ stops at the first blank, so
    // "Exec=taveloconf %U" would give taveloconf.
    const QString icon = QRegularExpression(QStringLiteral("(?m)^Icon=(\\S+)")).match(text).captured(1);
    QVERIFY(QFileInfo(m_root + QStringLiteral("/usr/bin/") + exec).isExecutable());
    QVERIFY(QFileInfo::exists(m_root + QStringLiteral("/usr/share/icons/hicolor/128x128/apps/") + icon + QStringLiteral(".png")));

    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // The validator is optional. The checks that need no tool come before the skip, so they count
    // on machines without it.
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed (package desktop-file-utils)");
    const Run validate = run(validator, {entry});
    QVERIFY2(validate.exitCode == 0 && validate.out.trimmed().isEmpty(), qPrintable(validate.out + validate.err));
}

void TestPackage::control()
{
    // Asked for several fields, dpkg-deb writes a "Name: value" line for each. The newline in the
    // searches below closes the value, so 1.2.2-1 would not pass for 1.2.2.
    const Run fields = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Package"),
                                                         QStringLiteral("Version"), QStringLiteral("Depends")});
    QVERIFY2(fields.exitCode == 0, qPrintable(fields.err));
    QVERIFY(fields.out.contains(QStringLiteral("Package: taveloconf\n")));
    // The version is spelled out here and again in the window title check, so a new release has to
    // change both.
    QVERIFY(fields.out.contains(QStringLiteral("Version: 1.2.2\n")));
    const QStringList depends = packageNames(fields.out.section(QStringLiteral("Depends:"), 1));
    // The serial library, Qt and libcrypto (the meters' AES) come from the program's shared
    // libraries.
    for (const char* library : {"libcxx-serial1", "libqt5core5a", "libqt5qml5", "libssl3"})
        QVERIFY2(depends.contains(QLatin1String(library)), library);
}

QString TestPackage::probeValue(const QString& what) const
{
    // The closing blank makes the kind match as a whole word. Of several lines of one kind the
    // first wins, and without a match the result is empty.
    const QString prefix = QStringLiteral("probe: ") + what + QLatin1Char(' ');
    for (const QString& line : m_probe) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return QString();
}

void TestPackage::startsFromInstalledLayout()
{
    QVERIFY2(m_program.status == QProcess::NormalExit && m_program.exitCode == 0,
             qPrintable(QStringLiteral("exit %1\n%2\n%3").arg(m_program.exitCode).arg(m_program.out, m_program.err.right(4000))));
    QCOMPARE(probeValue(QStringLiteral("frame")), QStringLiteral("mainWindow"));
    QVERIFY2(probeValue(QStringLiteral("title")).startsWith(QStringLiteral("TaveloConf 1.2.2 - ")), qPrintable(probeValue("title")));
    // The landing page in English: the translations are there.
    const QString heading = probeValue(QStringLiteral("heading"));
    QVERIFY2(!heading.isEmpty() && heading != QLatin1String("none") && heading != QLatin1String("???"), qPrintable(heading));
    // The program was started through the link in usr/bin but must report the folder of the real
    // file, since the manuals lie beside that one.
    QCOMPARE(probeValue(QStringLiteral("folder")), QDir(m_root).canonicalPath() + QStringLiteral("/usr/lib/taveloconf"));
    QVERIFY(m_probe.contains(QStringLiteral("probe: manual Manual.pdf %PDF")));
    QVERIFY(m_probe.contains(QStringLiteral("probe: manual Handbuch.pdf %PDF")));
    QVERIFY(m_program.out.contains(QStringLiteral("shutdown with code 0")));

    // The log and settings live in the user's Documents folder, not beside the program.
    QFile log(m_home + QStringLiteral("/Documents/tavelo/log.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly | QIODevice::Text));
    QVERIFY(log.readAll().contains("starting"));
    // QDir::Files also lists links to files, hence the two manuals. The exact list shows that the
    // run left no further file beside the program.
    QCOMPARE(QDir(m_root + QStringLiteral("/usr/lib/taveloconf")).entryList(QDir::Files, QDir::Name),
             QStringList({QStringLiteral("Handbuch.pdf"), QStringLiteral("Manual.pdf"), QStringLiteral("taveloconf")}));
}

void TestPackage::dependsCoverWhatItLoads()
{
    // Every Qt plug-in and QML module the program loaded must come from a package that the
    // .deb depends on, directly or through those packages' own dependencies.
    const QStringList loaded = m_probe.filter(QRegularExpression(QStringLiteral("^probe: loaded ")));
    QVERIFY2(!loaded.isEmpty(), qPrintable(m_program.out));
    const Run fields = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Depends")});
    QStringList pending = packageNames(fields.out);
    QSet<QString> closure;
    // Walks the dependencies as this machine's package database has them. Names already in the
    // closure are passed over, which ends the walk when two packages depend on each other.
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (closure.contains(name))
            continue;
        closure.insert(name);
        const Run query = run(QStringLiteral("dpkg-query"), {QStringLiteral("-W"), QStringLiteral("-f=${Depends},${Pre-Depends}"), name});
        // A name dpkg has no record of, such as an alternative unknown on this machine, stays in
        // the closure but leads no further.
        if (query.exitCode == 0)
            pending += packageNames(query.out);
    }
    bool anyOwned = false;
    for (const QString& line : loaded) {
        const QString path = line.mid(QStringLiteral("probe: loaded ").size());
        const Run owner = run(QStringLiteral("dpkg-query"), {QStringLiteral("-S"), path});
        if (owner.exitCode != 0)
            continue;  // not from a Debian package (a Qt of one's own): nothing to depend on
        anyOwned = true;
        // dpkg-query -S answers in the form "libqt5gui5:amd64: /usr/lib/..."; the text before the
        // first colon is the package without its architecture.
        const QString package = owner.out.section(QLatin1Char(':'), 0, 0).trimmed();
        QVERIFY2(closure.contains(package), qPrintable(path + QStringLiteral(" comes from ") + package
                                                       + QStringLiteral(", which the package does not depend on")));
    }
    // A run in which no path had an owner has proved nothing, so it counts as skipped and not as
    // passed.
    if (!anyOwned)
        QSKIP("the loaded Qt plug-ins are not from Debian packages");
}

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
