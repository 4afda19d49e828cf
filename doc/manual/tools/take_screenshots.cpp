// Takes the screenshots of the manual (and, with --all, of every page and dialog in both
// languages and all three themes, for review). Loads the real main.qml with the real backend
// against an empty home folder and drives it like the UI tests do.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" take_screenshots OUTDIR [--all]
#include "../../../tests/ui/UiTestSupport.h"

#include "app/BackendService.h"
#include "app/TaveloApplicationSettings.h"
#include "app/UserPreferences.h"
#include "project/SetupData.h"
#include "sim/SimLine.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QImage>
#include <QScreen>
#include <QtTest>

#include <functional>

namespace {

// Drives the real window through a list of named scenes and saves a picture of each, for two
// languages and, with --all, three themes. Each scene is a function that brings a fresh UiSession
// to the wanted state; the main loop then grabs the window, crops it for the manual and writes the
// file. Scenes on the configuration page share one simulated line and one saved project through
// globals: the first of them scans and saves, later ones load that file. Pictures that cannot be
// saved and warnings collected after a scene both make the exit code 1.
struct Scene
{
    QString name;
    // Runs once per picture, right after its UiSession is built. It has to return with the window
    // in its final state, because main grabs the picture at once.
    std::function<void(UiSession&)> show;
    // Without --all, scenes with false here are skipped; with --all the flag has no effect.
    bool inManual;
    // The part of the window the manual shows: a rectangle, or the popup of that name.
    QRect crop = {};
    // Wins over crop when both are set. With --all neither is used and the whole window is saved.
    QString cropTo = {};
};

// The button is found by its object name. The wait afterwards gives the menu time to open before
// the grab or the next click.
void openMenu(UiSession& ui, const char* button)
{
    ui.click(ui.item(QString::fromLatin1(button)));
    ui.settle(400);
}

// Calls the dialog's own open() by name through the meta-object system, so no button leading to it
// has to be visible or clicked first.
void openDialog(UiSession& ui, const char* dialog)
{
    QMetaObject::invokeMethod(ui.find(QString::fromLatin1(dialog)), "open");
    ui.settle(400);
}

// The configuration page on the simulated building: the first call scans the line and saves
// the channel; later calls load it and connect.
sim::SimLine* g_line = nullptr;
// Set once, when the simulated line starts. Every later project gets this same port, so it stays
// valid until main stops the line.
QString g_port;
// Created together with g_line, so the null check on g_line covers both. The project file inside
// it is also the sign that the scan has already been done.
QTemporaryDir* g_projectDir = nullptr;

// Returns once the bus has stayed idle for more than 1500 ms without a break, so a short gap
// between two jobs is not taken for the end. If it goes idle at 2000 ms, busy at 3000 and idle
// again at 4000, the wait ends shortly after 5500. After 180 seconds it returns anyway, without
// telling the caller.
void waitUntilQuiet(UiSession& ui)
{
    QElapsedTimer clock;
    clock.start();
    // -1 stands for "not idle now". Zero could not do that, since it is a possible reading of the
    // clock.
    qint64 idleSince = -1;
    while (clock.elapsed() < 180000) {
        if (!ui.evaluate(QStringLiteral("mbus.idle")).toBool())
            idleSince = -1;
        else if (idleSince < 0)
            idleSince = clock.elapsed();
        else if (clock.elapsed() - idleSince > 1500)
            return;
        ui.settle(100);
    }
}

// Waits until a QML expression holds; false after the time given.
bool waitFor(UiSession& ui, const QString& expression, int ms = 10000)
{
    QElapsedTimer clock;
    clock.start();
    // The expression is tested before the clock, so a condition that already holds returns true at
    // once, whatever the time limit.
    while (!ui.evaluate(expression).toBool()) {
        if (clock.elapsed() > ms)
            return false;
        ui.settle(50);
    }
    return true;
}

// Opens the channel by way of the serial page, as a user would, and ends on the configuration
// page. Scenes call it first and then select devices or start bus jobs, as those steps need the
// connected page as pages.currentItem.
void showConfiguration(UiSession& ui)
{
    // The line is started only when a scene first needs it and is then kept, so a run with no such
    // scene never starts one.
    if (!g_line) {
        g_line = new sim::SimLine();
        g_line->loadDefaultScenario();
        g_port = QString::fromStdString(g_line->start());
        g_projectDir = new QTemporaryDir();
    }
    // The line outlives the scenes. Without this, the unanswered gateway set up for the link-error
    // scene would stay silent in the scenes after it.
    g_line->clearFailures();
    const QString project = g_projectDir->filePath(QStringLiteral("haus-7.pro"));
    // Read once, before anything is written, because two later choices depend on it: load or
    // create the project, and whether to scan after connecting.
    const bool saved = QFile::exists(project);
    // The backend is shared by the whole process. Emptying the setup first means that row 0 below
    // is the project loaded or created here.
    BackendService::instance()->setup()->clear();
    if (saved)
        ui.evaluate(QStringLiteral("setup.load('%1')").arg(project));
    else
        ui.evaluate(QStringLiteral("setup.createProject('Haus 7', 'Keller bis 3. OG')"));
    // Port and baud rate are set before openChannel, so the serial page opens with them. The port
    // is pasted between single quotes in the script, so it must not contain a quote or a
    // backslash.
    ui.evaluate(QStringLiteral("(function() { var m = setup.getProjectsModel(); var p = Tools.getBindingData(m, m.index(0, 0));"
                               " p.mbus.port = '%1'; p.mbus.baud = 9600; openChannel(p) })()")
                    .arg(g_port));
    // The page can be current while it is still moving in, so busy is checked as well; a click
    // during the transition could miss the button.
    waitFor(ui, QStringLiteral("pages.currentItem.pageName === 'serial' && !pages.busy"));
    // The simulated line is no port the system lists: the page offers it typed, in manual mode.
    waitFor(ui, QStringLiteral("pages.currentItem.manual"));
    ui.click(ui.item(QStringLiteral("nextButton")));
    if (!waitFor(ui, QStringLiteral("pages.currentItem.pageName === 'configuration' && !pages.busy"))) {
        std::fprintf(stderr, "the simulated line did not connect\n");
        return;
    }
    // Only the first call scans. Saving waits until the bus is quiet, so the file holds the
    // devices found and later scenes can load them instead of searching again.
    if (!saved) {
        ui.evaluate(QStringLiteral("pages.currentItem.rescan()"));
        waitUntilQuiet(ui);
        ui.evaluate(QStringLiteral("setup.save('%1')").arg(project));
    }
    ui.settle(300);
}

// Gateways are the top rows of the tree and meters are the rows below them. With an empty
// parentId, id names a gateway; otherwise the loop skips to the gateway parentId and looks for id
// among its children, for example meter 63030041 under 31400103. Ids are compared as exact text.
// If nothing matches, the selection stays as it was. The 3 passed to setCurrentIndex is Qt's
// ClearAndSelect, so a single row ends up selected.
void selectDevice(UiSession& ui, const QString& id, const QString& parentId, int tab)
{
    // The scenes use tab 0 for the editable details, 1 for the status and 2 for the commands.
    // Buttons and fields clicked afterwards must be on the tab chosen here.
    ui.evaluate(QStringLiteral("activeDetailsTab = %1").arg(tab));
    UiSession::evaluateOn(ui.find(QStringLiteral("deviceTree")),
                          QStringLiteral("(function() { for (var g = 0; g < tree.model.rowCount(); ++g) {"
                                         "  var gi = tree.model.index(g, 0); var gw = Tools.getBindingData(tree.model, gi);"
                                         "  if ('%2' === '' && gw.id === '%1') { tree.selection.setCurrentIndex(gi, 3); return }"
                                         "  if (gw.id !== '%2') continue;"
                                         "  for (var m = 0; m < tree.model.rowCount(gi); ++m) {"
                                         "    var mi = tree.model.index(m, 0, gi);"
                                         "    if (Tools.getBindingData(tree.model, mi).id === '%1') { tree.selection.setCurrentIndex(mi, 3); return } } } })()")
                              .arg(id, parentId));
    ui.settle(300);
}

// A gateway's command from the commands tab, which asks before it deletes.
void askFromCommands(UiSession& ui, const QString& gateway, const char* button)
{
    // The question is left open and unanswered: it is the subject of the picture, and the deletion
    // is not confirmed on the line that later scenes share.
    showConfiguration(ui);
    selectDevice(ui, gateway, QString(), 2);
    ui.click(ui.item(QString::fromLatin1(button)));
    ui.settle(400);
}

// The serial-port page of a new channel whose port is given, after "next".
void serialPortRefused(UiSession& ui, const QString& port)
{
    ui.evaluate(QStringLiteral("setup.createProject('Haus 7', ''); (function() { var m = setup.getProjectsModel();"
                               " var p = Tools.getBindingData(m, m.index(0, 0)); p.mbus.port = '%1'; p.mbus.baud = 2400;"
                               " openChannel(p) })()")
                    .arg(port));
    waitFor(ui, QStringLiteral("pages.currentItem.pageName === 'serial' && !pages.busy"));
    // For the "none listed" case the page's port list is emptied by hand and the page updated, so
    // the picture does not depend on the serial ports of the machine it runs on.
    if (port.isEmpty())
        ui.evaluate(QStringLiteral("pages.currentItem.ports = []; pages.currentItem.updateDevice()"));
    ui.click(ui.item(QStringLiteral("nextButton")));
    ui.settle(400);
}

// What bus actions tell the user: reasons, the line's state, questions, results.
QList<Scene> feedbackScenes()
{
    // All of these are marked false, so they are taken only with --all.
    return {
        {QStringLiteral("feedback-serial-port-none-listed"), [](UiSession& ui) { serialPortRefused(ui, QString()); }, false},
        {QStringLiteral("feedback-serial-port-missing"),
         [](UiSession& ui) { serialPortRefused(ui, QStringLiteral("/dev/ttyUSB9")); }, false},
        {QStringLiteral("feedback-status-connected"),
         [](UiSession& ui) {
             showConfiguration(ui);
             selectDevice(ui, QStringLiteral("31400102"), QString(), 0);
         },
         false},
        {QStringLiteral("feedback-status-busy"),
         [](UiSession& ui) {
             showConfiguration(ui);
             ui.evaluate(QStringLiteral("pages.currentItem.refreshGateways()"));
             // Short on purpose: the grab has to fall while the gateways are still being read.
             ui.settle(300);
         },
         false},
        {QStringLiteral("feedback-status-link-error"),
         [](UiSession& ui) {
             showConfiguration(ui);
             // Must come after showConfiguration, which clears all failures and needs the gateways
             // to answer. From here on this one gateway gives no answer, so the refresh below ends
             // in the bus error dialog.
             g_line->setDeviceFailure(sim::simGatewayAddress(31400102, 0x02), {sim::SimFailureKind::NoAnswer});
             ui.evaluate(QStringLiteral("pages.currentItem.refreshGateways()"));
             waitFor(ui, QStringLiteral("busErrorDialog.opened"), 30000);
             // The dialog would cover the window. Closing it and waiting for the bus leaves the
             // state after the error in view.
             ui.click(ui.item(QStringLiteral("busErrorCloseButton")));
             waitUntilQuiet(ui);
         },
         false},
        {QStringLiteral("feedback-confirm-delete-whitelist"),
         [](UiSession& ui) { askFromCommands(ui, QStringLiteral("31400102"), "commandWhitelistDeleteButton"); }, false},
        {QStringLiteral("feedback-confirm-delete-whitelist-filtered"),
         [](UiSession& ui) {
             showConfiguration(ui);
             // The filter goes first and gets time to act, because selectDevice walks the rows the
             // tree has at that moment.
             ui.evaluate(QStringLiteral("mbus.filter.search = 'DEF'"));
             ui.settle(600);
             selectDevice(ui, QStringLiteral("31400102"), QString(), 2);
             ui.click(ui.item(QStringLiteral("commandWhitelistDeleteButton")));
             ui.settle(400);
         },
         false},
        {QStringLiteral("feedback-confirm-delete-rsl"),
         [](UiSession& ui) { askFromCommands(ui, QStringLiteral("31400101"), "commandRslDeleteButton"); }, false},
        {QStringLiteral("feedback-confirm-delete-all-meters"),
         [](UiSession& ui) { askFromCommands(ui, QStringLiteral("31400103"), "commandDeleteAllMetersButton"); }, false},
        {QStringLiteral("feedback-confirm-clear-rssi"),
         [](UiSession& ui) {
             showConfiguration(ui);
             ui.evaluate(QStringLiteral("pages.currentItem.clearRssi()"));
             ui.settle(400);
         },
         false},
        {QStringLiteral("feedback-confirm-remove-gateway"),
         [](UiSession& ui) {
             showConfiguration(ui);
             selectDevice(ui, QStringLiteral("31400101"), QString(), 0);
             ui.evaluate(QStringLiteral("pages.currentItem.removeDevice(pages.currentItem.shownDevice)"));
             ui.settle(400);
         },
         false},
        {QStringLiteral("feedback-notice-meter-applied"),
         [](UiSession& ui) {
             showConfiguration(ui);
             selectDevice(ui, QStringLiteral("63030041"), QStringLiteral("31400103"), 0);
             ui.click(ui.item(QStringLiteral("detailsWhitelistBox")));
             ui.click(ui.item(QStringLiteral("detailsApplyButton")));
             waitFor(ui, QStringLiteral("toastPopup.visible"), 30000);
             ui.settle(500);
         },
         false},
        {QStringLiteral("feedback-notice-test-summary"),
         [](UiSession& ui) {
             showConfiguration(ui);
             selectDevice(ui, QStringLiteral("31400101"), QString(), 2);
             ui.click(ui.item(QStringLiteral("commandTestButton")));
             waitFor(ui, QStringLiteral("toastPopup.visible"), 60000);
             ui.settle(500);
         },
         false},
        {QStringLiteral("feedback-notice-waits-for-auto-config"),
         [](UiSession& ui) {
             showConfiguration(ui);
             // Called directly, so the notice can be shown without an automatic configuration
             // running.
             ui.evaluate(QStringLiteral("showNotice(['noticeWaitsForAutoConfig'], [])"));
             ui.settle(600);
         },
         false},
        {QStringLiteral("feedback-meter-age-unknown"),
         [](UiSession& ui) {
             showConfiguration(ui);
             selectDevice(ui, QStringLiteral("70010003"), QStringLiteral("31400101"), 1);
         },
         false},
        {QStringLiteral("feedback-address-collision"),
         [](UiSession& ui) {
             showConfiguration(ui);
             // The result is shown directly with two made-up addresses, as no real collision is
             // needed. The doubled backslash leaves \n for the script to turn into a line break; a
             // single one would put a raw line break inside a quoted script string, which is a
             // syntax error.
             ui.evaluate(QStringLiteral("showResult(translate(language.addressCollisionTitle), "
                                        "translate(language.addressCollisionText).arg("
                                        "'36 02 45 58 31 40 01 02\\n36 FF 45 58 31 40 01 07'))"));
             ui.settle(600);
         },
         false},
    };
}

// Names become file names, so they have to be unique. With --all NAME they are matched by prefix:
// "configuration-filter" also takes "configuration-filter-chips". The list is built anew for each
// language and theme.
QList<Scene> scenes()
{
    return QList<Scene>{
        {QStringLiteral("landing"), [](UiSession&) {}, true},
        {QStringLiteral("file-menu"), [](UiSession& ui) { openMenu(ui, "fileMenuButton"); }, true, QRect(0, 0, 440, 300)},
        {QStringLiteral("language-menu"), [](UiSession& ui) { openMenu(ui, "languageMenuButton"); }, false},
        {QStringLiteral("help-menu"), [](UiSession& ui) { openMenu(ui, "helpMenuButton"); }, true, QRect(0, 0, 440, 260)},
        {QStringLiteral("new-channel"), [](UiSession& ui) { openDialog(ui, "titleDescriptionDialog"); }, true, {},
         QStringLiteral("titleDescriptionDialog")},
        {QStringLiteral("about"), [](UiSession& ui) { openDialog(ui, "aboutDialog"); }, false},
        {QStringLiteral("licenses"), [](UiSession& ui) { openDialog(ui, "licenseDialog"); }, false},
        {QStringLiteral("theme"), [](UiSession& ui) { openDialog(ui, "themeDialog"); }, false},
        {QStringLiteral("add-gateway"),
         [](UiSession& ui) {
             ui.evaluate(QStringLiteral("showAddressDialog(translate(language.addGateway), null)"));
             ui.settle(400);
         },
         false},
        {QStringLiteral("auto-configuration"),
         [](UiSession& ui) {
             showConfiguration(ui);
             ui.click(ui.item(QStringLiteral("autoConfigureButton")));
             ui.settle(400);
         },
         false},
        {QStringLiteral("bus-error"),
         [](UiSession& ui) {
             ui.evaluate(QStringLiteral("showBusError(translate(language.mbusErrorTitle), "
                                        "translate(language.mbusErrorDescription), null)"));
             ui.settle(400);
         },
         false},
        {QStringLiteral("exit-warning"),
         [](UiSession& ui) {
             ui.evaluate(QStringLiteral("saveWarningDialog.title = translate(language.closeDialogTitle); "
                                        "saveWarningDialog.description = translate(language.closeDialogDescription); "
                                        "saveWarningDialog.saveText = translate(language.closeDialogButtonSaveAndExit); "
                                        "saveWarningDialog.proceedText = translate(language.closeDialogButtonDiscardAndExit); "
                                        "saveWarningDialog.open()"));
             ui.settle(400);
         },
         false},
        {QStringLiteral("remove-channel"),
         [](UiSession& ui) {
             ui.evaluate(QStringLiteral("showWarning(translate(language.dialogRemoveProjectTitle), "
                                        "translate(language.dialogRemoveProjectDescription), "
                                        "translate(language.dialogRemoveProjectAcceptButton), null)"));
             ui.settle(400);
         },
         false},
        {QStringLiteral("toast"),
         [](UiSession& ui) {
             ui.call("toast", {QStringLiteral("autoConfigErrorGateways")});
             ui.settle(600);
         },
         false},
        {QStringLiteral("serial-port"),
         [](UiSession& ui) {
             ui.evaluate(QStringLiteral("pages.push(serialPage, { mbus: null })"));
             ui.settle(700);
         },
         true, QRect(0, 0, 600, 250)},
        {QStringLiteral("serial-port-manual"),
         [](UiSession& ui) {
             ui.evaluate(QStringLiteral("pages.push(serialPage, { mbus: null })"));
             ui.settle(700);
             // The switch to manual mode comes first, since the field typed into next belongs to
             // that mode.
             ui.click(ui.item(QStringLiteral("serialModeSwitchSwitch")));
             ui.click(ui.item(QStringLiteral("serialManualField")));
             ui.type(QStringLiteral("/tmp/taveloconf-sim"));
             ui.settle(200);
         },
         true, QRect(0, 0, 600, 250)},
        {QStringLiteral("configuration-gateway"),
         [](UiSession& ui) {
             showConfiguration(ui);
             selectDevice(ui, QStringLiteral("31400102"), QString(), 0);
         },
         true},
        {QStringLiteral("configuration-gateway-status"),
         [](UiSession& ui) {
             showConfiguration(ui);
             selectDevice(ui, QStringLiteral("31400103"), QString(), 1);
         },
         false},
        {QStringLiteral("configuration-gateway-commands"),
         [](UiSession& ui) {
             showConfiguration(ui);
             selectDevice(ui, QStringLiteral("31400101"), QString(), 2);
         },
         true, {}, QStringLiteral("detailsFrame")},
        {QStringLiteral("configuration-meter-edit"),
         [](UiSession& ui) {
             showConfiguration(ui);
             selectDevice(ui, QStringLiteral("53020037"), QStringLiteral("31400103"), 0);
             ui.click(ui.item(QStringLiteral("detailsWhitelistBox")));
             ui.click(ui.item(QStringLiteral("detailsKeyField")));
             ui.type(QStringLiteral("3A 7F 01 C4 55 90 2B E8 11 06 D2 4C 9E 73 A0 5B"));
             ui.click(ui.item(QStringLiteral("detailsPrimaryField")));
             // Selects the old address so that typing replaces it. Otherwise 17 would be added to
             // what is there, and a 5 could become 517. The edit is not applied, so the picture
             // shows pending input.
             ui.key(Qt::Key_A, Qt::ControlModifier);
             ui.type(QStringLiteral("17"));
         },
         true, {}, QStringLiteral("detailsFrame")},
        {QStringLiteral("configuration-meter-status"),
         [](UiSession& ui) {
             showConfiguration(ui);
             selectDevice(ui, QStringLiteral("60010002"), QStringLiteral("31400102"), 1);
             // Starts a real exchange with the meter, and the wait after it lets the outcome reach
             // the status tab before the grab.
             ui.evaluate(QStringLiteral("pages.currentItem.shownDevice.testConnection()"));
             waitUntilQuiet(ui);
         },
         true, {}, QStringLiteral("detailsFrame")},
        {QStringLiteral("configuration-context-menu"),
         [](UiSession& ui) {
             showConfiguration(ui);
             QQuickItem* tree = ui.item(QStringLiteral("deviceTree"));
             ui.clickAt(tree, QPointF(60, 40), Qt::RightButton);
             ui.settle(400);
         },
         false},
        {QStringLiteral("configuration-filter"),
         [](UiSession& ui) {
             showConfiguration(ui);
             ui.evaluate(QStringLiteral("mbus.filter.search = 'DEF'; mbus.filter.whitelistedFilterMode = 1"));
             ui.settle(600);
             ui.click(ui.item(QStringLiteral("filterButton")));
             ui.settle(400);
         },
         false},
        {QStringLiteral("configuration-scanning"),
         [](UiSession& ui) {
             showConfiguration(ui);
             ui.evaluate(QStringLiteral("pages.currentItem.rescan()"));
             // A few selections, so the bar has a time left to show.
             ui.settle(4000);
         },
         false},
        {QStringLiteral("configuration-busy"),
         [](UiSession& ui) {
             showConfiguration(ui);
             ui.evaluate(QStringLiteral("pages.currentItem.refreshGateways()"));
             ui.settle(300);
         },
         false},
        {QStringLiteral("log"),
         [](UiSession& ui) {
             // Gives the log at least one line to show. The picture is cut to y 560 through 768,
             // the strip at the bottom where the log appears.
             qInfo() << "a line for users";
             ui.key(Qt::Key_L, Qt::ControlModifier);
             ui.settle(300);
         },
         true, QRect(0, 560, 1024, 208)},
        {QStringLiteral("settings"), [](UiSession& ui) { openDialog(ui, "settingsDialog"); }, true, {},
         QStringLiteral("settingsDialog")},
        {QStringLiteral("recent-projects"),
         [](UiSession& ui) {
             // One project that is there and one whose file is gone.
             const QString present = UiSession::home() + QStringLiteral("/Haus 7.pro");
             // The temporary QFile closes at the end of the statement and leaves an empty file.
             // That is enough, as the entry only has to point to a file that exists.
             QFile(present).open(QIODevice::WriteOnly);
             BackendService::instance()->preferences()->addRecentProject(QStringLiteral("/home/anna/Projekte/Haus 5.pro"));
             BackendService::instance()->preferences()->addRecentProject(present);
             openMenu(ui, "fileMenuButton");
             QObject* recent = ui.find(QStringLiteral("recentMenu"));
             QMetaObject::invokeMethod(recent, "open");
             ui.settle(400);
         },
         true, QRect(0, 0, 720, 300)},
        {QStringLiteral("legend"),
         [](UiSession& ui) {
             showConfiguration(ui);
             ui.click(ui.item(QStringLiteral("legendButton")));
             ui.settle(400);
         },
         true, {}, QStringLiteral("legendDialog")},
        {QStringLiteral("configuration-filter-chips"),
         [](UiSession& ui) {
             showConfiguration(ui);
             selectDevice(ui, QStringLiteral("63020038"), QStringLiteral("31400102"), 0);
             ui.evaluate(QStringLiteral("mbus.filter.whitelistedFilterMode = 1; mbus.filter.keyFilterMode = 1"));
             ui.settle(800);
         },
         true},
        {QStringLiteral("configuration-several-meters"),
         [](UiSession& ui) {
             showConfiguration(ui);
             // Searching for the gateway's number leaves it as the first row, which the index(0,
             // 0) below relies on.
             ui.evaluate(QStringLiteral("mbus.filter.search = '31400103'"));
             ui.settle(800);
             QQuickItem* tree = ui.item(QStringLiteral("deviceTree"));
             // The gateway's row, then three meters below it with Ctrl.
             UiSession::evaluateOn(tree, QStringLiteral("(function() { var gi = tree.model.index(0, 0);"
                                                         " for (var m = 0; m < 3; ++m) tree.selection.select(tree.model.index(m + 1, 0, gi), 0x0002);"
                                                         " tree.selection.setCurrentIndex(tree.model.index(1, 0, gi), 0) })()"));
             ui.settle(300);
             // Counts rows of 24 pixels starting at y 26 and aims at the middle of row 2: 26 + 48
             // + 12 = 86. Row 0 is the gateway and row 1 its first meter, so row 2 is meter index
             // 1, the first of the three selected (1, 2 and 3). The click must land on a selected
             // row for the menu to concern them all.
             ui.clickAt(tree, QPointF(60, 26 + 2 * 24 + 12), Qt::RightButton);
             ui.settle(400);
         },
         true},
    } + feedbackScenes();
}

// If the window gives no picture, the same rectangle is cut from the screen, which shows whatever
// lies on top there. The result can still be null, so the caller checks it.
QImage grab(UiSession& ui)
{
    QImage image = ui.window()->grabWindow();
    if (image.isNull() && ui.window()->screen())
        image = ui.window()->screen()->grabWindow(0, ui.window()->x(), ui.window()->y(), ui.window()->width(),
                                                  ui.window()->height()).toImage();
    return image;
}

}

