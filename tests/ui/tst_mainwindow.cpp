/*
 * Runs the real QML main window in a UiSession, drives it with clicks and keys, and compares what
 * its items show, looked up by object name, with literal texts, settings values and the settings
 * file on disk. Each test function and each data row gets a fresh session from init(), but the
 * settings, preferences and setup reached through BackendService::instance() are shared by them
 * all. So cleanup() resets the language, theme and save location, and a test that changes anything
 * else has to put it back itself. Warnings are collected during a run, and cleanup() fails the
 * test if any are left, so a test that provokes one must take it first.
 */
#include "UiTestSupport.h"

#include "app/BackendService.h"
#include "app/TaveloApplicationSettings.h"
#include "app/UserPreferences.h"
#include "project/SetupData.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QtTest>

// The main window as the user meets it: menus, language, themes, dialogs, toasts and closing.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() once, and init() and cleanup() around every test function, or
    // around every row if the function has a _data slot.
    void initTestCase();
    void init();
    void cleanup();

    // The slots run in the order declared here. A slot ending in _data is not a test itself: it
    // fills the table for the slot of the same name.
    void startsOnTheLandingPageWithTheLogHidden();
    void switchingLanguageChangesEveryTextAndTheTitle();
    void terminalThemeTurnsTheWindowBlackAndIsStored();
    void unknownThemeIndexFallsBackToDefault();
    void missingTranslationKeyShowsQuestionMarks_data();
    void missingTranslationKeyShowsQuestionMarks();
    void toastReplacesTheShownText();
    void backendDialogShowsTranslatedTexts();
    void closingWithoutChannelsExitsAtOnce();
    void saveProjectWithoutFileOpensTheSaveDialog();
    void toggleLogShowsAndHidesThePanel();
    void cardOfARemovedChannelOpensNothing();
    void logPanelFollowsTheNewestLine();
    void logPanelShowsDebugLinesWithDetailsAndCopiesThem();
    void settingsDialogRefusesOutOfRangeAndSavesAtOnce();
    void recentProjectsListTheLastOnesAndGreyMissingFiles();
    void helpDialogsShowTheirContent();
    void openManualOpensTheManualOfTheLanguage_data();
    void openManualOpensTheManualOfTheLanguage();
    void fileUrlsBecomeLocalPaths_data();
    void fileUrlsBecomeLocalPaths();
    void statusSymbolsOfTheTree_data();
    void statusSymbolsOfTheTree();

private:
    static QJsonObject writtenSettings();
    // Owns the window under test. It is empty between cleanup() and the next init(), so no test
    // can reach the window of the one before.
    std::unique_ptr<UiSession> m_ui;
};

void TestMainWindow::initTestCase()
{
    UiSession::initProcess();
}

void TestMainWindow::init()
{
    m_ui.reset(new UiSession());
    // A failed check here makes Qt Test skip the test function, so the tests can use window()
    // without checking it for null.
    QVERIFY(m_ui->window());
}

