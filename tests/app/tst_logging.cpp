/*
 * Checks the way of a log line from LogSink into the file and on to the list models of
 * BackendService. A logged line is expected in the file as soon as the call returns, but in the
 * model only once the event loop has run, so the tests read the file directly and wait for the
 * model with the QTRY macros. Other tests use a StringListModel of their own to fix the rules for
 * row limit, batches and queueing. BackendService and its models live through the whole run, so
 * lines logged by one test can still arrive during a later one.
 */
#include "app/BackendService.h"
#include "app/LogSink.h"
#include "app/StringListModel.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>
#include <sys/stat.h>
#include <vector>

class TestLogging : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lineFormat_data();
    void lineFormat();
    void modelKeepsFiftyOneLines();
    void batchKeepsTheNewestLines_data();
    void batchKeepsTheNewestLines();
    void queuedLinesArriveTogether();
    void linesRightAfterAFlushWaitForThePause();
    void linesQueuedFromManyThreadsAllArriveInOrder();
    void modelWithoutLimitKeepsEverything();
    void sinkWritesFileAndReachesModelQueued();
    void workerThreadLineIsInFileAtOnce();
    void unopenableFileStillReachesModel();
    void logFileIsOwnerOnly_data();
    void logFileIsOwnerOnly();
    void logPathThatIsNoRegularFileIsRefusedAtOnce();
    void concurrentLinesNeverInterleave();
    void handlerFormatsDebugStream();
    void userLogLeavesOutDebugLines();

private:
    static QStringList fileLines(const QString& path);

    QTemporaryDir m_home;
    QTemporaryDir m_dir;
    // Owned by BackendService and shared by the tests, so it also holds lines from earlier ones;
    // checks look for a certain line or the last one, not for a row count.
    StringListModel* m_model = nullptr;
};

void TestLogging::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(m_dir.isValid());
    // Set before the first call of BackendService::instance() in this run, so that paths derived
    // from these variables lie in the temporary folder and not in the real home.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral(".config"))));
    m_model = BackendService::instance()->logModel();
    QCOMPARE(m_model->rowLimit(), 50);
}

QStringList TestLogging::fileLines(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty list, so callers compare the size before they
    // index into it.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // Skipping empty parts drops the piece after the final newline, which would otherwise count as
    // one more line.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestLogging::lineFormat_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("line");
    QTest::newRow("debug") << int(QtDebugMsg) << "[DBG] 07:05:09 text with \"quotes\"";
    QTest::newRow("info") << int(QtInfoMsg) << "[INF] 07:05:09 text with \"quotes\"";
    QTest::newRow("warning") << int(QtWarningMsg) << "[WRN] 07:05:09 text with \"quotes\"";
    QTest::newRow("critical") << int(QtCriticalMsg) << "[ERR] 07:05:09 text with \"quotes\"";
    QTest::newRow("fatal") << int(QtFatalMsg) << "[FAT] 07:05:09 text with \"quotes\"";
}

void TestLogging::lineFormat()
{
    QFETCH(int, type);
    QFETCH(QString, line);
    // The fixed time 7:05:09 has one digit in each field and so shows the padding with zeros;
    // quotes in the text must come through unchanged.
    QCOMPARE(LogSink::formatLine(QtMsgType(type), QTime(7, 5, 9), QStringLiteral("text with \"quotes\"")), line);
    // 24-hour clock.
    QVERIFY(LogSink::formatLine(QtMsgType(type), QTime(23, 59, 58), QString()).endsWith(QLatin1String(" 23:59:58 ")));
}

