// Takes the screenshots of the manual (and, with --all, of every page and dialog in both
// languages and all three themes, for review). Loads the real main.qml with the real backend
// against an empty home folder and drives it like the UI tests do.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" take_screenshots OUTDIR [--all]
#include "../../../tests/ui/UiTestSupport.h"

#include "app/BackendService.h"
#include "app/TaveloApplicationSettings.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QtTest>

#include <functional>

namespace {

struct Scene
{
    QString name;
    std::function<void(UiSession&)> show;
    bool inManual;
    // The part of the window the manual shows: a rectangle, or the popup of that name.
    QRect crop = {};
    QString cropTo = {};
};

void openMenu(UiSession& ui, const char* button)
{
    ui.click(ui.item(QString::fromLatin1(button)));
    ui.settle(400);
}

void openDialog(UiSession& ui, const char* dialog)
{
    QMetaObject::invokeMethod(ui.find(QString::fromLatin1(dialog)), "open");
    ui.settle(400);
}

QList<Scene> scenes()
{
    return {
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
             ui.evaluate(QStringLiteral("showOptionDialog(translate(language.autoConfigDialogTitle), "
                                        "translate(language.autoConfigDialogDescription), "
                                        "translate(language.autoConfigDialogAccept), null, "
                                        "translate(language.autoConfigClearSignals), null)"));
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
             ui.click(ui.item(QStringLiteral("serialModeSwitchSwitch")));
             ui.click(ui.item(QStringLiteral("serialManualField")));
             ui.type(QStringLiteral("/tmp/taveloconf-sim"));
             ui.settle(200);
         },
         true, QRect(0, 0, 600, 250)},
        {QStringLiteral("configuration"),
         [](UiSession& ui) {
             ui.evaluate(QStringLiteral("pages.push(configurationPage, { mbus: window.mbus })"));
             ui.settle(700);
         },
         false},
        {QStringLiteral("log"),
         [](UiSession& ui) {
             ui.key(Qt::Key_L, Qt::ControlModifier);
             ui.settle(300);
         },
         false},
    };
}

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
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [--all]\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const bool all = argc > 2 && qstrcmp(argv[2], "--all") == 0;
    QDir().mkpath(out.path());
    UiSession::initProcess();
    // The manual shows the real program on screen, not the software fallback of the tests.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        qunsetenv("QT_QUICK_BACKEND");

    TaveloApplicationSettings* settings = BackendService::instance()->applicationSettings();
    const QStringList languages = {QStringLiteral("en"), QStringLiteral("de")};
    const int themes = all ? 3 : 1;
    int failures = 0;
    for (const QString& language : languages) {
        for (int theme = 0; theme < themes; ++theme) {
            for (const Scene& scene : scenes()) {
                if (!all && !scene.inManual)
                    continue;
                settings->setLanguage(language);
                settings->setTheme(theme);
                UiSession ui;
                scene.show(ui);
                QImage image = grab(ui);
                if (!all && !scene.cropTo.isEmpty()) {
                    QObject* popup = ui.find(scene.cropTo);
                    const int margin = 12;
                    image = image.copy(popup->property("x").toInt() - margin, popup->property("y").toInt() - margin,
                                       popup->property("width").toInt() + 2 * margin,
                                       popup->property("height").toInt() + 2 * margin);
                } else if (!all && !scene.crop.isEmpty()) {
                    image = image.copy(scene.crop);
                }
                const QString file = all ? QStringLiteral("%1-%2-%3.png").arg(language).arg(theme).arg(scene.name)
                                         : QStringLiteral("%1-%2.png").arg(language, scene.name);
                if (image.isNull() || !image.save(out.filePath(file))) {
                    std::fprintf(stderr, "could not save %s\n", qPrintable(file));
                    ++failures;
                }
                const QStringList warnings = UiSession::takeWarnings();
                for (const QString& warning : warnings)
                    std::fprintf(stderr, "%s: %s\n", qPrintable(file), qPrintable(warning));
                failures += warnings.size();
            }
        }
    }
    settings->setLanguage(QString());
    settings->setTheme(0);
    return failures == 0 ? 0 : 1;
}