void TestMainWindow::cleanup()
{
    // The window goes first: the resets below then change no live window, and warnings printed
    // while it is torn down are still in the list checked at the end.
    m_ui.reset();
    TaveloApplicationSettings* settings = BackendService::instance()->applicationSettings();
    settings->setLanguage(QString());
    settings->setTheme(0);
    BackendService::instance()->setup()->setSaveLocation(QString());
    // Taking the list also empties it, so one test's warnings are not charged to the next.
    const QStringList warnings = UiSession::takeWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

QJsonObject TestMainWindow::writtenSettings()
{
    // Reads the file anew on every call, so the tests see what really reached the disk and not
    // what the settings object holds in memory.
    QFile file(UiSession::settingsFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Content that is not valid JSON gives an empty object, as an unreadable file does. A test
    // then fails on its comparison, since value() yields an empty string or 0.
    return QJsonDocument::fromJson(file.readAll()).object();
}

void TestMainWindow::startsOnTheLandingPageWithTheLogHidden()
{
    QCOMPARE(m_ui->window()->width(), 1024);
    QCOMPARE(m_ui->window()->height(), 768);
    QCOMPARE(m_ui->window()->title(), QStringLiteral("TaveloConf 1.2.2 - New Project"));
    QCOMPARE(m_ui->property(QStringLiteral("landingHeading"), "text").toString(), QStringLiteral("Channels"));
    // isVisible() is the effective state: an item inside a hidden parent counts as hidden even if
    // its own flag is set.
    QVERIFY(m_ui->item(QStringLiteral("noChannelText"))->isVisible());
    QVERIFY(m_ui->item(QStringLiteral("exitButton"))->isVisible());
    QVERIFY(!m_ui->item(QStringLiteral("backButton"))->isVisible());
    QVERIFY(!m_ui->item(QStringLiteral("nextButton"))->isVisible());
    QVERIFY(!m_ui->item(QStringLiteral("logPanel"))->isVisible());
    // The export item belongs to an open bus only.
    QVERIFY(!m_ui->find(QStringLiteral("exportCsvItem"))->property("visible").toBool());
}

void TestMainWindow::switchingLanguageChangesEveryTextAndTheTitle()
{
    // Both tables, to map every English text on screen to its German counterpart.
    QQmlComponent englishTable(m_ui->engine(), QUrl(QStringLiteral("qrc:/language/English.qml")));
    // The tables are created apart from the window, so the expected German texts come from the
    // same source the window uses and need not be repeated here.
    QQmlComponent germanTable(m_ui->engine(), QUrl(QStringLiteral("qrc:/language/German.qml")));
    std::unique_ptr<QObject> english(englishTable.create());
    std::unique_ptr<QObject> german(germanTable.create());
    QVERIFY(english && german);

    // The About dialog is open for both snapshots, so its texts are compared as well as those of
    // the landing page.
    m_ui->clickMenuItem(QStringLiteral("helpMenuButton"), QStringLiteral("aboutItem"));
    const QStringList before = m_ui->visibleTexts();

    // The dialog has to be closed before the menu behind it can be clicked.
    m_ui->key(Qt::Key_Escape);
    m_ui->clickMenuItem(QStringLiteral("languageMenuButton"), QStringLiteral("germanItem"));
    QCOMPARE(m_ui->window()->title(), QStringLiteral("TaveloConf 1.2.2 - Neues Projekt"));
    m_ui->clickMenuItem(QStringLiteral("helpMenuButton"), QStringLiteral("aboutItem"));
    const QStringList after = m_ui->visibleTexts();

    // Every text that is an English table text now shows the German text of the same key.
    const QMetaObject* meta = english->metaObject();
    // Counts the texts that were really compared; see the minimum after the loop.
    int translated = 0;
    for (const QString& text : before) {
        // Several keys may share one English text, and the screen does not tell which was used.
        // All of them are collected, and the German text of any one is enough.
        QStringList keys;
        // Starting at propertyOffset() leaves out inherited properties such as objectName, which
        // are no translations.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            if (meta->property(i).read(english.get()).toString() == text)
                keys.append(QString::fromLatin1(meta->property(i).name()));
        }
        // Texts that come from no table, such as paths or version numbers, have no counterpart to
        // look for.
        if (keys.isEmpty())
            continue;
        bool found = false;
        // The German table is a type of its own, so the lookup goes by property name; a property
        // index is valid for the English type alone.
        for (const QString& key : keys)
            found = found || after.contains(german->property(key.toLatin1()).toString());
        QVERIFY2(found, qPrintable(QStringLiteral("no German text for \"%1\" (%2)").arg(text, keys.join(','))));
        ++translated;
    }
    // Without a minimum the test would also pass if every text had been skipped, for example
    // because the dialog had not opened.
    QVERIFY(translated >= 8);
    QVERIFY(after.contains(QStringLiteral("Sprache \u8BED")));
    QVERIFY(after.contains(QStringLiteral("Kanäle")));
    // The loop proves that German texts appeared, not that English ones went away; this checks the
    // latter for the heading.
    QVERIFY(!after.contains(QStringLiteral("Channels")));

    QCOMPARE(writtenSettings().value(QStringLiteral("language")).toString(), QStringLiteral("de"));
}

void TestMainWindow::terminalThemeTurnsTheWindowBlackAndIsStored()
{
    m_ui->clickMenuItem(QStringLiteral("helpMenuButton"), QStringLiteral("themeItem"));
    // A popup is "opened" once its enter transition has ended. Waiting for that keeps the click
    // from landing on a dialog still in motion.
    QTRY_VERIFY(m_ui->property(QStringLiteral("themeDialog"), "opened").toBool());
    m_ui->click(m_ui->item(QStringLiteral("themeRadioTerminal")));
    m_ui->click(m_ui->item(QStringLiteral("themeCloseButton")));
    // "visible" turns false at the end of the exit transition, so this waits for the dialog to be
    // gone.
    QTRY_VERIFY(!m_ui->property(QStringLiteral("themeDialog"), "visible").toBool());

    QCOMPARE(m_ui->evaluate(QStringLiteral("theme.name")).toString(), QStringLiteral("Terminal"));
    QCOMPARE(m_ui->property(QStringLiteral("landingHeading"), "color").value<QColor>(), QColor(Qt::white));
    QCOMPARE(m_ui->evaluate(QStringLiteral("background.color")).value<QColor>(), QColor(Qt::black));
    // The file holds the index of the theme, here 2, not its name.
    QCOMPARE(writtenSettings().value(QStringLiteral("theme")).toInt(), 2);

    // The next start comes up in the stored theme.
    m_ui.reset();
    // The old session is released in a step of its own, because reset(new UiSession()) alone would
    // build the second session before destroying the first.
    m_ui.reset(new UiSession());
    QCOMPARE(m_ui->evaluate(QStringLiteral("theme.name")).toString(), QStringLiteral("Terminal"));
    // String() turns the QML url into plain text, so it can be compared with a string.
    QCOMPARE(m_ui->evaluate(QStringLiteral("String(theme.background.image)")).toString(),
             QStringLiteral("qrc:/images/bg_circuit_board_black.svg"));
}

void TestMainWindow::unknownThemeIndexFallsBackToDefault()
{
    // The index is set directly on the settings, as the theme dialog is not the way to an unknown
    // one.
    BackendService::instance()->applicationSettings()->setTheme(7);
    QCOMPARE(m_ui->evaluate(QStringLiteral("theme.name")).toString(), QStringLiteral("Default"));
    // Taking the expected warning here keeps cleanup() from failing the test. Exactly one is
    // wanted, so a warning repeated for every binding would be noticed.
    const QStringList warnings = UiSession::takeWarnings();
    QCOMPARE(warnings.size(), 1);
    QVERIFY(warnings.first().contains(QLatin1String("unknown theme 7")));
}

void TestMainWindow::missingTranslationKeyShowsQuestionMarks_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("shown");
    QTest::newRow("unknown key") << "en" << "noSuchKey" << "???";
    QTest::newRow("German table lacks the folder name") << "de" << "writableLocationFolder" << "???";
    // The same key as in the row above, now found. Together the two rows show that a key missing
    // in German is not filled in from the English table.
    QTest::newRow("English folder name") << "en" << "writableLocationFolder" << "TaveloConf";
    QTest::newRow("backend key") << "de" << "autoConfigErrorGateways"
                                 << "Fehler beim Einholen der Empfängerdaten, breche Autokonfiguration ab.";
}

