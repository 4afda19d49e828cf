/*
 * Checks that readInputFile and readJsonFile read ordinary files and turn down everything else,
 * using real folders, FIFOs and device links. Before each test or data row, init swaps in a
 * message handler that gathers warnings in g_warnings, so a test can check the result as well as
 * whether a warning was given; cleanup puts the old handler back. The data tables pair a kind of
 * path with the expected outcome, and the test bodies create that path, read it and compare. The
 * temporary folder is shared by the whole run, so rows that create special files need names of
 * their own.
 */
#include "app/InputFile.h"
#include "app/JsonFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Files from outside are read only when they are regular and of sensible size; everything else
// is refused at once with the reason, never waited on or read without end.
class TestInputFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void readsRegularFiles_data();
    void readsRegularFiles();
    void refusesWhatIsNoRegularFile_data();
    void refusesWhatIsNoRegularFile();
    void refusedFileGivesTheSystemsReason();
    void jsonReaderTellsWhatItFound_data();
    void jsonReaderTellsWhatItFound();

private:
    QTemporaryDir m_dir;
};

namespace {
QStringList g_warnings;
// The handler in place before init ran. recordWarnings passes each message on to it, so the test
// output stays complete.
QtMessageHandler g_previous = nullptr;

void recordWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg)
        g_warnings.append(message);
    g_previous(type, context, message);
}

void writeRaw(const QString& path, const QByteArray& text)
{
    QFile file(path);
    // A failing check returns from this helper only; the calling test goes on, although it is
    // already marked as failed.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(text), text.size());
}

// What `where` becomes before it is read.
enum Kind { Missing, Folder, Fifo, LinkToDevZero, LinkToDevNull, Oversized };
}

void TestInputFile::init()
{
    g_warnings.clear();
    g_previous = qInstallMessageHandler(recordWarnings);
}

void TestInputFile::cleanup()
{
    qInstallMessageHandler(g_previous);
}

void TestInputFile::readsRegularFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("{\"language\": \"de\"}\n");
    // The explicit length keeps the leading zero byte; without it the array would end there and be
    // empty.
    QTest::newRow("binary with zero bytes") << QByteArray("\0\1\2\xff", 4);
    // The limit is inclusive: 1000 bytes pass under a limit of 1000, while the Oversized row uses
    // 1001 and is refused.
    QTest::newRow("exactly at the limit") << QByteArray(1000, 'x');
}

void TestInputFile::readsRegularFiles()
{
    QFETCH(QByteArray, content);
    const QString path = m_dir.filePath(QStringLiteral("regular"));
    writeRaw(path, content);
    const InputFile file = readInputFile(path, 1000);
    QVERIFY(file.ok);
    QCOMPARE(file.content, content);
    QVERIFY(g_warnings.isEmpty());
    // Through a symbolic link, too: it is the target that counts.
    const QString link = m_dir.filePath(QStringLiteral("link"));
    // A link left by the previous row has to go first, because QFile::link does not replace an
    // existing name.
    QFile::remove(link);
    QVERIFY(QFile::link(path, link));
    QCOMPARE(readInputFile(link, 1000).content, content);
}

void TestInputFile::refusesWhatIsNoRegularFile_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << int(Missing) << "No such file or directory";
    QTest::newRow("folder") << int(Folder) << "a folder, not a regular file";
    QTest::newRow("FIFO without a writer") << int(Fifo) << "a pipe, not a regular file";
    // The device reports size 0 but never runs out of bytes, so a check of the size alone would
    // not stop the read.
    QTest::newRow("link to /dev/zero") << int(LinkToDevZero) << "a device, not a regular file";
    QTest::newRow("link to /dev/null") << int(LinkToDevNull) << "a device, not a regular file";
    QTest::newRow("above the size limit") << int(Oversized) << "file is larger than 1000 bytes";
}