void TestLogging::modelKeepsFiftyOneLines()
{
    StringListModel model;
    model.setRowLimit(50);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    for (int i = 1; i <= 51; ++i)
        model.appendLine(QStringLiteral("line %1").arg(i));
    QCOMPARE(model.rowCount(), 51);
    QCOMPARE(model.stringList().first(), QStringLiteral("line 1"));
    QCOMPARE(removed.count(), 0);

    model.appendLine(QStringLiteral("line 52"));
    QCOMPARE(model.rowCount(), 51);
    QCOMPARE(model.stringList().first(), QStringLiteral("line 2"));
    QCOMPARE(model.stringList().last(), QStringLiteral("line 52"));
    // Views see rows come and go, never a reset that would rebuild them.
    QCOMPARE(resets.count(), 0);
    // Lines appended singly are inserted singly, one signal for each of the 52.
    QCOMPARE(inserted.count(), 52);
    QCOMPARE(removed.count(), 1);
    // Arguments 1 and 2 of rowsRemoved are the first and last row removed. Both are 0, so just the
    // top row went.
    QCOMPARE(removed.at(0).at(1).toInt(), 0);
    QCOMPARE(removed.at(0).at(2).toInt(), 0);
    QCOMPARE(model.data(model.index(50), Qt::DisplayRole).toString(), QStringLiteral("line 52"));
}

void TestLogging::batchKeepsTheNewestLines_data()
{
    QTest::addColumn<int>("held");
    QTest::addColumn<int>("batch");
    QTest::addColumn<int>("firstKept");
    QTest::addColumn<int>("lastKept");
    // Lines are numbered 1.. in arrival order: `held` already in the model, then `batch` at once.
    QTest::newRow("room for all") << 10 << 5 << 1 << 15;
    QTest::newRow("fills to the limit") << 40 << 11 << 1 << 51;
    // 51 + 3 = 54 lines have arrived and 51 may stay, so the first one kept is 54 - 51 + 1 = 4.
    QTest::newRow("drops the oldest") << 51 << 3 << 4 << 54;
    // Of 100 lines the last 51 stay, 50 to 100. All 20 held rows go, and so do the first 29 of the
    // batch.
    QTest::newRow("batch longer than the limit") << 20 << 80 << 50 << 100;
    QTest::newRow("into an empty model, too long") << 0 << 60 << 10 << 60;
}

void TestLogging::batchKeepsTheNewestLines()
{
    QFETCH(int, held);
    QFETCH(int, batch);
    QFETCH(int, firstKept);
    QFETCH(int, lastKept);
    StringListModel model;
    model.setRowLimit(50);
    for (int i = 1; i <= held; ++i)
        model.appendLine(QString::number(i));
    // The spies start after the held lines are in, so they count the signals of the batch alone.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QStringList lines;
    for (int i = held + 1; i <= held + batch; ++i)
        lines << QString::number(i);
    model.appendLines(lines);

    QStringList expected;
    for (int i = firstKept; i <= lastKept; ++i)
        expected << QString::number(i);
    QCOMPARE(model.stringList(), expected);
    QCOMPARE(inserted.count(), 1);
    // One removal takes out the surplus rows together, and only if the total passes 51 and there
    // were rows to remove.
    QCOMPARE(removed.count(), held + batch > 51 && held > 0 ? 1 : 0);
    QCOMPARE(changed.count(), 1);
}

void TestLogging::queuedLinesArriveTogether()
{
    StringListModel model;
    model.setRowLimit(50);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.queueLine(QStringLiteral("a"));
    model.queueLine(QStringLiteral("b"));
    model.queueLine(QStringLiteral("c"));
    // queueLine only stores the line. No event loop has run since, so the model must still be
    // empty.
    QCOMPARE(model.rowCount(), 0);
    // QTRY_COMPARE runs the event loop while it waits, and that is what lets the queued lines in.
    QTRY_COMPARE(model.rowCount(), 3);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(model.stringList(), QStringList({"a", "b", "c"}));
    // A line queued after the flush starts the next batch.
    model.queueLine(QStringLiteral("d"));
    QTRY_COMPARE(model.rowCount(), 4);
    QCOMPARE(inserted.count(), 2);
}