void TestMainWindow::missingTranslationKeyShowsQuestionMarks()
{
    QFETCH(QString, language);
    QFETCH(QString, key);
    QFETCH(QString, shown);
    BackendService::instance()->applicationSettings()->setLanguage(language);
    // Emitted from outside, as the backend would do it: the signal carries a key, and the window
    // turns it into text in the current language.
    emit BackendService::instance()->toast(key);
    m_ui->settle();
    QCOMPARE(m_ui->property(QStringLiteral("toastText"), "text").toString(), shown);
    QVERIFY(m_ui->property(QStringLiteral("toast"), "visible").toBool());
}

void TestMainWindow::toastReplacesTheShownText()
{
    m_ui->call("toast", {QStringLiteral("whitelistMaximumReachedHeadline")});
    // The first toast must have faded in completely, otherwise the opacity check at the end could
    // not tell a replaced text from a fade still running.
    QTRY_COMPARE(m_ui->property(QStringLiteral("toast"), "opacity").toReal(), 1.0);
    m_ui->call("toast", {QStringLiteral("errorRemovingDeviceWhileNotIdle")});
    m_ui->settle();
    QCOMPARE(m_ui->property(QStringLiteral("toastText"), "text").toString(),
             QStringLiteral("Cannot remove device while M-Bus is not idle"));
    // Opacity is still full just after the second call, so the text was swapped in place. A toast
    // that started over would be fading in from a lower value.
    QVERIFY(m_ui->property(QStringLiteral("toast"), "opacity").toReal() > 0.99);
}

void TestMainWindow::backendDialogShowsTranslatedTexts()
{
    // Both arguments are translation keys, the first for the title and the second for the
    // description.
    emit BackendService::instance()->dialog(QStringLiteral("whitelistMaximumReachedHeadline"),
                                            QStringLiteral("whitelistMaximumReachedBody"));
    m_ui->settle();
    QVERIFY(m_ui->property(QStringLiteral("resultDialog"), "visible").toBool());
    QCOMPARE(m_ui->property(QStringLiteral("resultDialog"), "title").toString(), QStringLiteral("Maximum Meters reached"));
    QCOMPARE(m_ui->property(QStringLiteral("resultDialog"), "description").toString(),
             QStringLiteral("The maximum amount of meters in the whitelist has been reached."));
    m_ui->click(m_ui->item(QStringLiteral("resultCloseButton")));
    QTRY_VERIFY(!m_ui->property(QStringLiteral("resultDialog"), "visible").toBool());
}

void TestMainWindow::closingWithoutChannelsExitsAtOnce()
{
    QSignalSpy lastWindowClosed(qApp, &QGuiApplication::lastWindowClosed);
    m_ui->click(m_ui->item(QStringLiteral("exitButton")));
    // The window has to disappear without any further input; a question to the user would keep it
    // open and let this time out.
    QTRY_VERIFY(!m_ui->window()->isVisible());
    QVERIFY(!m_ui->property(QStringLiteral("saveWarningDialog"), "visible").toBool());
    QCOMPARE(m_ui->windowProperty("doExit").toBool(), true);
}