void TestInputFile::refusesWhatIsNoRegularFile()
{
    QFETCH(int, kind);
    QFETCH(QString, reason);
    // The kind number keeps the rows apart: Fifo gives "input-2", and "input-0" for Missing is
    // never created.
    const QString path = m_dir.filePath(QStringLiteral("input-%1").arg(kind));
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
    case Missing: break;
    case Folder: QCOMPARE(::mkdir(name.constData(), 0700), 0); break;
    case Fifo: QCOMPARE(::mkfifo(name.constData(), 0600), 0); break;
    case LinkToDevZero: QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path)); break;
    case LinkToDevNull: QVERIFY(QFile::link(QStringLiteral("/dev/null"), path)); break;
    case Oversized: writeRaw(path, QByteArray(1001, 'x')); break;
    }

    // A FIFO would block a plain open for good: the test would time out instead of failing.
    const InputFile file = readInputFile(path, 1000);

    QVERIFY(!file.ok);
    QVERIFY(file.content.isEmpty());
    QCOMPARE(file.missing, kind == Missing);
    QCOMPARE(file.error, reason);
    QCOMPARE(g_warnings.size(), 1);
    QVERIFY(g_warnings.first().contains(path));
    QVERIFY(g_warnings.first().contains(reason));
}

void TestInputFile::refusedFileGivesTheSystemsReason()
{
    const QString path = m_dir.filePath(QStringLiteral("private"));
    writeRaw(path, "secret");
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    // QTemporaryDir makes its folder with mode 0700. Opening it to others makes sure that the
    // refusal comes from the file's mode and not from the folder.
    QCOMPARE(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    if (::geteuid() != 0) {
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0), 0);
        QCOMPARE(readInputFile(path).error, QStringLiteral("Permission denied"));
        return;
    }
    // Root reads everything: read as nobody in a child process.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group has to change first, since without root rights setgid would be refused. Exit
        // code 2 means the rights could not be dropped, 1 a wrong answer, 0 the expected one.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const InputFile file = readInputFile(path);
        ::_exit(!file.ok && file.error == QStringLiteral("Permission denied") ? 0 : 1);
    }
    int status = -1;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

void TestInputFile::jsonReaderTellsWhatItFound_data()
{
    QTest::addColumn<QByteArray>("content"); // "<fifo>" and "<missing>" make no regular file
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("used");
    QTest::newRow("object") << QByteArray("{\"a\": 1}") << int(JsonFileState::Object) << true;
    QTest::newRow("array") << QByteArray("[1]") << int(JsonFileState::NotAnObject) << true;
    // Broken JSON still counts as used: the file could be read, so the callback is expected to run
    // once, as for the array.
    QTest::newRow("broken") << QByteArray("{\"a\": ") << int(JsonFileState::NotAnObject) << true;
    QTest::newRow("missing") << QByteArray("<missing>") << int(JsonFileState::Missing) << false;
    QTest::newRow("fifo") << QByteArray("<fifo>") << int(JsonFileState::Unreadable) << false;
}

void TestInputFile::jsonReaderTellsWhatItFound()
{
    QFETCH(QByteArray, content);
    QFETCH(int, state);
    QFETCH(bool, used);
    const QString path = m_dir.filePath(QStringLiteral("json-") + QTest::currentDataTag());
    if (content == "<fifo>")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (content != "<missing>")
        writeRaw(path, content);

    // Starting from Object means that the other rows pass only if readJsonFile really sets the
    // state.
    JsonFileState found = JsonFileState::Object;
    int calls = 0;
    QCOMPARE(readJsonFile(path, [&](const QJsonObject&) { ++calls; }, &found), used);
    QCOMPARE(int(found), state);
    QCOMPARE(calls, used ? 1 : 0);
    // Whatever went wrong is a warning, never silent.
    QCOMPARE(g_warnings.isEmpty(), state == int(JsonFileState::Object));
}

QTEST_GUILESS_MAIN(TestInputFile)
#include "tst_inputfile.moc"
