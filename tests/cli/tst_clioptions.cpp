// The command line as taveloconf-cli reads it: commands, their arguments and options, and
// what is refused with which message.
#include "cli/CliOptions.h"

#include <QtTest>

using namespace cli;

// The two parsing tests are table-driven: Qt Test runs accepted and refused once for each row that
// their _data slots add. The other two slots call the parser and the help functions directly.
// Nothing is shared between the slots, so rows and tests can be added in any order.
class TestCliOptions : public QObject
{
    Q_OBJECT

private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void helpNamesEveryCommandAndExitCode();
    void autoconfigOptions();
};

// A row holds the arguments without the program name, followed by the seven expected values. The
// values must be streamed in the order and with the types of the addColumn calls. An empty text or
// a baud of 0 is what the parser leaves when that part was not given.
void TestCliOptions::accepted_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("project");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("json");

    QTest::newRow("scan") << QStringList{"scan", "/dev/ttyUSB0"} << int(Command::Scan) << "/dev/ttyUSB0" << 0 << ""
                          << "" << "" << false;
    // Options may stand on either side of the command and its arguments: --json comes before scan
    // here and --baud after the port.
    QTest::newRow("scan tcp, baud after") << QStringList{"--json", "scan", "tcp://10.0.0.5:10001", "--baud", "9600"}
                                          << int(Command::Scan) << "tcp://10.0.0.5:10001" << 9600 << "" << "" << ""
                                          << true;
    // For scan the port is a positional argument, while read takes it from --port; both end up in
    // options.port. The row also mixes the two spellings of a value, --baud=300 and --port gw:1,
    // and keeps the blank in a channel name.
    QTest::newRow("read with --baud=") << QStringList{"read", "a.pro", "Building A", "--baud=300", "--port", "gw:1"}
                                       << int(Command::Read) << "gw:1" << 300 << "a.pro" << "Building A" << "" << false;
    // The row shows that --max 40 is accepted. There is no column for its value, so that value is
    // not compared.
    QTest::newRow("autoconfig") << QStringList{"autoconfig", "a.pro", "B", "--max", "40"} << int(Command::Autoconfig)
                                << "" << 0 << "a.pro" << "B" << "" << false;
    QTest::newRow("import-keys") << QStringList{"import-keys", "a.pro", "keys.csv", "--json"}
                                 << int(Command::ImportKeys) << "" << 0 << "a.pro" << "" << "keys.csv" << true;
    // After a bare -- the next argument is positional even though it begins with a dash, so
    // -list.csv becomes the file instead of an unknown option.
    QTest::newRow("export-csv, file after --") << QStringList{"export-csv", "a.pro", "B", "--", "-list.csv"}
                                               << int(Command::ExportCsv) << "" << 0 << "a.pro" << "B" << "-list.csv"
                                               << false;
    QTest::newRow("report") << QStringList{"report", "a.pro", "B", "r.pdf"} << int(Command::Report) << "" << 0
                            << "a.pro" << "B" << "r.pdf" << false;
    QTest::newRow("verify-keys on another port") << QStringList{"--json", "verify-keys", "a.pro", "B", "--port", "gw:1"}
                                                 << int(Command::VerifyKeys) << "gw:1" << 0 << "a.pro" << "B" << "" << true;
}

void TestCliOptions::accepted()
{
    QFETCH(QStringList, args);
    const ParseResult r = parseArguments(args);
    // Checked first so that a line refused by mistake shows the parser's message and not a
    // mismatch in some field.
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    // QTEST compares with the named column of the current row. The command is cast because its
    // column holds an int.
    QTEST(int(r.options.command), "command");
    QTEST(r.options.port, "port");
    QTEST(r.options.baud, "baud");
    QTEST(r.options.project, "project");
    QTEST(r.options.channel, "channel");
    QTEST(r.options.file, "file");
    QTEST(r.options.json, "json");
}