void TestMainWindow::saveProjectWithoutFileOpensTheSaveDialog()
{
    // The precondition of the test: with a save location set, Ctrl+S would have a file to write
    // to. cleanup() clears the location after every test.
    QVERIFY(BackendService::instance()->setup()->saveLocation().isEmpty());
    m_ui->key(Qt::Key_S, Qt::ControlModifier);
    QTRY_VERIFY(m_ui->property(QStringLiteral("projectSaveDialog"), "visible").toBool());
    // Closed through its own method, so the test does not depend on the buttons inside the file
    // dialog.
    QMetaObject::invokeMethod(m_ui->find(QStringLiteral("projectSaveDialog")), "close");
    QTRY_VERIFY(!m_ui->property(QStringLiteral("projectSaveDialog"), "visible").toBool());
}

void TestMainWindow::toggleLogShowsAndHidesThePanel()
{
    QQuickItem* panel = m_ui->item(QStringLiteral("logPanel"));
    m_ui->key(Qt::Key_L, Qt::ControlModifier);
    QVERIFY(panel->isVisible());
    qInfo() << "a line for the log panel";
    // Waits for the line, as it need not reach the panel within the qInfo() call. Exactly one
    // match also rules out a line shown twice.
    QTRY_VERIFY(m_ui->visibleTexts().filter(QStringLiteral("a line for the log panel")).size() == 1);
    // Shown by shortcut and hidden by menu, which proves that both act on the same state.
    m_ui->clickMenuItem(QStringLiteral("helpMenuButton"), QStringLiteral("toggleLogItem"));
    QVERIFY(!panel->isVisible());
}

void TestMainWindow::cardOfARemovedChannelOpensNothing()
{
    // The monkey (seed 16) pressed Open on a card whose channel had just been removed:
    // "TypeError: Cannot read property 'mbus' of null".
    BackendService::instance()->setup()->createProject(QStringLiteral("Haus 7"), QString());
    // The card is created by the view in response to the new channel, so it may not exist right
    // after createProject().
    QTRY_VERIFY(m_ui->item(QStringLiteral("channelCard0")));
    QQuickItem* card = m_ui->item(QStringLiteral("channelCard0"));
    // Clearing the property recreates the moment after the removal, when the card is still there
    // but its channel is not, without depending on timing.
    card->setProperty("project", QVariant::fromValue<QObject*>(nullptr));
    // The clicks have no check of their own for a TypeError: QML prints one as a warning, and
    // cleanup() fails on any warning left.
    m_ui->click(UiSession::itemIn(card, QStringLiteral("channelOpenButton")));
    m_ui->click(UiSession::itemIn(card, QStringLiteral("channelRemoveButton")));
    QCOMPARE(m_ui->evaluate(QStringLiteral("pages.currentItem.pageName")).toString(), QStringLiteral("landing"));
    QVERIFY(!m_ui->property(QStringLiteral("warningDialog"), "visible").toBool());
    // The setup is shared between tests; without this the channel would still be there for the
    // next one.
    BackendService::instance()->setup()->clear();
}

