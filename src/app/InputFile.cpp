/*
 * Reads one file whole into memory under a byte limit and turns each refusal into a logged failure
 * result. An empty path is refused first, a leading colon leads to Qt's resources, and other paths
 * go to the file system. On Unix the type and size are checked on the descriptor that is then
 * read, so replacing the path in between cannot change which file was checked. The size counts
 * again while reading, because the reported one may be outdated by then.
 */
#include "app/InputFile.h"

#include "app/FileFailure.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
InputFile failed(const QString& path, const QString& why, const char* problem)
{
    InputFile result;
    // Compares the text, not the pointer. Only Missing sets the flag, so a path that runs through
    // a non-folder (FolderMissing) leaves it false.
    result.missing = qstrcmp(problem, FileProblem::Missing) == 0;
    result.error = why;
    result.problem = QLatin1String(problem);
    qWarning().noquote() << "cannot read" << path << "-" << why;
    return result;
}

QString tooLarge(qint64 maxBytes)
{
    return QStringLiteral("file is larger than %1 bytes").arg(maxBytes);
}

// Resources are compiled in: trusted and small.
InputFile readResource(const QString& path, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed(path, file.errorString(), file.exists() ? FileProblem::Unreadable : FileProblem::Missing);
    if (file.size() > maxBytes)
        return failed(path, tooLarge(maxBytes), FileProblem::TooLarge);
    InputFile result;
    result.content = file.readAll();
    result.ok = true;
    return result;
}

#ifdef Q_OS_UNIX
QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a pipe");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("not a regular file");
}

// ENOENT also arises when a parent folder does not exist, so that case is reported as Missing;
// ENOTDIR means that a parent in the path is not a folder. Codes not listed become Unreadable.
const char* openProblem(int error)
{
    switch (error) {
    case ENOENT: return FileProblem::Missing;
    case EACCES:
    case EPERM: return FileProblem::PermissionDenied;
    case ENOTDIR: return FileProblem::FolderMissing;
    }
    return FileProblem::Unreadable;
}

// Owns one descriptor and closes it on each return path of the reader. Copying is deleted because
// two owners would close the same number twice, possibly after it was reused.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};
#endif
}

InputFile readInputFile(const QString& path, qint64 maxBytes)
{
    // QByteArray holds at most INT_MAX bytes.
    maxBytes = qBound<qint64>(0, maxBytes, qint64(INT_MAX) - 1);
    if (path.isEmpty())
        return failed(path, QStringLiteral("no file name"), FileProblem::NoFileName);
    if (path.startsWith(QLatin1Char(':')))
        return readResource(path, maxBytes);

#ifdef Q_OS_UNIX
    // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer.
    const Descriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        // Saved at once, since building the message may overwrite errno.
        const int error = errno;
        return failed(path, qt_error_string(error), openProblem(error));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return failed(path, qt_error_string(errno), FileProblem::Unreadable);
    if (!S_ISREG(info.st_mode))
        return failed(path, QStringLiteral("%1, not a regular file").arg(kindOf(info.st_mode)), FileProblem::NotAFile);
    if (info.st_size > maxBytes)
        return failed(path, tooLarge(maxBytes), FileProblem::TooLarge);

    // The file may grow while it is read: never take more than the limit.
    QByteArray content;
    // One spare byte lets the end be found without growing: a 100-byte file gets 101 bytes, the
    // first read can fill 100, and the next one returns 0.
    content.resize(int(qMin<qint64>(info.st_size, maxBytes)) + 1);
    qint64 total = 0;
    for (;;) {
        if (total == content.size()) {
            if (total > maxBytes)
                return failed(path, tooLarge(maxBytes), FileProblem::TooLarge);
            // Doubles, but stops one byte above the limit, which is enough to prove an excess.
            // With a limit of 10 and a reported size of 4, a growing file gets buffers of 5, 10
            // and 11 bytes; once 11 are filled, it is refused.
            content.resize(int(qMin<qint64>(qint64(content.size()) * 2, maxBytes + 1)));
        }
        const ssize_t n = ::read(fd.get(), content.data() + total, size_t(content.size() - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(path, qt_error_string(errno), FileProblem::Unreadable);
        if (n == 0)
            break;
        total += n;
    }
    if (total > maxBytes)
        return failed(path, tooLarge(maxBytes), FileProblem::TooLarge);
    // Cuts off the unused tail of the buffer, which would otherwise count as content.
    content.resize(int(total));
    InputFile result;
    result.content = content;
    result.ok = true;
    return result;
#else
    const QFileInfo info(path);
    if (!info.exists())
        return failed(path, QStringLiteral("file does not exist"), FileProblem::Missing);
    if (!info.isFile())
        return failed(path, QStringLiteral("not a regular file"), FileProblem::NotAFile);
    if (info.size() > maxBytes)
        return failed(path, tooLarge(maxBytes), FileProblem::TooLarge);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed(path, file.errorString(), FileProblem::Unreadable);
    InputFile result;
    // Asks for one byte more than allowed, so a file that grew after the size check is noticed
    // instead of being silently cut.
    result.content = file.read(maxBytes + 1);
    if (result.content.size() > maxBytes)
        return failed(path, tooLarge(maxBytes), FileProblem::TooLarge);
    result.ok = true;
    return result;
#endif
}
