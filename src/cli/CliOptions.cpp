/*
 * Turns the arguments of taveloconf-cli into an Options value and holds its help texts. The table
 * in commands() gives the words and options of each command. parseArguments first sorts the
 * arguments into command, options and positional words, then checks the number of words and copies
 * them into the fields the command uses. The first mistake ends the parse with a sentence in
 * ParseResult::error; options gathered up to then stay set, so a caller has to look at the error
 * first. The help texts are written by hand beside the table, so a changed command needs both
 * edited.
 */
#include "cli/CliOptions.h"

#include <QMap>

namespace cli {

namespace {

// One row of the command table. The positional names serve twice: their number is how many words
// the command needs, and their text is what the error messages show when words are missing or
// empty.
struct CommandInfo
{
    Command command;
    const char* name;
    QStringList positional; // names shown in the usage line
    QStringList options;    // long options the command takes (besides the global ones)
};

// The list is built on the first call and not changed afterwards, so the pointers that findCommand
// returns into it stay valid for the rest of the run. parseArguments holds such a pointer through
// its whole loop.
const QList<CommandInfo>& commands()
{
    // Two other places depend on a row. The order of its positional names has to match the indices
    // read by the switch at the end of parseArguments, and each option needs its own branch in the
    // loop there: an option listed here without a branch would be accepted and do nothing. The
    // global options are missing on purpose, since the loop handles them before it asks the table.
    static const QList<CommandInfo> list = {
        {Command::Scan, "scan", {"PORT"}, {"--baud"}},
        {Command::Read, "read", {"PROJECT", "CHANNEL"}, {"--port", "--baud", "--scan"}},
        {Command::Autoconfig, "autoconfig", {"PROJECT", "CHANNEL"},
         {"--port", "--baud", "--max", "--dry-run", "--rebalance", "--skip-encrypted-without-key", "--min-rssi"}},
        {Command::ImportKeys, "import-keys", {"PROJECT", "FILE"}, {}},
        {Command::ExportCsv, "export-csv", {"PROJECT", "CHANNEL", "FILE"}, {}},
        {Command::Report, "report", {"PROJECT", "CHANNEL", "FILE"}, {"--language"}},
        {Command::VerifyKeys, "verify-keys", {"PROJECT", "CHANNEL"}, {"--port", "--baud"}},
    };
    return list;
}

// The comparison is exact and case-sensitive: "scan" is found, "Scan" gives null.
const CommandInfo* findCommand(const QString& name)
{
    for (const CommandInfo& info : commands()) {
        if (name == QLatin1String(info.name))
            return &info;
    }
    return nullptr;
}

// Command::None has no row, so the result can be null and has to be checked before use.
const CommandInfo* findCommand(Command command)
{
    for (const CommandInfo& info : commands()) {
        if (info.command == command)
            return &info;
    }
    return nullptr;
}

// Zero is not among the rates, which keeps Options::baud == 0 free to mean that no rate was given.
// The error message of --baud and the help of scan spell out the same rates and have to change
// together with this list.
bool validBaud(int baud)
{
    static const int rates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400};
    for (int rate : rates) {
        if (baud == rate)
            return true;
    }
    return false;
}

// The numbers repeat enum ExitCode by hand; scripts rely on them, so a new or changed code has to
// be entered in both places.
const char* const kExitCodes =
    "Exit codes:\n"
    "  0  done\n"
    "  1  internal error of the tool\n"
    "  2  the command line is not understood\n"
    "  3  the project file, the channel or the key file cannot be used\n"
    "  4  a file cannot be written (the project or the export)\n"
    "  5  the port or the TCP connection cannot be opened\n"
    "  6  the line did not answer fully; the result is not certain and the project\n"
    "     is left as it was\n"
    "  7  the command is not available in this version\n";

// Shared by the general help and the help of the commands that open a port: scan, read, autoconfig
// and verify-keys.
const char* const kPortText =
    "PORT is a serial device (/dev/ttyUSB0, COM3) or, for an M-Bus level converter\n"
    "on the network, host:port or tcp://host:port (IPv6 hosts in brackets).\n";

} // namespace

// Gives an empty string for Command::None, which has no row in the table.
QString commandName(Command command)
{
    const CommandInfo* info = findCommand(command);
    return info ? QString::fromLatin1(info->name) : QString();
}

