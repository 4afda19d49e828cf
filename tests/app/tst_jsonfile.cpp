/*
 * Checks how writeJsonFile saves a document and how readJsonFile explains a failure, using real
 * permissions, size limits and a mounted file system. Each test makes its own QTemporaryDir, so no
 * files pass from one to the next. writeRaw puts an earlier file in place, filler supplies the new
 * document, and readAll and modeOf inspect what is on disk afterwards. underSizeLimit and
 * runWithoutPrivileges wrap a save and hand back its bool. The latter may run it in a child
 * process, where changes to captured variables are lost to the test.
 */
#include "app/JsonFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Writing JSON files: whole or not at all, in place where the folder is closed, and with the
// permissions a file that holds keys needs.
class TestJsonFile : public QObject
{
    Q_OBJECT

private slots:
    void newFilePermissions_data();
    void newFilePermissions();
    void existingFilePermissions_data();
    void existingFilePermissions();
    void failureSaysWhy_data();
    void failureSaysWhy();
    void readFailureSaysWhy_data();
    void readFailureSaysWhy();
    void failedWriteKeepsThePreviousFile_data();
    void failedWriteKeepsThePreviousFile();
    void closedFolderRewritesTheFileInPlace();
    void fullDiskKeepsThePreviousFile_data();
    void fullDiskKeepsThePreviousFile();
};

