// taveloconf-cli: TaveloConf's project files, key store and gateway operations from scripts.
#include "cli/CliCommands.h"
#include "cli/CliOptions.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QDateTime>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

bool g_verbose = false;

// The program log goes to standard error with --verbose, like TaveloConf's log lines.
void logHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const char* tag = "[DBG]";
    switch (type) {
    case QtDebugMsg:
        tag = "[DBG]";
        break;
    case QtInfoMsg:
        tag = "[INF]";
        break;
    case QtWarningMsg:
        tag = "[WRN]";
        break;
    case QtCriticalMsg:
        tag = "[CRT]";
        break;
    case QtFatalMsg:
        tag = "[FTL]";
        break;
    }
    if (!g_verbose && type != QtCriticalMsg && type != QtFatalMsg)
        return;
    std::fprintf(stderr, "%s %s %s\n", tag, qUtf8Printable(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"))),
                 qUtf8Printable(message));
}

} // namespace

int main(int argc, char* argv[])
{
    // Results keep the real standard output; whatever the layers below print there (frame
    // diagnostics of a search, export complaints) goes to standard error with the progress.
    const int resultsFd = ::dup(STDOUT_FILENO);
    FILE* results = resultsFd >= 0 ? ::fdopen(resultsFd, "w") : nullptr;
    if (!results)
        results = stdout;
    else
        ::dup2(STDERR_FILENO, STDOUT_FILENO);

    // The report lays out text, which needs the GUI application; headless unless told otherwise.
    bool report = false;
    for (int i = 1; i < argc && !report; ++i)
        report = std::string(argv[i]) == "report";
    std::unique_ptr<QCoreApplication> app;
    if (report) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("taveloconf-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVELO_VERSION));
    qInstallMessageHandler(logHandler);

    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const cli::ParseResult parsed = cli::parseArguments(args);
    const cli::Options& options = parsed.options;
    if (options.help) {
        std::fputs(qUtf8Printable(cli::commandHelp(options.command)), results);
        return cli::ExitOk;
    }
    if (options.version) {
        std::fprintf(results, "taveloconf-cli %s\n", TAVELO_VERSION);
        return cli::ExitOk;
    }
    if (!parsed.error.isEmpty()) {
        std::fprintf(stderr, "taveloconf-cli: %s\nRun 'taveloconf-cli --help' for usage.\n", qUtf8Printable(parsed.error));
        return cli::ExitUsage;
    }
    g_verbose = options.verbose;
    const int code = cli::runCommand(options, {results, stderr, options.json});
    std::fflush(results);
    return code;
}
