#include "UiTestSupport.h"

#include "app/BackendService.h"
#include "app/TaveloApplicationSettings.h"
#include "project/ProjectData.h"
#include "project/SetupData.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Saving, opening, importing and exporting as the user meets them: every action ends in a
// message on screen, a failure changes nothing and lets nothing that was to follow happen.
class TestFileActions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void failedQuickSaveSaysWhyAndOffersAnotherPlace();
    void failedSaveAsKeepsTitleAndSaveLocation();
    void failedSaveBeforeLeavingLeavesNothing_data();
    void failedSaveBeforeLeavingLeavesNothing();
    void truncatedProjectIsNeverWritten();
    void damagedLastProjectStartsANewOne();
    void titleMarksUnsavedChangesAndExitAsksOnlyThen();
    void keyImportSummary_data();
    void keyImportSummary();
    void csvExportQuotesAndDisarms_data();
    void csvExportQuotesAndDisarms();
    void failedExportSaysWhy();
    void manualWithoutViewerNamesItsPath();
    void reportsArrivingTogetherAreAllShown();

private:
    SetupData* setup() const { return BackendService::instance()->setup(); }
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // Accepts the file dialog of that name with the file, as the platform's dialog would.
    void choose(const QString& dialog, const QString& file);
    bool reportShown() const { return m_ui->property(QStringLiteral("fileReportDialog"), "opened").toBool(); }
    QString reportTitle() const { return m_ui->property(QStringLiteral("fileReportDialog"), "title").toString(); }
    QString reportText() const { return m_ui->property(QStringLiteral("fileReportText"), "text").toString(); }
    void closeReport();
    // The failure went to the log as well (and is not left for cleanup() to find).
    static void expectLogged(const QString& part);
    // A channel with one meter of that name, open in the window, exported through File -> Export CSV.
    void exportDeviceList(const QString& meterName, const QString& file);
    // A channel "Haus 7" saved at path("site.pro"), which the window shows.
    void saveAChannel();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UiSession> m_ui;
};

namespace {
const QByteArray kKey = "0EB7AF18990BDB98AA9D5C5012BF5EDF";

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void write(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}
}

void TestFileActions::initTestCase()
{
    UiSession::initProcess();
}

void TestFileActions::init()
{
    m_dir.reset(new QTemporaryDir());
    setup()->clear();
    setup()->setSaveLocation(QString());
    m_ui.reset(new UiSession());
    QVERIFY(m_ui->window());
}

