// taveloconf-decode as support runs it: a frame from a file or standard input in, JSON out;
// anything else a message and a non-zero exit. With a key file, an encrypted frame is opened
// first (the published mode-5 telegram of tst_mbusdecryption); the key never shows.
#include <QtTest>

namespace {

// Both macros have to be defined by the build as string literals. The trailing slash of kHere lets
// names such as "frames/" be appended directly.
const QString kTool = QStringLiteral(TAVELO_DECODE_TOOL);
const QString kHere = QStringLiteral(TAVELO_TEST_DATA_DIR "/");

// exitCode stays -1 when the tool does not start, does not finish in time or crashes. The tests
// expect 0, 1 or 2, so such a run cannot pass for a result.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run runTool(const QStringList& args, const QByteArray& input = QByteArray())
{
    QProcess p;
    p.start(kTool, args);
    Run run;
    if (!p.waitForStarted(10000))
        return run;
    p.write(input);
    // Closing the channel gives the tool its end of input. Without it a run that reads standard
    // input would wait for more until the 30 s limit.
    p.closeWriteChannel();
    if (!p.waitForFinished(30000))
        return run;
    // After a crash exitCode() means nothing, so the exit status is asked first.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

// The file is read without text translation, so comparisons see its exact line ends. An unreadable
// file gives empty bytes.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the rows for
// the slot of the same name without that ending.
class TestMbusDecodeTool : public QObject {
    Q_OBJECT
private slots:
    void frameToJson_data();
    void frameToJson();
    void badInput_data();
    void badInput();
    void undecodableRecord();
    void keyFile_data();
    void keyFile();
    void help();
};

void TestMbusDecodeTool::frameToJson_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<bool>("fromStdin");
    QTest::newRow("file") << "heat-meter-joule" << false;
    QTest::newRow("standard input") << "heat-meter-joule" << true;
    QTest::newRow("texts and dates") << "water-meter-texts" << false;
}

void TestMbusDecodeTool::frameToJson()
{
    QFETCH(QString, frame);
    QFETCH(bool, fromStdin);
    const QString path = kHere + "frames/" + frame + ".hex";
    // "-" names standard input. Both ways in must give the same JSON, so they share one expected
    // file.
    const Run run = fromStdin ? runTool({"-"}, fileBytes(path)) : runTool({path});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    // The comparison is byte for byte: a change in key order, indentation or the final newline
    // needs new expected files.
    QCOMPARE(run.out, fileBytes(kHere + "expected/" + frame + ".json"));
    QJsonParseError error;
    // Parsing also guards the expected file itself, which could match the output and still not be
    // JSON.
    QJsonDocument::fromJson(run.out, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
}

// Exit code 1 stands for input that cannot be read or decoded, 2 for wrong arguments. Rows without
// arguments feed the tool through standard input.
void TestMbusDecodeTool::badInput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // The checksum is the low byte of the sum from the control field on: 08 + 01 + 72 = 7B. The
    // bad checksum row changes only this byte, to 7C.
    const QByteArray frame = "68 03 03 68 08 01 72 7B 16";   // control frame, valid
    QTest::newRow("nothing") << QStringList() << QByteArray("  \n") << 1 << "no bytes given";
    // Lines and columns count from 1: "68" and the space take columns 1 to 3, so "0x03" starts at
    // column 4.
    QTest::newRow("not hex") << QStringList() << QByteArray("68 0x03") << 1 << "line 1, column 4: \"0x03\" is not hexadecimal";
    QTest::newRow("half a byte") << QStringList() << QByteArray("68\n 031") << 1 << "line 2, column 2: \"031\" is not made of whole byte pairs";
    // The length 1F announces 31 bytes between the second 68 and the checksum, but only one of
    // them is there.
    QTest::newRow("incomplete") << QStringList() << QByteArray("68 1F 1F 68 08") << 1 << "incomplete frame";
    QTest::newRow("bad checksum") << QStringList() << QByteArray("68 03 03 68 08 01 72 7C 16") << 1
                                  << "not a valid M-Bus frame: Checksum mismatch in long frame.";
    QTest::newRow("two frames") << QStringList() << frame + " E5" << 1 << "1 byte follows the frame";
    QTest::newRow("acknowledgement") << QStringList() << QByteArray("E5") << 1 << "the frame is an acknowledgement";
    QTest::newRow("no data") << QStringList() << frame << 1 << "the frame is a control frame";
    // The checksum is right (53 + FE + 51 + 0F = 1B1, low byte B1), so the frame parses and is
    // refused for its control field alone.
    QTest::newRow("master frame") << QStringList() << QByteArray("68 04 04 68 53 FE 51 0F B1 16") << 1
                                  << "cannot decode the frame's data: Control field 0x53 is not a slave response.";
    QTest::newRow("missing file") << QStringList{kHere + "no-such-file.hex"} << QByteArray() << 1 << "cannot open";
    QTest::newRow("unknown option") << QStringList{"--pretty"} << QByteArray() << 2 << "unexpected argument \"--pretty\"";
    QTest::newRow("two files") << QStringList{"a.hex", "b.hex"} << QByteArray() << 2 << "unexpected argument \"b.hex\"";
    // An even number of valid digits, 50000 bytes in all, so neither the digits nor their pairing
    // can be the reason for refusal, only the length.
    QTest::newRow("huge input") << QStringList() << QByteArray(100000, 'A') << 1 << "input too long for one frame";
}

void TestMbusDecodeTool::badInput()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(QString, message);
    const Run run = runTool(args, input);
    // QTEST compares with the row's column of that name, which is why exitCode is not fetched
    // above.
    QTEST(run.exitCode, "exitCode");
    QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
    // A refused input leaves standard output empty, so a program reading the JSON never gets a
    // part of it.
    QCOMPARE(run.out, QByteArray());
}