// Goes through the arguments once from left to right. The first word that is not an option selects
// the command, so a command's own options have to come after it, while the global ones may stand
// on either side. An option given twice keeps its last value: "--baud 300 --baud 9600" ends with
// 9600.
ParseResult parseArguments(const QStringList& args)
{
    ParseResult result;
    Options& o = result.options;
    QStringList positional;
    bool optionsEnded = false;
    // Stays null until the command word has been seen; the loop uses this both to recognise that
    // word and to refuse command options that come too early.
    const CommandInfo* info = nullptr;

    for (int i = 0; i < args.size(); ++i) {
        QString arg = args.at(i);
        // A lone "-" counts as a word, not as an option. An empty argument also lands here: as the
        // first word it is an unknown command, later it is refused by the check for empty words
        // below the loop.
        if (optionsEnded || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            // After "--" a word is no longer taken as the command. With "-- scan COM3" both words
            // become positional and the parse ends with "no command given".
            if (!info && !optionsEnded) {
                info = findCommand(arg);
                if (!info) {
                    result.error = QStringLiteral("unknown command '%1'").arg(arg);
                    return result;
                }
                // Set at once and not after the loop, so that "read --help" returns with both the
                // command and the help flag, and the caller can choose the right help text.
                o.command = info->command;
                continue;
            }
            positional << arg;
            continue;
        }
        // Lets a file or channel name begin with a dash: in "export-csv P C -- -list.csv" the last
        // argument is taken as FILE.
        if (arg == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        QString value;
        bool hasValue = false;
        const int eq = arg.indexOf(QLatin1Char('='));
        // Splits "--port=COM3" at the first equals sign, so a further one stays in the value. Only
        // long options are split: "-v=1" stays whole, matches nothing below and is refused as an
        // option. hasValue is kept apart from value because "--json=" carries a value too, though
        // an empty one.
        if (arg.startsWith(QLatin1String("--")) && eq > 0) {
            value = arg.mid(eq + 1);
            arg = arg.left(eq);
            hasValue = true;
        }
        // Takes the value after the equals sign or else the next argument, and moves the loop
        // index on so that this argument is not parsed again. It does not look at a leading dash,
        // which is what makes "--min-rssi -90" work; it also means that "--port --json" takes
        // "--json" as the port name.
        auto takeValue = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= args.size()) {
                result.error = QStringLiteral("%1 needs a value").arg(arg);
                return false;
            }
            value = args.at(++i);
            return true;
        };
        // Guards the plain switches. Without it "--dry-run=no" would be split above and then turn
        // the dry run on.
        auto noValue = [&]() -> bool {
            if (hasValue)
                result.error = QStringLiteral("%1 takes no value").arg(arg);
            return !hasValue;
        };

        // The global options are handled before the table is asked, so they work with no command
        // yet and need no entry in the rows.
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            if (!noValue())
                return result;
            o.help = true;
            continue;
        }
        if (arg == QLatin1String("--version")) {
            if (!noValue())
                return result;
            o.version = true;
            continue;
        }
        if (arg == QLatin1String("--json")) {
            if (!noValue())
                return result;
            o.json = true;
            continue;
        }
        if (arg == QLatin1String("-v") || arg == QLatin1String("--verbose")) {
            if (!noValue())
                return result;
            o.verbose = true;
            continue;
        }
        // From here on an option has to belong to the command. Without a command it is unknown,
        // even if a later word would allow it: "--baud 300 scan COM3" fails at "--baud".
        if (!info || !info->options.contains(arg)) {
            // Name and option are filled in by one call of arg(), so a "%2" typed by the user is
            // shown as it is and not replaced.
            result.error = info ? QStringLiteral("%1 does not take the option %2").arg(QLatin1String(info->name), arg)
                                : QStringLiteral("unknown option %1").arg(arg);
            return result;
        }
        if (arg == QLatin1String("--scan")) {
            if (!noValue())
                return result;
            o.scan = true;
        } else if (arg == QLatin1String("--port")) {
            if (!takeValue())
                return result;
            // An empty port would look the same in Options as no --port at all, so a blank value
            // is an error and not silently dropped.
            if (value.trimmed().isEmpty()) {
                result.error = QStringLiteral("--port needs a port name");
                return result;
            }
            o.port = value.trimmed();
        } else if (arg == QLatin1String("--baud")) {
            if (!takeValue())
                return result;
            bool ok = false;
            const int baud = value.toInt(&ok);
            // The ok flag catches text that is not a number, such as "2400x" or the empty value of
            // "--baud=".
            if (!ok || !validBaud(baud)) {
                result.error = QStringLiteral("--baud must be one of 300, 600, 1200, 2400, 4800, 9600, 19200, 38400 "
                                              "(not '%1')").arg(value);
                return result;
            }
            o.baud = baud;
        } else if (arg == QLatin1String("--max")) {
            if (!takeValue())
                return result;
            bool ok = false;
            const int max = value.toInt(&ok);
            // The upper limit equals the default of Options::maxEntries, so the option can lower
            // the limit but not raise it.
            if (!ok || max < 1 || max > 63) {
                result.error = QStringLiteral("--max must be a number of whitelist entries from 1 to 63 (not '%1')")
                                   .arg(value);
                return result;
            }
            o.maxEntries = max;
        } else if (arg == QLatin1String("--dry-run")) {
            if (!noValue())
                return result;
            o.dryRun = true;
        } else if (arg == QLatin1String("--skip-encrypted-without-key")) {
            if (!noValue())
                return result;
            o.skipEncryptedWithoutKey = true;
        } else if (arg == QLatin1String("--rebalance")) {
            if (!takeValue())
                return result;
            bool ok = false;
            const int db = value.toInt(&ok);
            // Zero is refused because it is the default that stands for no moving; leaving the
            // option out is how to get it.
            if (!ok || db < 1 || db > 100) {
                result.error = QStringLiteral("--rebalance must be a number of dB from 1 to 100 (not '%1')").arg(value);
                return result;
            }
            o.rebalanceDb = db;
        } else if (arg == QLatin1String("--min-rssi")) {
            if (!takeValue())
                return result;
            bool ok = false;
            const int dbm = value.toInt(&ok);
            // Both ends are allowed: -150 and 0 pass, -151 and 1 do not.
            if (!ok || dbm < -150 || dbm > 0) {
                result.error = QStringLiteral("--min-rssi must be a signal strength in dBm from -150 to 0 (not '%1')")
                                   .arg(value);
                return result;
            }
            // The flag is needed because 0 is a valid limit and also the default of minRssi; the
            // number alone could not tell whether the option was given.
            o.useMinRssi = true;
            o.minRssi = dbm;
        } else if (arg == QLatin1String("--language")) {
            if (!takeValue())
                return result;
            // Exact match, so "EN" and an empty value are refused; an empty language in Options
            // therefore means that the option was not given.
            if (value != QLatin1String("en") && value != QLatin1String("de")) {
                result.error = QStringLiteral("--language must be en or de (not '%1')").arg(value);
                return result;
            }
            o.language = value;
        }
    }

    // Comes before the checks of command and words, so "read --help" needs no PROJECT or CHANNEL.
    // It also comes after the loop, so a mistake anywhere in the options still wins: "read --help
    // --max 5" reports that read does not take --max.
    if (o.help || o.version)
        return result;
    if (!info) {
        result.error = QStringLiteral("no command given");
        return result;
    }
    // Too many words are refused like too few. The exact number is also what makes the fixed
    // indices in the loop and the switch below valid.
    if (positional.size() != info->positional.size()) {
        // For "read P" this gives "read takes PROJECT CHANNEL (1 given)". The first call fills %1
        // and %2 together, the second fills the %3 that is left.
        result.error = QStringLiteral("%1 takes %2 (%3 given)")
                           .arg(QLatin1String(info->name), info->positional.join(QLatin1Char(' ')))
                           .arg(positional.size());
        return result;
    }
    // Refuses words that are empty or only blanks, as a script produces with an unset variable in
    // quotes, and names the one concerned from the table.
    for (int i = 0; i < positional.size(); ++i) {
        if (positional.at(i).trimmed().isEmpty()) {
            result.error = QStringLiteral("%1 must not be empty").arg(info->positional.at(i));
            return result;
        }
    }
    // Hands the words to their fields in the order of the table's positional names.
    switch (o.command) {
    case Command::Scan:
        // The port is trimmed like the value of --port. Project, channel and file below are kept
        // exactly as typed, since blanks can be part of such names.
        o.port = positional.at(0).trimmed();
        break;
    case Command::Read:
    case Command::Autoconfig:
    case Command::VerifyKeys:
        o.project = positional.at(0);
        o.channel = positional.at(1);
        break;
    // The second word is the key file here, not a channel, so o.channel stays empty for this
    // command.
    case Command::ImportKeys:
        o.project = positional.at(0);
        o.file = positional.at(1);
        break;
    case Command::ExportCsv:
    case Command::Report:
        o.project = positional.at(0);
        o.channel = positional.at(1);
        o.file = positional.at(2);
        break;
    // Not reached, because a command found in the table is never None; the case completes the
    // switch over the enum.
    case Command::None:
        break;
    }
    return result;
}