void TestMainWindow::logPanelFollowsTheNewestLine()
{
    QQuickItem* panel = m_ui->item(QStringLiteral("logPanel"));
    auto* view = qobject_cast<QQuickItem*>(m_ui->find(QStringLiteral("logView")));
    QVERIFY(view);
    // atYEnd is true when the view is scrolled to its lower end, where the newest line stands.
    auto atEnd = [view] { return view->property("atYEnd").toBool(); };
    auto newestShown = [this](int n) {
        return m_ui->visibleTexts().filter(QStringLiteral("panel line %1").arg(n)).size() == 1;
    };
    // Lines that arrive while the panel is hidden are there, newest in view, when it opens.
    for (int i = 1; i <= 120; ++i)
        qInfo() << "panel line" << i;
    m_ui->key(Qt::Key_L, Qt::ControlModifier);
    QVERIFY(panel->isVisible());
    QTRY_VERIFY(newestShown(120));
    QVERIFY(atEnd());

    // The same again with the panel open, where the view has to move along with each arriving
    // line.
    for (int i = 121; i <= 140; ++i)
        qInfo() << "panel line" << i;
    QTRY_VERIFY(newestShown(140));
    QTRY_VERIFY(atEnd());

    // Scrolled up by the user with the mouse wheel, the view stays put while lines arrive.
    const QPointF centre = view->mapToScene(QPointF(view->width() / 2, view->height() / 2));
    // Ten notches upwards. An angle delta of 120 is one notch of a usual wheel, and a positive
    // value scrolls towards older lines; the pixel delta stays null, so the angle counts.
    for (int step = 0; step < 10; ++step) {
        QWheelEvent wheel(centre, m_ui->window()->mapToGlobal(centre.toPoint()), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(m_ui->window(), &wheel);
    }
    QTRY_VERIFY(!atEnd());
    // The view may still glide after the last wheel event. A position read before it rests would
    // differ later even if no line had moved it.
    QTRY_VERIFY(!view->property("moving").toBool());
    const qreal scrolledTo = view->property("contentY").toReal();
    for (int i = 141; i <= 150; ++i)
        qInfo() << "panel line" << i;
    // A fixed wait, because the point is that nothing happens: a QTRY check would succeed at once,
    // before a wrongly following view had the time to jump.
    m_ui->settle(200);
    QVERIFY(!atEnd());
    // indexAt() expects content coordinates, hence contentY is added. The point lies two pixels
    // above the lower edge, and the result is -1 if no row is there.
    const int lowestShownRow = UiSession::evaluateOn(view, QStringLiteral("indexAt(1, contentY + height - 2)")).toInt();
    QVERIFY(lowestShownRow >= 0);
    // At least five newer rows must lie below the view. With 150 rows the lowest one shown may
    // have index 144 at most, while the last has 149.
    QVERIFY(lowestShownRow < view->property("count").toInt() - 5);
    // The position may shift a little as rows are added, but by less than one view height.
    QVERIFY(qAbs(view->property("contentY").toReal() - scrolledTo) < view->height());

    // Hiding and showing the panel again brings the newest line back.
    m_ui->key(Qt::Key_L, Qt::ControlModifier);
    QVERIFY(!panel->isVisible());
    m_ui->key(Qt::Key_L, Qt::ControlModifier);
    QTRY_VERIFY(newestShown(150));
    QTRY_VERIFY(atEnd());
    m_ui->key(Qt::Key_L, Qt::ControlModifier);
}

void TestMainWindow::logPanelShowsDebugLinesWithDetailsAndCopiesThem()
{
    // The debug line is logged before the user line. Once the user line shows up, the absence of
    // the debug line is therefore a decision of the panel and not a delay.
    qDebug() << "developer detail 4711";
    qInfo() << "user line 4712";
    m_ui->key(Qt::Key_L, Qt::ControlModifier);
    QTRY_VERIFY(!m_ui->visibleTexts().filter(QStringLiteral("user line 4712")).isEmpty());
    QVERIFY(m_ui->visibleTexts().filter(QStringLiteral("developer detail 4711")).isEmpty());

    // The switch also brings in lines logged before it was turned on, so the panel must have kept
    // them while they were hidden.
    m_ui->click(m_ui->item(QStringLiteral("logDetailsSwitch")));
    QTRY_VERIFY(!m_ui->visibleTexts().filter(QStringLiteral("developer detail 4711")).isEmpty());
    // Opened on the details, the view shows the newest line.
    QTRY_VERIFY(m_ui->find(QStringLiteral("logView"))->property("atYEnd").toBool());

    // The copy holds what is shown, one line each.
    m_ui->click(m_ui->item(QStringLiteral("logCopyButton")));
    // The number of pieces is compared with the number in the toast below, so the copied text must
    // not end in a line break: "a\nb\n" would split into three pieces, not two.
    const QStringList copied = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
    QVERIFY(copied.filter(QStringLiteral("developer detail 4711")).size() == 1);
    QVERIFY(copied.filter(QStringLiteral("user line 4712")).size() == 1);
    QTRY_COMPARE(m_ui->property(QStringLiteral("toast"), "text").toString(),
                 QStringLiteral("%1 log lines copied").arg(copied.size()));

    // With the details off again the copy must shrink too, which shows that it follows the switch
    // and not everything that was logged.
    m_ui->click(m_ui->item(QStringLiteral("logDetailsSwitch")));
    m_ui->click(m_ui->item(QStringLiteral("logCopyButton")));
    QVERIFY(!QGuiApplication::clipboard()->text().contains(QLatin1String("developer detail 4711")));
}

void TestMainWindow::settingsDialogRefusesOutOfRangeAndSavesAtOnce()
{
    TaveloApplicationSettings* settings = BackendService::instance()->applicationSettings();
    // Kept to restore the shared settings at the end, and to prove that a refused value changes
    // nothing.
    const int before = settings->readTimeout();
    m_ui->clickMenuItem(QStringLiteral("fileMenuButton"), QStringLiteral("settingsItem"));
    QTRY_VERIFY(m_ui->property(QStringLiteral("settingsDialog"), "opened").toBool());
    QQuickItem* field = m_ui->item(QStringLiteral("settingsField_readTimeout"));
    QQuickItem* hint = m_ui->item(QStringLiteral("settingsHint_readTimeout"));
    QVERIFY(field && hint);
    QCOMPARE(field->property("text").toString(), QString::number(before));

    // Below the link's minimum: refused, with the range, and nothing is written.
    const QJsonObject fileBefore = writtenSettings();
    m_ui->click(field);
    // Selects the old value so that typing replaces it; otherwise the digits would be added to
    // those already there.
    m_ui->key(Qt::Key_A, Qt::ControlModifier);
    // One below the lower limit of 300, so a limit that is off by one would be caught.
    m_ui->type(QStringLiteral("299"));
    m_ui->key(Qt::Key_Return);
    QVERIFY(hint->isVisible());
    QCOMPARE(hint->property("text").toString(), QStringLiteral("Allowed are 300 to 60000."));
    QCOMPARE(settings->readTimeout(), before);
    // Compares the whole file, so a write that touched another key would fail as well.
    QCOMPARE(writtenSettings(), fileBefore);

    // In range: taken and in the file at once, which keeps its eight keys.
    m_ui->key(Qt::Key_A, Qt::ControlModifier);
    // No new click is needed: the focus is still in the field after the refusal, which lets the
    // user correct the value straight away.
    m_ui->type(QStringLiteral("1500"));
    m_ui->key(Qt::Key_Return);
    QVERIFY(!hint->isVisible());
    QCOMPARE(settings->readTimeout(), 1500);
    QCOMPARE(writtenSettings().value(QStringLiteral("readTimeout")).toInt(), 1500);
    // Saving one value must not drop the others or add new keys.
    QCOMPARE(writtenSettings().size(), 8);
    // No temporary file is left beside it: the file was replaced as a whole.
    QCOMPARE(QDir(QFileInfo(UiSession::settingsFile()).path()).entryList({QStringLiteral("settings.json*")}, QDir::Files),
             QStringList({QStringLiteral("settings.json")}));

    // The baud rate new channels start with.
    QQuickItem* baud = m_ui->item(QStringLiteral("settingsBaudBox"));
    // Emits the box's signal as a choice from its list would, without opening the list. Index 2
    // stands for 9600 baud.
    QVERIFY(QMetaObject::invokeMethod(baud, "activated", Q_ARG(int, 2)));
    QCOMPARE(BackendService::instance()->preferences()->defaultBaud(), 9600);
    // cleanup() does not reset the baud rate or the timeout, so the test sets both for those that
    // follow.
    BackendService::instance()->preferences()->setDefaultBaud(2400);
    settings->setReadTimeout(before);
}

void TestMainWindow::recentProjectsListTheLastOnesAndGreyMissingFiles()
{
    const QString present = UiSession::home() + QStringLiteral("/recent-present.pro");
    const QString gone = UiSession::home() + QStringLiteral("/recent-gone.pro");
    // Saving writes the file and also puts its path at the head of the recent list, as checked
    // below.
    QVERIFY(BackendService::instance()->setup()->save(present));
    UserPreferences* preferences = BackendService::instance()->preferences();
    QCOMPARE(preferences->recentProjects().first(), present);
    // This path is never written to disk. Being added last it comes first, so it becomes
    // recentItem0 and the existing file moves on to recentItem1.
    preferences->addRecentProject(gone);

    m_ui->click(m_ui->item(QStringLiteral("fileMenuButton")));
    QTRY_VERIFY(m_ui->find(QStringLiteral("fileMenu"))->property("opened").toBool());
    // The submenu is opened by its method, which spares the test from hovering over the entry.
    QMetaObject::invokeMethod(m_ui->find(QStringLiteral("recentMenu")), "open");
    QObject* missing = m_ui->find(QStringLiteral("recentItem0"));
    QObject* there = m_ui->find(QStringLiteral("recentItem1"));
    QVERIFY(missing && there);
    QCOMPARE(missing->property("text").toString(), QStringLiteral("%1 (not found)").arg(gone));
    // The missing file stays in the list with a remark, but cannot be chosen.
    QVERIFY(!missing->property("enabled").toBool());
    QCOMPARE(there->property("text").toString(), present);
    QVERIFY(there->property("enabled").toBool());

    // Chosen, it is opened as Open Project opens one: nothing was changed, so nobody is asked.
    BackendService::instance()->setup()->setSaveLocation(QString());
    QMetaObject::invokeMethod(there, "triggered");
    // The location was emptied just before, so this path can only come from the project having
    // been opened.
    QTRY_COMPARE(BackendService::instance()->setup()->saveLocation(), present);
    // Opening moved the project from second place to the front, ahead of the missing file.
    QCOMPARE(preferences->recentProjects().first(), present);
}

void TestMainWindow::helpDialogsShowTheirContent()
{
    m_ui->clickMenuItem(QStringLiteral("helpMenuButton"), QStringLiteral("aboutItem"));
    QTRY_VERIFY(m_ui->property(QStringLiteral("aboutDialog"), "opened").toBool());
    QCOMPARE(m_ui->property(QStringLiteral("aboutFullName"), "text").toString(), QStringLiteral("TaveloConf 1.2.2"));
    // The dialog must show the very file that writtenSettings() reads, not merely a similar path.
    QCOMPARE(m_ui->property(QStringLiteral("aboutSettingsPath"), "text").toString(), UiSession::settingsFile());
    QCOMPARE(m_ui->property(QStringLiteral("aboutLogPath"), "text").toString(),
             BackendService::instance()->getLogLocation());
    // Long paths are cut in the middle on screen; the copy is whole.
    QCOMPARE(m_ui->property(QStringLiteral("aboutLogPath"), "elide").toInt(), int(Qt::ElideMiddle));
    // The clipboard gets the stored path, not the shortened text that is painted.
    m_ui->click(m_ui->item(QStringLiteral("aboutLogPathCopy")));
    QCOMPARE(QGuiApplication::clipboard()->text(), BackendService::instance()->getLogLocation());
    m_ui->click(m_ui->item(QStringLiteral("aboutCloseButton")));

    m_ui->clickMenuItem(QStringLiteral("helpMenuButton"), QStringLiteral("licenseItem"));
    QTRY_VERIFY(m_ui->property(QStringLiteral("licenseDialog"), "opened").toBool());
    // One typical phrase per tab, in tab order: the position in this list is the number in
    // licenseTab and licenseText, so a new tab needs its phrase at the same place.
    const QStringList expected = {QStringLiteral("All rights reserved"), QStringLiteral("GNU LESSER GENERAL PUBLIC LICENSE"),
                                  QStringLiteral("Raditex"), QStringLiteral("Permission is hereby granted")};
    for (int tab = 0; tab < expected.size(); ++tab) {
        m_ui->click(m_ui->item(QStringLiteral("licenseTab%1").arg(tab)));
        QVERIFY(m_ui->property(QStringLiteral("licenseText%1").arg(tab), "text").toString().contains(expected.at(tab)));
    }
    m_ui->click(m_ui->item(QStringLiteral("licenseCloseButton")));
    QTRY_VERIFY(!m_ui->property(QStringLiteral("licenseDialog"), "visible").toBool());
}

void TestMainWindow::openManualOpensTheManualOfTheLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("file");
    // Tells whether the log must hold a line about an unhandled language. It is checked both ways,
    // so a needless line fails the first two rows.
    QTest::addColumn<bool>("unhandled");
    QTest::newRow("English") << "en" << "Manual.pdf" << false;
    QTest::newRow("German") << "de" << "Handbuch.pdf" << false;
    // A fresh installation has no language yet and shows the English texts.
    QTest::newRow("no language chosen") << "" << "Manual.pdf" << true;
}