void TestFileActions::cleanup()
{
    m_ui.reset();
    BackendService::instance()->applicationSettings()->setLanguage(QString());
    setup()->clear();
    setup()->setSaveLocation(QString());
    const QStringList warnings = UiSession::takeWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

void TestFileActions::choose(const QString& dialog, const QString& file)
{
    QObject* fileDialog = m_ui->find(dialog);
    QVERIFY2(fileDialog, qPrintable(dialog));
    QTRY_VERIFY(fileDialog->property("visible").toBool());
    QVERIFY(fileDialog->setProperty("file", QUrl::fromLocalFile(file)));
    QMetaObject::invokeMethod(fileDialog, "accepted");
    QMetaObject::invokeMethod(fileDialog, "close");
    // The platform's dialog is a window of its own: the main window takes the keys again.
    m_ui->window()->requestActivate();
    QTRY_VERIFY(m_ui->window()->isActive());
    m_ui->settle(200);
}

void TestFileActions::closeReport()
{
    m_ui->click(m_ui->item(QStringLiteral("fileReportCloseButton")));
    QTRY_VERIFY(!m_ui->property(QStringLiteral("fileReportDialog"), "visible").toBool());
}

void TestFileActions::expectLogged(const QString& part)
{
    const QStringList warnings = UiSession::takeWarnings();
    QVERIFY2(!warnings.filter(part).isEmpty(), qPrintable(part + QStringLiteral(" not in:\n") + warnings.join('\n')));
}

void TestFileActions::saveAChannel()
{
    setup()->createProject(QStringLiteral("Haus 7"), QString());
    QVERIFY(setup()->save(path(QStringLiteral("site.pro"))));
    QTRY_COMPARE(m_ui->window()->title(), QStringLiteral("TaveloConf 1.2.2 - site.pro"));
}

void TestFileActions::failedQuickSaveSaysWhyAndOffersAnotherPlace()
{
    // The project's folder has gone since it was opened.
    QVERIFY(QDir().mkdir(path(QStringLiteral("gone"))));
    setup()->createProject(QStringLiteral("Haus 7"), QString());
    const QString lost = path(QStringLiteral("gone/site.pro"));
    QVERIFY(setup()->save(lost));
    QVERIFY(QDir(path(QStringLiteral("gone"))).removeRecursively());
    setup()->createProject(QStringLiteral("Haus 8"), QString());

    m_ui->key(Qt::Key_S, Qt::ControlModifier);
    QTRY_VERIFY(reportShown());
    QCOMPARE(reportTitle(), QStringLiteral("Project Not Saved"));
    QVERIFY2(reportText().contains(lost), qPrintable(reportText()));
    QVERIFY(reportText().contains(QStringLiteral("The folder does not exist.")));
    QCOMPARE(setup()->saveLocation(), lost);
    QTRY_COMPARE(m_ui->window()->title(), QStringLiteral("TaveloConf 1.2.2 - *site.pro"));
    expectLogged(QStringLiteral("cannot write \"%1\"").arg(lost));

    // Another place, from the message itself.
    m_ui->click(m_ui->item(QStringLiteral("fileReportActionButton")));
    choose(QStringLiteral("projectSaveDialog"), path(QStringLiteral("elsewhere.pro")));
    QVERIFY(!reportShown());
    QCOMPARE(setup()->saveLocation(), path(QStringLiteral("elsewhere.pro")));
    QTRY_COMPARE(m_ui->window()->title(), QStringLiteral("TaveloConf 1.2.2 - elsewhere.pro"));
    QVERIFY(readAll(path(QStringLiteral("elsewhere.pro"))).contains("Haus 8"));
}

void TestFileActions::failedSaveAsKeepsTitleAndSaveLocation()
{
    saveAChannel();
    m_ui->clickMenuItem(QStringLiteral("fileMenuButton"), QStringLiteral("saveProjectAsItem"));
    choose(QStringLiteral("projectSaveDialog"), path(QStringLiteral("no/such/folder/copy.pro")));
    QTRY_VERIFY(reportShown());
    QVERIFY(reportText().contains(path(QStringLiteral("no/such/folder/copy.pro"))));
    QCOMPARE(setup()->saveLocation(), path(QStringLiteral("site.pro")));
    QCOMPARE(m_ui->window()->title(), QStringLiteral("TaveloConf 1.2.2 - site.pro"));
    closeReport();
    expectLogged(QStringLiteral("cannot write"));
}

void TestFileActions::failedSaveBeforeLeavingLeavesNothing_data()
{
    QTest::addColumn<QString>("action"); // a shortcut or a menu item
    QTest::newRow("Save and Exit") << "exit";
    QTest::newRow("Save and Proceed to a new project") << "newProjectItem";
    QTest::newRow("Save and Proceed to open a project") << "openProjectItem";
}

void TestFileActions::failedSaveBeforeLeavingLeavesNothing()
{
    QFETCH(QString, action);
    setup()->createProject(QStringLiteral("Haus 7"), QString());
    setup()->setSaveLocation(path(QStringLiteral("gone/site.pro")));
    if (action == "exit")
        m_ui->key(Qt::Key_Q, Qt::ControlModifier);
    else
        m_ui->clickMenuItem(QStringLiteral("fileMenuButton"), action);
    QTRY_VERIFY(m_ui->property(QStringLiteral("saveWarningDialog"), "opened").toBool());
    m_ui->click(m_ui->item(QStringLiteral("saveWarningSaveButton")));

    QTRY_VERIFY(reportShown());
    QVERIFY(reportText().contains(path(QStringLiteral("gone/site.pro"))));
    m_ui->settle(500);
    QVERIFY(m_ui->window()->isVisible());
    QVERIFY(!m_ui->windowProperty("doExit").toBool());
    QCOMPARE(setup()->projectsCount(), 1);
    QCOMPARE(setup()->saveLocation(), path(QStringLiteral("gone/site.pro")));
    QVERIFY(!m_ui->property(QStringLiteral("projectOpenDialog"), "visible").toBool());
    closeReport();
    expectLogged(QStringLiteral("cannot write"));
}

void TestFileActions::truncatedProjectIsNeverWritten()
{
    saveAChannel();
    // A project with keys, cut short.
    const QByteArray truncated = "{\"name\": \"site\", \"keystore\": {\"idKeys\": {\"305419896\": \"" + kKey.left(20);
    write(path(QStringLiteral("damaged.pro")), truncated);

    m_ui->clickMenuItem(QStringLiteral("fileMenuButton"), QStringLiteral("openProjectItem"));
    choose(QStringLiteral("projectOpenDialog"), path(QStringLiteral("damaged.pro")));
    QTRY_VERIFY(reportShown());
    QCOMPARE(reportTitle(), QStringLiteral("Project Not Opened"));
    QVERIFY(reportText().contains(path(QStringLiteral("damaged.pro"))));
    QVERIFY(reportText().contains(QStringLiteral("The file is damaged")));
    closeReport();
    expectLogged(QStringLiteral("invalid JSON in"));
    QCOMPARE(setup()->projectsCount(), 1);
    QCOMPARE(setup()->saveLocation(), path(QStringLiteral("site.pro")));

    // What comes next is saved where the open project came from.
    m_ui->clickMenuItem(QStringLiteral("fileMenuButton"), QStringLiteral("newChannelItem"));
    QTRY_VERIFY(m_ui->property(QStringLiteral("titleDescriptionDialog"), "opened").toBool());
    m_ui->type(QStringLiteral("Neu"));
    m_ui->key(Qt::Key_Return);
    QCOMPARE(setup()->projectsCount(), 2);
    m_ui->key(Qt::Key_S, Qt::ControlModifier);
    QVERIFY(!reportShown());
    QVERIFY(readAll(path(QStringLiteral("site.pro"))).contains("Neu"));
    QCOMPARE(readAll(path(QStringLiteral("damaged.pro"))), truncated);
}

void TestFileActions::damagedLastProjectStartsANewOne()
{
    m_ui.reset();
    write(path(QStringLiteral("last.pro")), "{\"name\": \"last\", \"projects\": [");
    BackendService::instance()->applicationSettings()->setLastProject(path(QStringLiteral("last.pro")));
    BackendService::instance()->reopenLastProject();
    BackendService::instance()->applicationSettings()->setLastProject(QString());
    expectLogged(QStringLiteral("starting with a new project"));
    m_ui.reset(new UiSession());

    QTRY_VERIFY(reportShown());
    QVERIFY(reportText().startsWith(QStringLiteral("The project of the last session could not be opened:\n")
                                    + path(QStringLiteral("last.pro"))));
    QCOMPARE(m_ui->window()->title(), QStringLiteral("TaveloConf 1.2.2 - New Project"));
    QCOMPARE(setup()->saveLocation(), QString());
    closeReport();
    // Said once: the next window comes up without it.
    m_ui.reset();
    m_ui.reset(new UiSession());
    m_ui->settle(200);
    QVERIFY(!reportShown());
}

void TestFileActions::titleMarksUnsavedChangesAndExitAsksOnlyThen()
{
    saveAChannel();
    // Renamed on its card, as the user does it.
    QQuickItem* name = nullptr;
    QTRY_VERIFY(name = m_ui->item(QStringLiteral("channelName")));
    m_ui->doubleClick(name);
    m_ui->key(Qt::Key_A, Qt::ControlModifier);
    m_ui->type(QStringLiteral("Neubau"));
    m_ui->key(Qt::Key_Return);
    QTRY_COMPARE(m_ui->window()->title(), QStringLiteral("TaveloConf 1.2.2 - *site.pro"));

    m_ui->key(Qt::Key_S, Qt::ControlModifier);
    QTRY_COMPARE(m_ui->window()->title(), QStringLiteral("TaveloConf 1.2.2 - site.pro"));
    QVERIFY(!reportShown());
    QCOMPARE(m_ui->property(QStringLiteral("toastText"), "text").toString(),
             QStringLiteral("Project saved to ") + path(QStringLiteral("site.pro")));

    // Saved: exit goes without a question.
    m_ui->click(m_ui->item(QStringLiteral("exitButton")));
    QTRY_VERIFY(!m_ui->window()->isVisible());
    QVERIFY(!m_ui->property(QStringLiteral("saveWarningDialog"), "visible").toBool());
}

void TestFileActions::keyImportSummary_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("English") << "en"
                             << QStringList{"2 keys added", "0 keys replaced", "0 keys unchanged", "3 lines skipped:",
                                            "Line 1: a heading line",
                                            "Line 4: id 5203002 has 7 digits: a spreadsheet may have dropped a leading zero",
                                            "Line 6: a key stands where the manufacturer code or the identification number belongs"};
    QTest::newRow("German") << "de"
                            << QStringList{"2 Schlüssel hinzugefügt", "3 Zeilen übersprungen:", "Zeile 1: eine Überschriftenzeile",
                                           "Zeile 4: ID 5203002 hat 7 Ziffern: Eine Tabellenkalkulation hat vielleicht "
                                           "eine führende Null entfernt"};
}