// Unlike the rows of badInput, this frame is valid and only one record fails: the exit code is 1,
// yet the JSON is still written, with the failure listed under "errors".
void TestMbusDecodeTool::undecodableRecord()
{
    const Run run = runTool({kHere + "bad/date-in-one-byte.hex"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("record 1: a date or time cannot be coded in DIF data field 0x1"), run.err.constData());
    const QJsonObject json = QJsonDocument::fromJson(run.out).object();
    const QJsonArray records = json["records"].toArray();
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].toObject()["value"].toDouble(), 0.001);   // the good record still shows
    QVERIFY(records[1].toObject()["value"].isNull());
    const QJsonArray errors = json["errors"].toArray();
    QCOMPARE(errors.size(), 1);
    // Records count from 0, so 1 is the second one, matching "record 1" in the message. It also
    // differs from the 0 that toInt() gives for a missing number.
    QCOMPARE(errors[0].toObject()["record"].toInt(), 1);
}

void TestMbusDecodeTool::keyFile_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QByteArray>("keyFile"); // empty: none is written
    QTest::addColumn<QStringList>("options"); // KEYFILE and FRAME stand for the files' paths
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // A key file may hold a comment line, spaces, line breaks and lower case; the digits of both
    // lines together make the 32 of one key.
    const QByteArray key = "# the meter's key\n00010203 04050607\n08090a0b 0c0d0e0f\n";
    const QStringList withKey{"--key-file", "KEYFILE"};
    QTest::newRow("opens the published telegram") << "frames/amb8426-mode5" << key << withKey << 0 << "decrypted with the key in";
    QTest::newRow("option with its value") << "frames/amb8426-mode5" << key << QStringList{"--key-file=KEYFILE"} << 0
                                           << "decrypted with the key in";
    // This key is well formed, so it is refused only after decryption, when the plaintext lacks
    // its two leading 2F bytes.
    QTest::newRow("wrong key") << "frames/amb8426-mode5" << QByteArray("0EB7AF18990BDB98AA9D5C5012BF5EDF\n") << withKey << 1
                               << "does not open the frame: wrong key: the decrypted telegram does not start with 2F 2F";
    QTest::newRow("31 digits") << "frames/amb8426-mode5" << QByteArray("0EB7AF18990BDB98AA9D5C5012BF5ED\n") << withKey << 1
                               << "does not hold one key of 32 hexadecimal digits";
    QTest::newRow("two keys") << "frames/amb8426-mode5" << key + key << withKey << 1 << "does not hold one key";
    QTest::newRow("missing key file") << "frames/amb8426-mode5" << QByteArray() << withKey << 1 << "cannot open the key file";
    // A key that is not needed is no error: the tool says so on standard error and still writes
    // the JSON.
    QTest::newRow("nothing encrypted") << "frames/heat-meter-joule" << key << withKey << 0 << "holds nothing encrypted";
    QTest::newRow("key on the command line") << "frames/amb8426-mode5" << QByteArray()
                                             << QStringList{"--key", "000102030405060708090A0B0C0D0E0F"} << 2
                                             << "put it in a file and give --key-file FILE";
    // FRAME is placed first here so that --key-file comes last. Were the frame's path appended
    // after it, the option would take that path as its value.
    QTest::newRow("no key file named") << "frames/amb8426-mode5" << QByteArray() << QStringList{"FRAME", "--key-file"} << 2
                                       << "--key-file needs the name of a file";
}