void TestMainWindow::openManualOpensTheManualOfTheLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, file);
    QFETCH(bool, unhandled);

    // A stand-in opener on PATH records what it was asked to open.
    QTemporaryDir bin;
    const QString record = bin.filePath(QStringLiteral("opened.txt"));
    // On Linux desktops xdg-open is the usual command for opening a document, looked up by name
    // through PATH.
    QFile opener(bin.filePath(QStringLiteral("xdg-open")));
    QVERIFY(opener.open(QIODevice::WriteOnly));
    // arg() replaces the %1 with the record path; %s and $1 are no place markers for it and reach
    // the shell unchanged. The script writes its first argument and a line break to the record.
    opener.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" > '%1'\n").arg(record).toUtf8());
    // Closing flushes the script to disk, and Linux refuses to execute a file that is still open
    // for writing.
    opener.close();
    QVERIFY(opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QByteArray oldPath = qgetenv("PATH");
    // Placed in front, the directory is searched before those of the system; the old value stays
    // behind it so that the shell tools are still found.
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + oldPath);

    BackendService::instance()->applicationSettings()->setLanguage(language);
    // Created after the language is set and before the click, so it records the log lines of
    // opening the manual and not those of the change.
    QSignalSpy logged(BackendService::instance(), &BackendService::newLogEntry);
    m_ui->clickMenuItem(QStringLiteral("helpMenuButton"), QStringLiteral("openManualItem"));
    // Restored before the first check that could leave the function early, so a failure does not
    // carry the changed PATH into later tests.
    qputenv("PATH", oldPath);

    // Gives an empty string until the script has written its record, which lets the check below
    // simply try again. trimmed() removes the line break added by printf.
    const auto opened = [&record] {
        QFile file(record);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    };
    // The opener runs as a separate process, hence the repeated check. The manual is expected
    // beside the program, passed as a plain path and not as a URL.
    QTRY_COMPARE(opened(), QCoreApplication::applicationDirPath() + QLatin1Char('/') + file);
    bool unhandledLogged = false;
    // The first argument of the signal is the text of the log line. Only its end is compared, so
    // whatever stands before it does not matter.
    for (const QList<QVariant>& line : logged)
        unhandledLogged = unhandledLogged || line.first().toString().endsWith(QLatin1String(" unhandled language"));
    QCOMPARE(unhandledLogged, unhandled);
}