void TestFileActions::keyImportSummary()
{
    QFETCH(QString, language);
    QFETCH(QStringList, shown);
    BackendService::instance()->applicationSettings()->setLanguage(language);
    const QString keys = path(QStringLiteral("keys.csv"));
    write(keys, "Manufacturer;ID;Key\n"
                "ABC;12345678;" + kKey + "\n"
                "\n"
                "ABC;5203002;" + kKey + "\n"
                "87654321;" + kKey + "\n"
                + kKey + ";87654321\n");
    m_ui->clickMenuItem(QStringLiteral("fileMenuButton"), QStringLiteral("openKeyFileItem"));
    QCOMPARE(m_ui->property(QStringLiteral("keyFileDialog"), "nameFilters").toStringList().first(),
             language == "de" ? QStringLiteral("Schlüssel-Dateien (*.csv)") : QStringLiteral("Key files (*.csv)"));
    choose(QStringLiteral("keyFileDialog"), keys);
    QTRY_VERIFY(reportShown());
    const QString text = reportText();
    QVERIFY(text.contains(keys));
    for (const QString& line : shown)
        QVERIFY2(text.contains(line), qPrintable(line + QStringLiteral(" in:\n") + text));
    QVERIFY2(!text.contains(QString::fromLatin1(kKey.left(16)), Qt::CaseInsensitive), qPrintable(text));
    QCOMPARE(setup()->keyStore().deviceKeys().size(), size_t(1));
    closeReport();
}