QString generalHelp()
{
    // The command list and the global options are plain text, not built from commands(), so a new
    // command has to be added here as well. The port text and the exit codes are appended from the
    // shared constants.
    return QStringLiteral(
        "Usage: taveloconf-cli [--json] [--verbose] COMMAND ARGUMENTS...\n"
        "\n"
        "Configures wireless-to-wired M-Bus gateways from scripts, on the same project\n"
        "files and key store as TaveloConf.\n"
        "\n"
        "Commands:\n"
        "  scan PORT            find the gateways on a line and list them\n"
        "  read PROJECT CHANNEL\n"
        "                       read every gateway of a channel and save the project\n"
        "  autoconfig PROJECT CHANNEL\n"
        "                       whitelist every heard meter on the gateway that hears\n"
        "                       it best, then save the project (--dry-run: the plan)\n"
        "  import-keys PROJECT FILE\n"
        "                       import a key file into the project's key store\n"
        "  export-csv PROJECT CHANNEL FILE\n"
        "                       write the channel's device list as CSV\n"
        "  report PROJECT CHANNEL FILE.pdf\n"
        "                       write the channel's commissioning report as PDF\n"
        "                       and HTML\n"
        "  verify-keys PROJECT CHANNEL\n"
        "                       try the key store's keys on the telegrams of the\n"
        "                       channel's encrypted meters; writes nothing\n"
        "\n"
        "Options for every command:\n"
        "  --json               results as one JSON document instead of plain text\n"
        "  -v, --verbose        write the program log (frames included) to standard error\n"
        "  -h, --help           show this help, or a command's help after its name\n"
        "  --version            show the version\n"
        "\n"
        "CHANNEL is a channel's name (as shown in TaveloConf) or its uuid. Results go to\n"
        "standard output, progress and errors to standard error. Projects are saved\n"
        "only after they were read without error and only when the command succeeded;\n"
        "the file is replaced in one step. Keys are never shown.\n"
        "The serial timeouts are those of TaveloConf's settings.\n"
        "\n")
        + QLatin1String(kPortText) + QLatin1String("\n") + QLatin1String(kExitCodes)
        + QStringLiteral("\nRun 'taveloconf-cli COMMAND --help' for the options of a command.\n");
}