void TestMainWindow::fileUrlsBecomeLocalPaths_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("path");
    // The third slash already belongs to the path. Cutting it off with the scheme would leave the
    // relative path home/anna/setup.pro.
    QTest::newRow("Linux path keeps its slash") << "file:///home/anna/setup.pro" << "/home/anna/setup.pro";
    // %C3%BC are the two UTF-8 bytes of one ü, so they must be decoded together. %23 is a # that
    // would start a fragment if it stood there unencoded.
    QTest::newRow("encoded characters") << "file:///home/anna/M%C3%BCller%20Haus%20%2325.pro"
                                        << QStringLiteral("/home/anna/Müller Haus #25.pro");
    // %25 becomes a single percent sign, and the result must not be decoded a second time.
    QTest::newRow("percent sign itself") << "file:///tmp/100%25.csv" << "/tmp/100%.csv";
    QTest::newRow("Windows drive keeps the slash before it") << "file:///C:/Users/anna/setup.pro"
                                                            << "/C:/Users/anna/setup.pro";
}

void TestMainWindow::fileUrlsBecomeLocalPaths()
{
    QFETCH(QString, url);
    QFETCH(QString, path);
    // The function lives in a JavaScript file, so a small QML object imports it and shows its
    // result as a property.
    QQmlComponent component(m_ui->engine());
    component.setData("import QtQuick 2.15\nimport \"qrc:/other/Tools.js\" as Tools\n"
                      "QtObject { property url url; readonly property string path: Tools.fileUrlToPath(url) }",
                      QUrl(QStringLiteral("qrc:/test.qml")));
    // The url is set while the object is being created, so the binding of path already sees it.
    std::unique_ptr<QObject> object(component.createWithInitialProperties({{QStringLiteral("url"), QUrl(url)}}));
    QVERIFY2(object, qPrintable(component.errorString()));
    QCOMPARE(object->property("path").toString(), path);
    // Discards whatever warnings this small component caused, so that cleanup() does not count
    // them.
    UiSession::takeWarnings();
}