void TestFileActions::csvExportQuotesAndDisarms_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "Flat 3" << "Flat 3";
    QTest::newRow("separator") << "Flat 3; left" << "\"Flat 3; left\"";
    QTest::newRow("quote") << "Flat \"3\"" << "\"Flat \"\"3\"\"\"";
    QTest::newRow("line break") << "Flat 3\nleft" << "\"Flat 3\nleft\"";
    QTest::newRow("formula") << "=HYPERLINK(\"http://x.example\",\"Flat 3\")"
                             << "\"'=HYPERLINK(\"\"http://x.example\"\",\"\"Flat 3\"\")\"";
    QTest::newRow("formula with a separator") << "=1;2" << "\"'=1;2\"";
    QTest::newRow("plus") << "+49 30 1234" << "'+49 30 1234";
    QTest::newRow("minus") << "-2+3" << "'-2+3";
    QTest::newRow("at") << "@SUM(1)" << "'@SUM(1)";
}

void TestFileActions::exportDeviceList(const QString& meterName, const QString& file)
{
    setup()->createProject(QStringLiteral("Haus 7"), QString());
    ProjectData* channel = setup()->projects().at(0);
    channel->mbus()->findOrCreateGateway(0x3601455831400101ull)->createMeter(0x0701044312345678ull)->setName(meterName);
    m_ui->call("openChannel", {QVariant::fromValue<QObject*>(channel)});
    m_ui->settle(500);
    m_ui->clickMenuItem(QStringLiteral("fileMenuButton"), QStringLiteral("exportCsvItem"));
    choose(QStringLiteral("csvSaveDialog"), file);
    QTRY_VERIFY(reportShown());
}