namespace {
QByteArray readAll(const QString& path)
{
    QFile file(path);
    // The marker tells a file that cannot be opened from an empty one;
    // failedWriteKeepsThePreviousFile compares against it.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeRaw(const QString& path, const QByteArray& text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(text), text.size());
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
    // failed stat gives 0, which no test expects as a mode.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

mode_t currentUmask()
{
    // The umask can be read only by setting it, so it is zero for a moment and put back at once.
    // It belongs to the whole process: a file created by another thread in between would get wider
    // permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A document of about `bytes` bytes.
std::function<void(QJsonObject&)> filler(int bytes)
{
    // The count is of the characters in the value only: filler(10) gives an object whose "data" is
    // ten x, and the key, quotes and braces come on top.
    return [bytes](QJsonObject& object) { object.insert("data", QString(bytes, QLatin1Char('x'))); };
}

// Runs `write` under a file size limit of 4 KiB, which makes a larger write fail part of the
// way through, like a full disk.
bool underSizeLimit(const std::function<bool()>& write)
{
    struct rlimit old {};
    if (::getrlimit(RLIMIT_FSIZE, &old) != 0)
        return write();
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write call fails with an error instead, which is what the code under test has to
    // handle.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so a process without root rights can
    // raise the soft one again afterwards. Until then the limit holds for everything the process
    // writes to files.
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const bool written = write();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    return written;
}

// Runs `write` where the file permissions count: in a child process as nobody when we are root
// (root passes every permission check). Returns what `write` returned.
bool runWithoutPrivileges(const std::function<bool()>& write)
{
    if (::geteuid() != 0)
        return write();
    const pid_t child = ::fork();
    // The child works on a copy of the parent's memory and leaves through _exit, so it neither
    // returns into the test run nor runs its exit handlers. Only the exit code gets back: 0 for
    // true, 1 for false, 2 if the rights could not be dropped.
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(write() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that was killed or left with code 2 gives false as well, just like a save that was
    // refused.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}

void TestJsonFile::newFilePermissions_data()
{
    QTest::addColumn<int>("access");
    QTest::addColumn<int>("mode");
    QTest::newRow("owner only") << int(FileAccess::OwnerOnly) << 0600;
    // With a umask of 022 this is 0644. The value is worked out when the table is built, so the
    // umask must be the same when the file is written.
    QTest::newRow("default follows the umask") << int(FileAccess::Default) << int(0666 & ~currentUmask());
}

void TestJsonFile::newFilePermissions()
{
    QFETCH(int, access);
    QFETCH(int, mode);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setup.pro"));
    QVERIFY(writeJsonFile(path, filler(10), static_cast<FileAccess>(access)));
    QCOMPARE(int(modeOf(path)), mode);
    QCOMPARE(QJsonDocument::fromJson(readAll(path)).object().value("data").toString(), QStringLiteral("xxxxxxxxxx"));
}

void TestJsonFile::existingFilePermissions_data()
{
    QTest::addColumn<int>("access");
    QTest::addColumn<int>("mode");
    // OwnerOnly decides the mode of a new file only and leaves an existing 0640 alone, whereas
    // Private also narrows an existing file, here from 0640 to 0600.
    QTest::newRow("owner only when new: kept") << int(FileAccess::OwnerOnly) << 0640;
    QTest::newRow("private: owner only") << int(FileAccess::Private) << 0600;
}

void TestJsonFile::existingFilePermissions()
{
    QFETCH(int, access);
    QFETCH(int, mode);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setup.pro"));
    writeRaw(path, "{}");
    // The mode is set explicitly, because the one writeRaw leaves depends on the umask.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    QVERIFY(writeJsonFile(path, filler(10), static_cast<FileAccess>(access)));
    QCOMPARE(int(modeOf(path)), mode);
    QVERIFY(readAll(path).contains("xxxxxxxxxx"));
}

void TestJsonFile::failureSaysWhy_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("problem");
    QTest::newRow("no file name") << "none" << FileProblem::NoFileName;
    QTest::newRow("folder gone") << "gone" << FileProblem::FolderMissing;
    QTest::newRow("a folder in the file's place") << "folder" << FileProblem::NotAFile;
    QTest::newRow("folder and file closed") << "closed" << FileProblem::PermissionDenied;
    // A file size limit fails the write part of the way through, with the system's own words.
    QTest::newRow("other") << "limit" << FileProblem::WriteFailed;
}

void TestJsonFile::failureSaysWhy()
{
    QFETCH(QString, kind);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("setup.pro"));
    if (kind == "none")
        path.clear();
    else if (kind == "gone")
        path = dir.filePath(QStringLiteral("gone/setup.pro"));
    else if (kind == "folder")
        QVERIFY(QDir().mkdir(path));

    FileFailure failure;
    if (kind == "closed") {
        writeRaw(path, "{}");
        const QByteArray folder = QFile::encodeName(dir.path());
        // Both ways of saving are closed: replacing the file needs write access to the folder, and
        // rewriting it in place needs write access to the file. With only the folder closed the
        // save would succeed, as closedFolderRewritesTheFileInPlace shows.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0444), 0);
        QCOMPARE(::chmod(folder.constData(), 0555), 0);
        // Who is refused cannot be root; the answer comes back as the exit code.
        const bool said = runWithoutPrivileges([&] {
            // The failure is compared inside the lambda, because in a child process the outer
            // `failure` of the test would stay unchanged.
            FileFailure refused;
            return !writeJsonFile(path, filler(10), FileAccess::OwnerOnly, &refused) && refused.problem == problem;
        });
        ::chmod(folder.constData(), 0755);
        // Checked only once the folder is writable again: a failing QVERIFY returns at once, and
        // QTemporaryDir could then not remove the file.
        QVERIFY(said);
        return;
    }
    bool written = false;
    if (kind == "limit") {
        // 100000 characters are far above the 4096 bytes allowed, so the write cannot complete.
        written = underSizeLimit([&] { return writeJsonFile(path, filler(100000), FileAccess::OwnerOnly, &failure); });
        QVERIFY(!failure.detail.isEmpty());
    } else {
        written = writeJsonFile(path, filler(10), FileAccess::OwnerOnly, &failure);
    }
    QVERIFY(!written);
    QCOMPARE(failure.problem, problem);
    // The failure names the path exactly as it was passed in, for the row without a file name too.
    QCOMPARE(failure.path, path);
}

void TestJsonFile::readFailureSaysWhy_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("detail");
    QTest::newRow("cut short") << QByteArray("{\"name\": \"site\", \"projects\": [") << FileProblem::NotJson << "at byte";
    QTest::newRow("JSON, but a list") << QByteArray("[1, 2]") << FileProblem::NotJson << "no JSON object";
    // Empty content stands for no file at all: the test body then skips writeRaw.
    QTest::newRow("no file") << QByteArray() << FileProblem::Missing << "";
    QTest::newRow("an object") << QByteArray("{}") << QString() << "";
}

void TestJsonFile::readFailureSaysWhy()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, problem);
    QFETCH(QString, detail);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("site.pro"));
    if (!content.isEmpty())
        writeRaw(path, content);
    FileFailure failure;
    // Without a callback or a state to fill, the reason must still be reported. The size limit is
    // spelled out only to reach the last parameter.
    readJsonFile(path, nullptr, nullptr, kInputFileSizeLimit, &failure);
    QCOMPARE(failure.problem, problem);
    QVERIFY2(failure.detail.contains(detail), qPrintable(failure.detail));
}