int main(int argc, char* argv[])
{
    // Must be built before the arguments are read: Qt removes the options it knows, such as
    // -platform, from argc and argv.
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [--all]\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const bool all = argc > 2 && qstrcmp(argv[2], "--all") == 0;
    // --all NAME: only the scenes whose name starts with NAME.
    const QString only = all && argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    QDir().mkpath(out.path());
    // Comes before the first use of BackendService, so the process-wide preparation is done when
    // the settings are first touched.
    UiSession::initProcess();
    // The manual shows the real program on screen, not the software fallback of the tests.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        qunsetenv("QT_QUICK_BACKEND");

    TaveloApplicationSettings* settings = BackendService::instance()->applicationSettings();
    // The simulator answers at once; short timeouts keep the first search of the line short.
    settings->setReadTimeout(300);
    settings->setWriteTimeout(300);
    const QStringList languages = {QStringLiteral("en"), QStringLiteral("de")};
    const int themes = all ? 3 : 1;
    int failures = 0;
    for (const QString& language : languages) {
        for (int theme = 0; theme < themes; ++theme) {
            for (const Scene& scene : scenes()) {
                // Without --all NAME the prefix is a null string, which every name starts with, so
                // nothing is left out by it.
                if ((!all && !scene.inManual) || !scene.name.startsWith(only))
                    continue;
                // Language and theme are set before the session is built, so the window loads with
                // them.
                settings->setLanguage(language);
                settings->setTheme(theme);
                // A new session for each picture keeps open menus, dialogs and pages of one scene
                // out of the next.
                UiSession ui;
                scene.show(ui);
                QImage image = grab(ui);
                if (!all && !scene.cropTo.isEmpty()) {
                    // A popup is placed in window coordinates; an item is mapped there.
                    QObject* shown = ui.find(scene.cropTo);
                    const auto* item = qobject_cast<QQuickItem*>(shown);
                    const QRectF area = item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))
                                             : QRectF(shown->property("x").toReal(), shown->property("y").toReal(),
                                                      shown->property("width").toReal(), shown->property("height").toReal());
                    // A popup gets some of the window around it; an item stands alone.
                    const int margin = item ? 1 : 12;
                    // The area is rounded outwards to whole pixels and then widened on each side:
                    // a popup at x 100 with width 300 is cut from 88 with width 324.
                    image = image.copy(area.toAlignedRect().adjusted(-margin, -margin, margin, margin));
                } else if (!all && !scene.crop.isEmpty()) {
                    image = image.copy(scene.crop);
                }
                // With --all the theme is part of the name, as in en-0-landing.png; the manual's
                // pictures use one theme and leave it out, as in en-landing.png.
                const QString file = all ? QStringLiteral("%1-%2-%3.png").arg(language).arg(theme).arg(scene.name)
                                         : QStringLiteral("%1-%2.png").arg(language, scene.name);
                if (image.isNull() || !image.save(out.filePath(file))) {
                    std::fprintf(stderr, "could not save %s\n", qPrintable(file));
                    ++failures;
                }
                // Taken after every scene, so each warning is printed with the picture it belongs
                // to. Each one counts as a failure even though the picture was saved.
                const QStringList warnings = UiSession::takeWarnings();
                for (const QString& warning : warnings)
                    std::fprintf(stderr, "%s: %s\n", qPrintable(file), qPrintable(warning));
                failures += warnings.size();
            }
        }
    }
    settings->setLanguage(QString());
    settings->setTheme(0);
    if (g_line)
        g_line->stop();
    return failures == 0 ? 0 : 1;
}