void TestFileActions::csvExportQuotesAndDisarms()
{
    QFETCH(QString, name);
    QFETCH(QString, field);
    const QString csv = path(QStringLiteral("devices.csv"));
    exportDeviceList(name, csv);
    QCOMPARE(reportTitle(), QStringLiteral("Device List Exported"));
    QVERIFY(reportText().contains(csv));
    // The meter's row ends with its name and an empty primary address.
    const QString text = QString::fromUtf8(readAll(csv));
    QVERIFY2(text.endsWith(QStringLiteral(";false;false;") + field + QStringLiteral(";\n")), qPrintable(text));
    closeReport();
}

void TestFileActions::failedExportSaysWhy()
{
    const QString csv = path(QStringLiteral("gone/devices.csv"));
    exportDeviceList(QStringLiteral("Flat 3"), csv);
    QCOMPARE(reportTitle(), QStringLiteral("The device list could not be written"));
    QVERIFY(reportText().contains(csv));
    QVERIFY(reportText().contains(QStringLiteral("The folder does not exist.")));
    QVERIFY(!m_ui->item(QStringLiteral("fileReportActionButton"))->isVisible());
    closeReport();
}

void TestFileActions::manualWithoutViewerNamesItsPath()
{
    // An opener that finds no viewer for PDF files, as xdg-open says it.
    QTemporaryDir bin;
    QFile opener(bin.filePath(QStringLiteral("xdg-open")));
    QVERIFY(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\nexit 3\n");
    opener.close();
    QVERIFY(opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + oldPath);
    m_ui->clickMenuItem(QStringLiteral("helpMenuButton"), QStringLiteral("openManualItem"));
    qputenv("PATH", oldPath);

    QTRY_VERIFY(reportShown());
    QCOMPARE(reportTitle(), QStringLiteral("Could Not Open"));
    QVERIFY(reportText().contains(QCoreApplication::applicationDirPath() + QStringLiteral("/Manual.pdf")));
    QVERIFY(reportText().contains(QStringLiteral("No program to open it was found.")));
    closeReport();
    expectLogged(QStringLiteral("xdg-open failed"));
}

void TestFileActions::reportsArrivingTogetherAreAllShown()
{
    m_ui->call("showFileReport", {QStringLiteral("first"), QStringLiteral("one"), QString(), QVariant()});
    m_ui->call("showFileReport", {QStringLiteral("second"), QStringLiteral("two"), QString(), QVariant()});
    QTRY_VERIFY(reportShown());
    QCOMPARE(reportTitle(), QStringLiteral("first"));
    m_ui->click(m_ui->item(QStringLiteral("fileReportCloseButton")));
    QTRY_COMPARE(reportTitle(), QStringLiteral("second"));
    QTRY_VERIFY(reportShown());
    QCOMPARE(reportText(), QStringLiteral("two"));
    closeReport();
}

QTEST_MAIN(TestFileActions)
#include "tst_fileactions.moc"