void TestLogging::linesRightAfterAFlushWaitForThePause()
{
    StringListModel model;
    model.setRowLimit(50);
    // The pause is far longer than the test takes, so it cannot run out by itself and let lines
    // through early.
    model.setQueueInterval(60000);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // After a quiet moment a line is shown at the end of its turn.
    model.queueLine(QStringLiteral("first"));
    QCoreApplication::processEvents();
    QCOMPARE(model.rowCount(), 1);
    // A burst right after it, one line per turn, waits for the pause and comes in as one insertion.
    for (int i = 1; i <= 30; ++i) {
        model.queueLine(QString::number(i));
        QCoreApplication::processEvents();
    }
    QCOMPARE(model.rowCount(), 1);
    // The shorter interval has to take effect for lines already waiting, or they would stay queued
    // until the check below times out. It then finds 1 + 30 = 31 rows from two insertions.
    model.setQueueInterval(0);
    QTRY_COMPARE(model.rowCount(), 31);
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(model.stringList().last(), QStringLiteral("30"));
}

void TestLogging::linesQueuedFromManyThreadsAllArriveInOrder()
{
    StringListModel model;
    std::vector<std::thread> writers;
    for (int thread = 0; thread < 4; ++thread) {
        // `thread` is captured by value, since the loop changes and then ends the variable while
        // the writers are still running.
        writers.emplace_back([&model, thread] {
            for (int i = 0; i < 250; ++i)
                model.queueLine(QStringLiteral("%1 %2").arg(thread).arg(i));
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    QTRY_COMPARE(model.rowCount(), 1000);
    // The number expected next from each writer. Lines of different writers may mix in any order,
    // but those of one writer must come as 0 to 249 without a gap.
    std::vector<int> next(4, 0);
    for (const QString& line : model.stringList()) {
        const QStringList parts = line.split(QLatin1Char(' '));
        QCOMPARE(parts.at(1).toInt(), next[parts.at(0).toInt()]++);
    }
}

void TestLogging::modelWithoutLimitKeepsEverything()
{
    StringListModel model;
    for (int i = 0; i < 120; ++i)
        model.appendLine(QString::number(i));
    QCOMPARE(model.rowCount(), 120);
    QCOMPARE(model.stringList().last(), QStringLiteral("119"));
}

void TestLogging::sinkWritesFileAndReachesModelQueued()
{
    const QString path = m_dir.filePath(QStringLiteral("sink.txt"));
    LogSink sink(path);
    // Constructing a sink does not open its file; that takes a call of open().
    QVERIFY(!sink.isFileOpen());
    QVERIFY(sink.open());
    QVERIFY(sink.isFileOpen());
    QSignalSpy entries(BackendService::instance(), &BackendService::newLogEntry);

    sink.log(QtWarningMsg, QStringLiteral("first"));
    sink.log(QtDebugMsg, QStringLiteral("zweite Zeile ä"));

    const QStringList lines = fileLines(path);
    QCOMPARE(lines.size(), 2);
    QVERIFY(QRegularExpression("^\\[WRN\\] \\d\\d:\\d\\d:\\d\\d first$").match(lines.at(0)).hasMatch());
    QVERIFY(lines.at(1).endsWith(QString::fromUtf8(" zweite Zeile ä")));
    // The signal has already been seen twice although no event loop has run; only the step into
    // the model is delayed.
    QCOMPARE(entries.count(), 2);
    QCOMPARE(entries.at(0).at(0).toString(), lines.at(0));
    QVERIFY(!m_model->stringList().contains(lines.at(0)));
    QTRY_VERIFY_WITH_TIMEOUT(m_model->stringList().contains(lines.at(1)), 5000);

    // Reopening appends; closing stops the file writes only.
    sink.close();
    // This line must be missing from the file later: the count of 3 covers "first", the second
    // line and "third".
    sink.log(QtDebugMsg, QStringLiteral("not in the file"));
    QVERIFY(sink.open());
    sink.log(QtDebugMsg, QStringLiteral("third"));
    const QStringList after = fileLines(path);
    QCOMPARE(after.size(), 3);
    QVERIFY(after.at(2).endsWith(QLatin1String(" third")));
    QTRY_VERIFY_WITH_TIMEOUT(m_model->stringList().last().endsWith(QLatin1String(" third")), 5000);
}

void TestLogging::workerThreadLineIsInFileAtOnce()
{
    const QString path = m_dir.filePath(QStringLiteral("worker.txt"));
    LogSink sink(path);
    QVERIFY(sink.open());
    std::thread worker([&sink]() { sink.log(QtDebugMsg, QStringLiteral("from the worker")); });
    // Joining waits for the worker without running the event loop, so the file can be checked
    // before the model receives the line.
    worker.join();

    const QStringList lines = fileLines(path);
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().endsWith(QLatin1String(" from the worker")));
    // The GUI thread has not run its event loop yet: the panel does not have the line.
    QVERIFY(!m_model->stringList().contains(lines.first()));
    QTRY_VERIFY_WITH_TIMEOUT(m_model->stringList().contains(lines.first()), 5000);
}

void TestLogging::unopenableFileStillReachesModel()
{
    // A regular file where the log folder should be.
    const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // A path below a regular file cannot be created by any user, root included, so this fails
    // wherever the test runs.
    LogSink sink(blocker + QStringLiteral("/log.txt"));
    QVERIFY(!sink.open());
    QVERIFY(!sink.isFileOpen());
    // Without an open file the line must still be formatted and passed on to the model.
    sink.log(QtCriticalMsg, QStringLiteral("still shown"));
    QTRY_VERIFY_WITH_TIMEOUT(m_model->stringList().last().startsWith(QLatin1String("[ERR] ")), 5000);
    QVERIFY(m_model->stringList().last().endsWith(QLatin1String(" still shown")));
}

void TestLogging::logFileIsOwnerOnly_data()
{
    QTest::addColumn<int>("before"); // mode of an existing log, -1: none yet
    QTest::newRow("new log") << -1;
    QTest::newRow("earlier log readable by everyone") << 0644;
    QTest::newRow("earlier owner-only log") << 0600;
}

void TestLogging::logFileIsOwnerOnly()
{
    QFETCH(int, before);
    const QString path = m_dir.filePath(QStringLiteral("owner-%1.txt").arg(before));
    const QByteArray name = QFile::encodeName(path);
    if (before >= 0) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[DBG] 10:00:00 earlier run\n");
        file.close();
        // Sets the mode exactly, as the one from creating the file depends on the umask. For 0644
        // the check at the end shows that open() narrows an existing log to 0600.
        QCOMPARE(::chmod(name.constData(), mode_t(before)), 0);
    }
    // Even a permissive umask gives a new log no access for others.
    const mode_t mask = ::umask(0);
    LogSink sink(path);
    const bool opened = sink.open();
    ::umask(mask);
    // Checked only after the umask is back, because a failing QVERIFY returns at once and would
    // leave the mask at 0 for later tests.
    QVERIFY(opened);
    sink.log(QtDebugMsg, QStringLiteral("this run"));
    sink.close();

    struct stat info {};
    QCOMPARE(::stat(name.constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 07777), 0600);
    const QStringList lines = fileLines(path);
    QCOMPARE(lines.size(), before >= 0 ? 2 : 1); // appended, never truncated
    QVERIFY(lines.last().endsWith(QLatin1String(" this run")));
}

void TestLogging::logPathThatIsNoRegularFileIsRefusedAtOnce()
{
    // A FIFO without a reader would block a plain open for good.
    const QString fifo = m_dir.filePath(QStringLiteral("fifo.txt"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    LogSink fifoSink(fifo);
    QVERIFY(!fifoSink.open());
    QVERIFY(!fifoSink.isFileOpen());

    const QString folder = m_dir.filePath(QStringLiteral("folder.txt"));
    QVERIFY(QDir().mkdir(folder));
    LogSink folderSink(folder);
    QVERIFY(!folderSink.open());
}

void TestLogging::concurrentLinesNeverInterleave()
{
    const QString path = m_dir.filePath(QStringLiteral("threads.txt"));
    LogSink sink(path);
    QVERIFY(sink.open());
    const int threads = 4;
    const int perThread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&sink, t]() {
            // perThread needs no capture, because it is a const int with a constant value.
            for (int i = 0; i < perThread; ++i)
                sink.log(QtDebugMsg, QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + QString(40, QLatin1Char('x')));
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    const QStringList lines = fileLines(path);
    // 4 * 200 = 800 lines: a smaller number would mean that lines were lost or ran together.
    QCOMPARE(lines.size(), threads * perThread);
    // The pattern is anchored at both ends and asks for exactly 40 x, so a line that was cut or
    // has a piece of another in it does not match.
    const QRegularExpression shape("^\\[DBG\\] \\d\\d:\\d\\d:\\d\\d thread \\d line \\d+ x{40}$");
    for (const QString& line : lines)
        QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));
}

void TestLogging::handlerFormatsDebugStream()
{
    LogSink& sink = LogSink::instance();
    // Unlike the other tests, this one uses the shared sink, whose path comes from BackendService
    // and so from the folders set in initTestCase.
    QCOMPARE(sink.path(), BackendService::instance()->getLogLocation());
    QVERIFY(sink.open());
    const QtMessageHandler previous = qInstallMessageHandler(LogSink::messageHandler);
    qDebug() << "writing log to" << QStringLiteral("/some/path");
    qWarning("plain %d", 42);
    // The previous handler comes back before the checks, so messages from there on no longer go to
    // the log.
    qInstallMessageHandler(previous);
    sink.close();

    const QStringList lines = fileLines(sink.path());
    // open() appends, so a count of 2 also needs a log that nothing was written to before.
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).startsWith(QLatin1String("[DBG] ")));
    // qDebug puts a space between the items and quotes around a QString; the sink keeps both.
    QVERIFY(lines.at(0).endsWith(QLatin1String(" writing log to \"/some/path\"")));
    QVERIFY(lines.at(1).startsWith(QLatin1String("[WRN] ")));
    QVERIFY(lines.at(1).endsWith(QLatin1String(" plain 42")));
}

