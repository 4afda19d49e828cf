// Writes the demo project of the run command with the program's own setup and settings code:
// one channel on the simulated line, saved as PROJECT_FILE and made the project TaveloConf
// reopens at its next start. Run it with the same environment as that TaveloConf, so that both
// use the same settings folder. The language and theme chosen earlier are kept.
//
//   taveloconf-demo PROJECT_FILE PORT BAUD
#include "app/BackendService.h"
#include "app/TaveloApplicationSettings.h"
#include "mbus/TaveloEnums.h"
#include "project/SetupData.h"

#include "main/QmlRegistration.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJSValue>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>

#include <cstdio>

namespace {

// Only what went wrong reaches the terminal; the program's own chatter stays out of the way.
void quietHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "taveloconf-demo: %s\n", qUtf8Printable(message));
}

int fail(const char* what)
{
    std::fprintf(stderr, "taveloconf-demo: %s\n", what);
    return 1;
}

}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietHandler);
    const QStringList args = app.arguments();
    bool baudOk = false;
    const int baud = args.size() == 4 ? args.at(3).toInt(&baudOk) : 0;
    if (args.size() != 4 || args.at(1).isEmpty() || args.at(2).isEmpty() || !baudOk || baud <= 0) {
        std::fprintf(stderr, "usage: taveloconf-demo PROJECT_FILE PORT BAUD\n");
        return 2;
    }
    const QString projectFile = QFileInfo(args.at(1)).absoluteFilePath();

    BackendService* backend = BackendService::instance();
    backend->loadSettings();
    SetupData* setup = backend->setup();
    setup->setName(QStringLiteral("TaveloConf Demo"));
    setup->setDescription(QStringLiteral("A simulated building to try TaveloConf on"));

    // The calls the user interface makes for "New Channel" and on the serial-port page.
    registerQmlTypes();
    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("setup"), setup);
    QQmlExpression make(engine.rootContext(), nullptr, QStringLiteral(
        "(function(port, baud) {"
        "  setup.createProject('Demo building', 'Simulated line: three gateways, 45 meters on four floors');"
        "  var channels = setup.getProjectsModel();"
        "  var channel = channels.data(channels.index(channels.rowCount() - 1, 0), %1);"
        "  channel.mbus.port = port;"
        "  channel.mbus.baud = baud;"
        "  return channel.mbus.port === port && channel.mbus.baud === baud"
        "})").arg(int(TaveloEnums::BindingRole)));
    QJSValue fill = engine.toScriptValue(make.evaluate());
    const QJSValue made = fill.call({QJSValue(args.at(2)), QJSValue(baud)});
    if (make.hasError() || made.isError() || !made.toBool()) {
        std::fprintf(stderr, "taveloconf-demo: %s\n",
                     qUtf8Printable(make.hasError() ? make.error().toString() : made.toString()));
        return fail("the demo channel could not be made");
    }

    if (!setup->save(projectFile))
        return fail("the demo project could not be saved");
    backend->applicationSettings()->setLastProject(projectFile);
    backend->saveSettings();
    return 0;
}