// Each case supplies the part that belongs to one command, with the port text appended where the
// command opens a port; the closing lines common to them are added after the switch.
QString commandHelp(Command command)
{
    QString text;
    switch (command) {
    case Command::Scan:
        text = QStringLiteral(
            "Usage: taveloconf-cli scan PORT [--baud B] [--json]\n"
            "\n"
            "Searches the line on PORT for gateways (secondary-address search for the\n"
            "gateways' manufacturer and medium) and lists each one found with its\n"
            "identification number and secondary address. Nothing is saved.\n"
            "\n"
            "  --baud B   baud rate of the line: 300, 600, 1200, 2400 (default), 4800,\n"
            "             9600, 19200 or 38400\n"
            "\n") + QLatin1String(kPortText);
        break;
    case Command::Read:
        text = QStringLiteral(
            "Usage: taveloconf-cli read PROJECT CHANNEL [--scan] [--port PORT] [--baud B] [--json]\n"
            "\n"
            "Reads the state, radio scan list and whitelist of every gateway of CHANNEL\n"
            "and saves the project. A channel without gateways is searched first.\n"
            "If any gateway does not answer, the project is not saved.\n"
            "\n"
            "  --scan         search the line for new gateways before reading\n"
            "  --port PORT    use PORT instead of the channel's port (saved with it)\n"
            "  --baud B       use this baud rate instead of the channel's (saved with it)\n"
            "\n") + QLatin1String(kPortText);
        break;
    case Command::Autoconfig:
        // The limits and defaults named here repeat the checks in parseArguments (1 to 63 for
        // --max, 1 to 100 for --rebalance) and have to follow them.
        text = QStringLiteral(
            "Usage: taveloconf-cli autoconfig PROJECT CHANNEL [--dry-run] [--max N] [--rebalance DB]\n"
            "                  [--skip-encrypted-without-key] [--min-rssi DBM] [--port PORT] [--baud B] [--json]\n"
            "\n"
            "Automatic whitelisting: reads every gateway of CHANNEL and plans where each\n"
            "meter that no gateway forwards yet goes: onto the gateway that hears it best\n"
            "and still has room, meters heard by fewer gateways first. Then applies the\n"
            "plan one meter after the other, keys from the key store with the entries,\n"
            "and prints per meter whether it is done (the whitelist read back holds it),\n"
            "failed (and why) or skipped, with the meters left out and why. Saves the\n"
            "project when every meter is done. A channel without gateways is searched\n"
            "first.\n"
            "\n"
            "  --dry-run      print the plan and write nothing (the project is not saved)\n"
            "  --max N        fill no whitelist beyond N entries (1 to 63, default 63),\n"
            "                 to leave room for meters added later\n"
            "  --rebalance DB move a whitelisted meter that a gateway with room hears at\n"
            "                 least DB dB better (1 to 100): removed first, then added\n"
            "  --skip-encrypted-without-key\n"
            "                 leave out encrypted meters the key store has no key for\n"
            "  --min-rssi DBM a gateway hearing a meter below DBM (e.g. -90) does not get it\n"
            "  --port PORT    use PORT instead of the channel's port (saved with it)\n"
            "  --baud B       use this baud rate instead of the channel's (saved with it)\n"
            "\n") + QLatin1String(kPortText);
        break;
    case Command::ImportKeys:
        text = QStringLiteral(
            "Usage: taveloconf-cli import-keys PROJECT FILE [--json]\n"
            "\n"
            "Imports the AES keys of a key file into the project's key store and gives\n"
            "every meter of the project its key from the store, then saves the project.\n"
            "A key file has one key per line: manufacturer;id;key, id;key or\n"
            "manufacturer;key. Lines that are not valid are skipped (see --verbose);\n"
            "a file without a single valid key changes nothing. Keys are never shown.\n");
        break;
    case Command::ExportCsv:
        text = QStringLiteral(
            "Usage: taveloconf-cli export-csv PROJECT CHANNEL FILE [--json]\n"
            "\n"
            "Writes the device list of CHANNEL as it was last read into FILE:\n"
            "semicolon-separated, one row per meter of every gateway, with a header row.\n"
            "An existing FILE is replaced only once the new list is complete. Nothing is\n"
            "sent on the line.\n");
        break;
    case Command::Report:
        text = QStringLiteral(
            "Usage: taveloconf-cli report PROJECT CHANNEL FILE.pdf [--language en|de] [--json]\n"
            "\n"
            "Writes the commissioning report of CHANNEL as it was last read: the project,\n"
            "the date, every gateway with its settings and whitelist (whether a key is set,\n"
            "never the key), the last test reads with their data, and the coverage matrix.\n"
            "FILE.pdf is written, and the same report as HTML beside it (FILE.html). An\n"
            "existing file is replaced only once the new report is complete. Nothing is\n"
            "sent on the line.\n"
            "\n"
            "  --language L   en or de; default: the language chosen in TaveloConf\n");
        break;
    case Command::VerifyKeys:
        text = QStringLiteral(
            "Usage: taveloconf-cli verify-keys PROJECT CHANNEL [--port PORT] [--baud B] [--json]\n"
            "\n"
            "Reads the lists of every gateway of CHANNEL, then each whitelisted encrypted\n"
            "meter through its gateway. When the gateway cannot decrypt the meter, it\n"
            "forwards the meter's own encrypted telegram, and the key store's key for the\n"
            "meter is tried on it here. One line per meter:\n"
            "\n"
            "  proven                    the store's key opens the telegram: it is the\n"
            "                            meter's key and can be written to the gateway\n"
            "  wrong                     the store's key does not open it (the entry it\n"
            "                            comes from and the check that failed are named)\n"
            "  no key                    the key store holds no key for the meter\n"
            "  not readable              no answer, or nothing received from the meter yet\n"
            "  decrypted by the gateway  the gateway already opens the telegram; the\n"
            "                            store's key is not tried\n"
            "\n"
            "Nothing is written: not to the gateways, not to the project. Keys are never\n"
            "shown. Exit code 6 when a gateway or a meter could not be read fully; the\n"
            "meters that were read are listed all the same.\n"
            "\n"
            "  --port PORT    use PORT instead of the channel's port\n"
            "  --baud B       use this baud rate instead of the channel's\n"
            "\n") + QLatin1String(kPortText);
        break;
    // Help asked for without a command gets the general text. It returns directly, because that
    // text already holds the global options and the exit codes that the closing lines below point
    // to.
    case Command::None:
        return generalHelp();
    }
    return text + QStringLiteral("\nOptions for every command: --json, -v/--verbose, -h/--help.\n"
                                 "See 'taveloconf-cli --help' for the exit codes.\n");
}

} // namespace cli
