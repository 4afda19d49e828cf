#pragma once

#include <QString>
#include <QStringList>

// What taveloconf-cli was asked to do, read from its arguments.
namespace cli {

// Exit codes; listed in the help text, so scripts can tell what went wrong.
enum ExitCode
{
    ExitOk = 0,
    ExitInternal = 1,    // a fault of the tool itself
    ExitUsage = 2,       // the command line is not understood
    ExitInput = 3,       // a project file, channel or key file cannot be used
    ExitOutput = 4,      // a file cannot be written
    ExitPort = 5,        // the port or TCP connection cannot be opened
    ExitBus = 6,         // the line did not answer fully: the result is not certain
    ExitUnavailable = 7, // the command is not available in this version
};

enum class Command
{
    None,
    Scan,
    Read,
    Autoconfig,
    ImportKeys,
    ExportCsv,
    Report,
    VerifyKeys,
};

struct Options
{
    Command command = Command::None;
    bool help = false;    // --help: print the help of the command (or the general one)
    bool version = false; // --version
    bool json = false;
    bool verbose = false;
    QString port;         // scan: the port; read/autoconfig: --port overrides the channel's
    int baud = 0;         // 0: the channel's rate (scan: 2400)
    QString project;
    QString channel;
    QString file;         // import-keys: key file; export-csv, report: output file
    bool scan = false;    // read: search the line for gateways first
    int maxEntries = 63;  // autoconfig: fill no whitelist beyond this many entries
    bool dryRun = false;  // autoconfig: print the plan, write nothing
    int rebalanceDb = 0;  // autoconfig: move listed meters heard this many dB better (0: never)
    bool skipEncryptedWithoutKey = false; // autoconfig
    bool useMinRssi = false;              // autoconfig: --min-rssi given
    int minRssi = 0;
    QString language;     // report: "en" or "de"; empty: TaveloConf's setting
};

struct ParseResult
{
    Options options;
    QString error; // empty when the arguments were understood
};

// args without the program name.
ParseResult parseArguments(const QStringList& args);

QString generalHelp();
QString commandHelp(Command command);
QString commandName(Command command);

} // namespace cli