void TestJsonFile::failedWriteKeepsThePreviousFile_data()
{
    QTest::addColumn<bool>("existed");
    QTest::addColumn<int>("access");
    QTest::addColumn<int>("size");
    QTest::newRow("replacing a file") << true << int(FileAccess::OwnerOnly) << 100000;
    // Below the write buffer's size: nothing reaches the disk before the commit.
    QTest::newRow("replacing a file, small document") << true << int(FileAccess::Default) << 8000;
    QTest::newRow("new owner-only file") << false << int(FileAccess::OwnerOnly) << 100000;
    QTest::newRow("new file") << false << int(FileAccess::Default) << 100000;
}

void TestJsonFile::failedWriteKeepsThePreviousFile()
{
    QFETCH(bool, existed);
    QFETCH(int, access);
    QFETCH(int, size);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setup.pro"));
    const QByteArray previous = "{\"name\": \"the previous setup\"}";
    if (existed)
        writeRaw(path, previous);

    const bool written = underSizeLimit([&] { return writeJsonFile(path, filler(size), static_cast<FileAccess>(access)); });

    QVERIFY(!written);
    // The previous file must be unchanged byte for byte, and where there was none, none may
    // appear.
    QCOMPARE(readAll(path), existed ? previous : QByteArray("<missing>"));
    // No temporary file is left behind either.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), existed ? 1 : 0);
}

void TestJsonFile::closedFolderRewritesTheFileInPlace()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("closed"));
    QVERIFY(QDir().mkdir(folder));
    const QString path = folder + QStringLiteral("/setup.pro");
    writeRaw(path, "{\"old\": true}");
    const QByteArray folderName = QFile::encodeName(folder);
    const QByteArray fileName = QFile::encodeName(path);
    // As root the save runs as user 65534, who needs a way through the 0700 temporary folder and
    // must own the file, since its mode 0600 lets in nobody but the owner.
    if (::geteuid() == 0) {
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        QCOMPARE(::chown(folderName.constData(), 65534, 65534), 0);
        QCOMPARE(::chown(fileName.constData(), 65534, 65534), 0);
    }
    QCOMPARE(::chmod(fileName.constData(), 0600), 0);
    // The user may edit the file but not create files beside it.
    QCOMPARE(::chmod(folderName.constData(), 0555), 0);

    // Both saves run before the folder is opened again, and their results are checked only
    // afterwards, so a failing check cannot leave the folder closed.
    const bool rewritten = runWithoutPrivileges([&] { return writeJsonFile(path, filler(10), FileAccess::OwnerOnly); });
    const bool created = runWithoutPrivileges(
        [&] { return writeJsonFile(folder + QStringLiteral("/new.pro"), filler(10), FileAccess::OwnerOnly); });
    ::chmod(folderName.constData(), 0755);

    QVERIFY(rewritten);
    // The key "old" must be gone: the new document takes the place of the earlier content and is
    // not merged into it.
    QCOMPARE(QJsonDocument::fromJson(readAll(path)).object(), QJsonObject({{"data", "xxxxxxxxxx"}}));
    QCOMPARE(int(modeOf(path)), 0600);
    // A new file has nothing to rewrite in place, and creating one needs write access to the
    // folder.
    QVERIFY(!created);
    QVERIFY(!QFile::exists(folder + QStringLiteral("/new.pro")));
}