void TestMainWindow::statusSymbolsOfTheTree_data()
{
    // Holds the name of the function to call, so that one table covers both symbol functions.
    QTest::addColumn<QString>("function");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("symbol");
    const QString check = QStringLiteral("\u2713");
    const QString cross = QStringLiteral("\u274C");
    const QString bolt = QStringLiteral("\u26A1");
    const QString key = QStringLiteral("\U0001F511");
    // Data states take the numbers 0 to 7 and key states 8 to 14. Renumbering them would silently
    // change the symbols, so each number is written out here.
    QTest::newRow("data unknown") << "dataStatusSymbol" << 0 << "?";
    QTest::newRow("data retrieved") << "dataStatusSymbol" << 1 << check;
    QTest::newRow("decryption error") << "dataStatusSymbol" << 2 << key + bolt;
    QTest::newRow("receive error") << "dataStatusSymbol" << 3 << cross;
    QTest::newRow("required key missing") << "dataStatusSymbol" << 4 << key + "?";
    QTest::newRow("no response yet") << "dataStatusSymbol" << 5 << QStringLiteral("\u231B");
    QTest::newRow("not whitelisted") << "dataStatusSymbol" << 6 << "";
    QTest::newRow("not in sync") << "dataStatusSymbol" << 7 << "?";
    QTest::newRow("a key status is no data status") << "dataStatusSymbol" << 8 << "???";
    QTest::newRow("key unknown") << "keyStatusSymbol" << 8 << "?";
    QTest::newRow("provided, unencrypted") << "keyStatusSymbol" << 9 << bolt;
    QTest::newRow("provided, encrypted") << "keyStatusSymbol" << 10 << check;
    // Parentheses mark a symbol whose encryption state is unknown: a check mark for a provided
    // key, a cross for a missing one.
    QTest::newRow("provided, encryption unknown") << "keyStatusSymbol" << 11 << "(" + check + ")";
    QTest::newRow("missing, unencrypted") << "keyStatusSymbol" << 12 << "";
    QTest::newRow("missing, encrypted") << "keyStatusSymbol" << 13 << cross;
    QTest::newRow("missing, encryption unknown") << "keyStatusSymbol" << 14 << "(" + cross + ")";
    QTest::newRow("a data status is no key status") << "keyStatusSymbol" << 1 << "???";
}

void TestMainWindow::statusSymbolsOfTheTree()
{
    QFETCH(QString, function);
    QFETCH(int, status);
    QFETCH(QString, symbol);
    // Builds the call as text, for example Tools.dataStatusSymbol(2), and runs it inside the
    // window, where Tools is already imported.
    QCOMPARE(m_ui->evaluate(QStringLiteral("Tools.%1(%2)").arg(function).arg(status)).toString(), symbol);
}

// Supplies main(). The class with Q_OBJECT is defined in a .cpp file, so its generated moc code
// has to be included below it.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