// The message is only the start of the expected error, so a row can stop before a part that may
// change, such as the list of baud rates.
void TestCliOptions::refused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    QTest::newRow("nothing") << QStringList{} << "no command given";
    QTest::newRow("unknown command") << QStringList{"flash", "x"} << "unknown command 'flash'";
    // The number in brackets counts the arguments after the command: a.pro alone gives 1, while
    // the two ports of the next row give 2.
    QTest::newRow("missing argument") << QStringList{"read", "a.pro"} << "read takes PROJECT CHANNEL (1 given)";
    QTest::newRow("extra argument") << QStringList{"scan", "a", "b"} << "scan takes PORT (2 given)";
    QTest::newRow("odd baud") << QStringList{"scan", "p", "--baud", "1234"} << "--baud must be one of";
    QTest::newRow("baud without value") << QStringList{"scan", "p", "--baud"} << "--baud needs a value";
    // A number out of range and a text that is no number, as in the next row, get the same
    // message.
    QTest::newRow("max too large") << QStringList{"autoconfig", "a", "b", "--max", "64"} << "--max must be";
    QTest::newRow("max not a number") << QStringList{"autoconfig", "a", "b", "--max=all"} << "--max must be";
    // The three arguments export-csv needs are all there, so the refusal can come only from the
    // option.
    QTest::newRow("option of another command") << QStringList{"export-csv", "a", "b", "c", "--max", "3"}
                                               << "export-csv does not take the option --max";
    // A port of nothing but blanks counts as empty.
    QTest::newRow("empty port") << QStringList{"scan", "  "} << "PORT must not be empty";
    QTest::newRow("flag with value") << QStringList{"read", "a", "b", "--scan=yes"} << "--scan takes no value";
    QTest::newRow("report language") << QStringList{"report", "a", "b", "r.pdf", "--language", "fr"} << "--language must be en or de";
    QTest::newRow("language of another command") << QStringList{"read", "a", "b", "--language=de"}
                                                 << "read does not take the option --language";
    // Zero is refused when typed, although rebalanceDb is also 0 when the option is absent.
    QTest::newRow("rebalance zero") << QStringList{"autoconfig", "a", "b", "--rebalance", "0"} << "--rebalance must be";
    QTest::newRow("min rssi positive") << QStringList{"autoconfig", "a", "b", "--min-rssi=5"} << "--min-rssi must be";
    QTest::newRow("min rssi without value") << QStringList{"autoconfig", "a", "b", "--min-rssi"} << "--min-rssi needs a value";
    QTest::newRow("dry run with value") << QStringList{"autoconfig", "a", "b", "--dry-run=no"} << "--dry-run takes no value";
    QTest::newRow("dry run of another command") << QStringList{"read", "a", "b", "--dry-run"}
                                                << "read does not take the option --dry-run";
    QTest::newRow("verify-keys takes no --scan") << QStringList{"verify-keys", "a", "b", "--scan"}
                                                << "verify-keys does not take the option --scan";
}

void TestCliOptions::refused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const ParseResult r = parseArguments(args);
    // If a line is accepted by mistake its error is empty, which does not start with the message,
    // so the row fails.
    QVERIFY2(r.error.startsWith(message), qPrintable(r.error));
}

void TestCliOptions::autoconfigOptions()
{
    const ParseResult plain = parseArguments({"autoconfig", "a.pro", "B"});
    QVERIFY(!plain.options.dryRun);
    QCOMPARE(plain.options.rebalanceDb, 0);
    QVERIFY(!plain.options.skipEncryptedWithoutKey);
    // Whether a limit was given is told by useMinRssi and not by a special value of minRssi, so a
    // caller must look at the flag first.
    QVERIFY(!plain.options.useMinRssi);

    const ParseResult all = parseArguments({"autoconfig", "a.pro", "B", "--dry-run", "--rebalance", "6",
                                            "--skip-encrypted-without-key", "--min-rssi=-90"});
    QVERIFY2(all.error.isEmpty(), qPrintable(all.error));
    QVERIFY(all.options.dryRun);
    QCOMPARE(all.options.rebalanceDb, 6);
    QVERIFY(all.options.skipEncryptedWithoutKey);
    QVERIFY(all.options.useMinRssi);
    QCOMPARE(all.options.minRssi, -90);
}

void TestCliOptions::helpNamesEveryCommandAndExitCode()
{
    const QString help = generalHelp();
    // The texts are compared literally, so a changed argument name in the help must be changed
    // here too.
    for (const char* command : {"scan PORT", "read PROJECT CHANNEL", "autoconfig PROJECT CHANNEL",
                                "import-keys PROJECT FILE", "export-csv PROJECT CHANNEL FILE", "report PROJECT",
                                "verify-keys PROJECT CHANNEL"})
        QVERIFY2(help.contains(QLatin1String(command)), command);
    // The loop needs the exit codes to be consecutive from ExitOk to ExitUnavailable. The line
    // break and the blanks around the number make sure that it starts a line of the list and is
    // not a digit from some other text.
    for (int code = ExitOk; code <= ExitUnavailable; ++code)
        QVERIFY2(help.contains(QStringLiteral("\n  %1  ").arg(code)), qPrintable(QString::number(code)));
    QVERIFY(help.contains(QLatin1String("tcp://host:port")));
    // A command's help starts with its own usage line.
    for (Command c : {Command::Scan, Command::Read, Command::Autoconfig, Command::ImportKeys, Command::ExportCsv,
                      Command::Report, Command::VerifyKeys})
        QVERIFY(commandHelp(c).startsWith(QStringLiteral("Usage: taveloconf-cli ") + commandName(c) + QLatin1Char(' ')));
    // Help is recognised without the PROJECT and CHANNEL that read otherwise needs, and the
    // command is still recorded, as checked below.
    QVERIFY(parseArguments({"read", "--help"}).options.help);
    QCOMPARE(parseArguments({"report", "a", "b", "r.pdf", "--language=de"}).options.language, QStringLiteral("de"));
    // Without --language the field stays empty instead of being set to en, so a caller can tell
    // that nothing was chosen.
    QVERIFY(parseArguments({"report", "a", "b", "r.pdf"}).options.language.isEmpty());
    QCOMPARE(int(parseArguments({"read", "--help"}).options.command), int(Command::Read));
}

QTEST_APPLESS_MAIN(TestCliOptions)
#include "tst_clioptions.moc"