void TestMbusDecodeTool::keyFile()
{
    QFETCH(QString, frame);
    QFETCH(QByteArray, keyFile);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString keyPath = dir.filePath(QStringLiteral("meter.key"));
    // With no file written, keyPath names a file that does not exist, which the missing key file
    // row relies on. The block also closes the file before the tool starts, so that its buffered
    // bytes are on disk.
    if (!keyFile.isEmpty()) {
        QFile file(keyPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(keyFile);
    }
    // The replacement works inside a string too, which turns "--key-file=KEYFILE" into the option
    // with the real path.
    options.replaceInStrings(QStringLiteral("KEYFILE"), keyPath);
    if (!options.contains(QStringLiteral("FRAME")))
        options << QStringLiteral("FRAME");
    options.replaceInStrings(QStringLiteral("FRAME"), kHere + frame + ".hex");
    const Run run = runTool(options);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
    // Whatever the outcome, no part of a key shows.
    for (const QByteArray& part : {QByteArray("00010203"), QByteArray("0C0D0E0F"), QByteArray("0EB7AF18"), QByteArray("5C5012BF")}) {
        // Upper-casing the output catches a key echoed in either case, and searching for
        // eight-digit pieces catches one shown only in part.
        QVERIFY(!run.out.toUpper().contains(part));
        QVERIFY(!run.err.toUpper().contains(part));
    }
    if (exitCode != 0 || frame != QLatin1String("frames/amb8426-mode5")) {
        // A failure must leave standard output empty, while the frame with nothing encrypted must
        // still give output. Only the opened telegram goes on to the checks below.
        QVERIFY(exitCode != 0 ? run.out.isEmpty() : !run.out.isEmpty());
        return;
    }
    // The decrypted telegram's one record: the meter's plain-text unit, sent reversed.
    const QJsonObject json = QJsonDocument::fromJson(run.out).object();
    const QJsonArray records = json["records"].toArray();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].toObject()["quantity"].toString(), QStringLiteral("ENC TEST"));
    // The manufacturer comes from the header, which is not encrypted: A2 05 is 05A2 = 1 * 1024 +
    // 13 * 32 + 2, the letters A, M and B.
    QCOMPARE(json["header"].toObject()["manufacturer"].toString(), QStringLiteral("AMB"));
}

void TestMbusDecodeTool::help()
{
    // Help that was asked for is a success and goes to standard output, unlike the argument
    // errors, which exit with 2 and write to standard error.
    const Run run = runTool({"--help"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.startsWith("Usage: taveloconf-decode [--key-file KEYFILE] [FILE]"));
    QVERIFY(run.out.contains("never shows in the process"));
}

QTEST_GUILESS_MAIN(TestMbusDecodeTool)
#include "tst_mbusdecodetool.moc"