void TestJsonFile::fullDiskKeepsThePreviousFile_data()
{
    QTest::addColumn<int>("fill"); // bytes taken by another file before the save
    QTest::addColumn<int>("size"); // bytes of the new document
    // Only the sign of `fill` is used. 0 leaves the remaining space free, and 200000 bytes then
    // overrun the 65536 of the file system; a negative value has the test take up the free blocks
    // first.
    QTest::newRow("room for a part of the new file") << 0 << 200000;
    QTest::newRow("no room at all") << -1 << 1000;
}

void TestJsonFile::fullDiskKeepsThePreviousFile()
{
    QFETCH(int, fill);
    QFETCH(int, size);
    QTemporaryDir dir;
    const QString mountPoint = dir.filePath(QStringLiteral("tiny"));
    QVERIFY(QDir().mkdir(mountPoint));
    const QByteArray point = QFile::encodeName(mountPoint);
    // A real full file system: a 64 KiB tmpfs (needs the right to mount, as root).
    if (::mount("tavelo-test", point.constData(), "tmpfs", 0, "size=64k,mode=0755") != 0)
        QSKIP("cannot mount a tmpfs here");
    // The destructor unmounts on each way out, including a check that returns early. It is
    // declared after `dir` and so runs first: the mount is gone before QTemporaryDir deletes its
    // folder. MNT_DETACH lets this work even while a file there is still open.
    struct Unmount {
        QByteArray point;
        ~Unmount() { ::umount2(point.constData(), MNT_DETACH); }
    } unmount{point};

    const QString path = mountPoint + QStringLiteral("/setup.pro");
    const QByteArray previous = "{\"name\": \"the previous setup\"}";
    // Written before the disk is filled, as there would be no block left for it later.
    writeRaw(path, previous);
    if (fill < 0) {
        // Take every block that is left.
        const int hog = ::open(QFile::encodeName(mountPoint + QStringLiteral("/filler")).constData(),
                               O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(hog >= 0);
        const QByteArray block(4096, 'f');
        // A short write still counts as progress; the loop ends when a write stores nothing or
        // fails because the disk is full.
        while (::write(hog, block.constData(), size_t(block.size())) > 0) {
        }
        ::close(hog);
        struct statvfs space {};
        QCOMPARE(::statvfs(point.constData(), &space), 0);
        // Makes sure that the disk really is full, so that the failure below has the cause the row
        // is meant to test.
        QCOMPARE(qulonglong(space.f_bavail), 0ULL);
    }

    FileFailure failure;
    QVERIFY(!writeJsonFile(path, filler(size), FileAccess::OwnerOnly, &failure));
    // A full disk has a problem of its own, unlike the size limit in failureSaysWhy, which counts
    // as WriteFailed.
    QCOMPARE(failure.problem, QString::fromLatin1(FileProblem::DiskFull));
    QCOMPARE(readAll(path), previous);
    // No half-written temporary file is left to fill the disk further.
    QStringList left = QDir(mountPoint).entryList(QDir::Files | QDir::Hidden);
    // The filler is the test's own file. The listing includes hidden names, so a temporary file
    // with a leading dot would show up.
    left.removeAll(QStringLiteral("filler"));
    QCOMPARE(left, QStringList{QStringLiteral("setup.pro")});

    // Once there is room again, the same save succeeds.
    QFile::remove(mountPoint + QStringLiteral("/filler"));
    QVERIFY(writeJsonFile(path, filler(1000), FileAccess::OwnerOnly));
    QVERIFY(readAll(path).contains(QByteArray(1000, 'x')));
}

QTEST_GUILESS_MAIN(TestJsonFile)
#include "tst_jsonfile.moc"