QTEST_GUILESS_MAIN(TestLogging)
void TestLogging::userLogLeavesOutDebugLines()
{
    StringListModel* users = BackendService::instance()->userLogModel();
    // Lines of earlier tests still on their way come in first.
    const QString drained = QStringLiteral("[INF] 10:00:00 earlier lines are in");
    // The queued call goes behind the events already posted to the service. Once the marker is in
    // the model, the lines sent before it are expected to be there too.
    QMetaObject::invokeMethod(BackendService::instance(), "logHelper", Qt::QueuedConnection, Q_ARG(QString, drained));
    QTRY_VERIFY(m_model->stringList().contains(drained));
    const QString debug = QStringLiteral("[DBG] 10:00:00 sending: 68 03 03 68");
    const QString warning = QStringLiteral("[WRN] 10:00:01 cannot write /x/settings.json");
    // Contains DBG in the text but has another tag in front, so a filter that searched the whole
    // line would wrongly drop it.
    const QString info = QStringLiteral("[INF] 10:00:02 DBG in the text is no debug line");
    for (const QString& line : {debug, warning, info})
        BackendService::instance()->logHelper(line);
    QTRY_VERIFY(m_model->stringList().contains(info));
    QVERIFY(m_model->stringList().contains(debug));
    QTRY_VERIFY(users->stringList().contains(info));
    QVERIFY(users->stringList().contains(warning));
    // The info line was logged after the debug line and has already arrived, so the debug line is
    // absent because it was left out and not because it is late.
    QVERIFY(!users->stringList().contains(debug));
    QCOMPARE(users->rowLimit(), m_model->rowLimit());
}

#include "tst_logging.moc"
