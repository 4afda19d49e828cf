// taveloconf-decode as support runs it: a frame from a file or standard input in, JSON out;
// anything else a message and a non-zero exit.
#include <QtTest>

namespace {

const QString kTool = QStringLiteral(TAVELO_DECODE_TOOL);
const QString kHere = QStringLiteral(TAVELO_TEST_DATA_DIR "/");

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
    p.closeWriteChannel();
    if (!p.waitForFinished(30000))
        return run;
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestMbusDecodeTool : public QObject {
    Q_OBJECT
private slots:
    void frameToJson_data();
    void frameToJson();
    void badInput_data();
    void badInput();
    void undecodableRecord();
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
    const Run run = fromStdin ? runTool({"-"}, fileBytes(path)) : runTool({path});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.out, fileBytes(kHere + "expected/" + frame + ".json"));
    QJsonParseError error;
    QJsonDocument::fromJson(run.out, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
}

void TestMbusDecodeTool::badInput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QByteArray frame = "68 03 03 68 08 01 72 7B 16";   // control frame, valid
    QTest::newRow("nothing") << QStringList() << QByteArray("  \n") << 1 << "no bytes given";
    QTest::newRow("not hex") << QStringList() << QByteArray("68 0x03") << 1 << "line 1, column 4: \"0x03\" is not hexadecimal";
    QTest::newRow("half a byte") << QStringList() << QByteArray("68\n 031") << 1 << "line 2, column 2: \"031\" is not made of whole byte pairs";
    QTest::newRow("incomplete") << QStringList() << QByteArray("68 1F 1F 68 08") << 1 << "incomplete frame";
    QTest::newRow("bad checksum") << QStringList() << QByteArray("68 03 03 68 08 01 72 7C 16") << 1
                                  << "not a valid M-Bus frame: Checksum mismatch in long frame.";
    QTest::newRow("two frames") << QStringList() << frame + " E5" << 1 << "1 byte follows the frame";
    QTest::newRow("acknowledgement") << QStringList() << QByteArray("E5") << 1 << "the frame is an acknowledgement";
    QTest::newRow("no data") << QStringList() << frame << 1 << "the frame is a control frame";
    QTest::newRow("master frame") << QStringList() << QByteArray("68 04 04 68 53 FE 51 0F B1 16") << 1
                                  << "cannot decode the frame's data: Control field 0x53 is not a slave response.";
    QTest::newRow("missing file") << QStringList{kHere + "no-such-file.hex"} << QByteArray() << 1 << "cannot open";
    QTest::newRow("unknown option") << QStringList{"--pretty"} << QByteArray() << 2 << "unexpected argument \"--pretty\"";
    QTest::newRow("two files") << QStringList{"a.hex", "b.hex"} << QByteArray() << 2 << "unexpected argument \"b.hex\"";
    QTest::newRow("huge input") << QStringList() << QByteArray(100000, 'A') << 1 << "input too long for one frame";
}

void TestMbusDecodeTool::badInput()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(QString, message);
    const Run run = runTool(args, input);
    QTEST(run.exitCode, "exitCode");
    QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
    QCOMPARE(run.out, QByteArray());
}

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
    QCOMPARE(errors[0].toObject()["record"].toInt(), 1);
}

void TestMbusDecodeTool::help()
{
    const Run run = runTool({"--help"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.startsWith("Usage: taveloconf-decode [FILE]"));
}

QTEST_GUILESS_MAIN(TestMbusDecodeTool)
#include "tst_mbusdecodetool.moc"
