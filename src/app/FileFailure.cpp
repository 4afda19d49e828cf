/*
 * Turns a failed write into a reason the user can act on. writeFailure() starts from the general
 * reason with the system's text and replaces it with the first more exact one that fits, probing
 * the file system after the event. toVariantMap() puts the result in the form QML reads.
 */
#include "app/FileFailure.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace FileProblem {
const char* const NoFileName = "fileProblemNoFileName";
const char* const Missing = "fileProblemMissing";
const char* const FolderMissing = "fileProblemFolderMissing";
const char* const NotAFile = "fileProblemNotAFile";
const char* const PermissionDenied = "fileProblemPermissionDenied";
const char* const DiskFull = "fileProblemDiskFull";
const char* const TooLarge = "fileProblemTooLarge";
const char* const Unreadable = "fileProblemUnreadable";
const char* const WriteFailed = "fileProblemWriteFailed";
const char* const NotJson = "fileProblemNotJson";
const char* const NotAProject = "fileProblemNotAProject";
const char* const NoOpener = "fileProblemNoOpener";
} // namespace FileProblem

namespace {
// The caller passes a message text and no error code, so the text is compared with the system's
// messages for these codes. Failing that, a known size is checked against the free space; with
// bytes at 0 that check is skipped.
bool isDiskFull(const QString& systemText, const QString& folder, qint64 bytes)
{
    // The system's own words for a full disk or quota, as the failed write reported them.
    if (systemText == qt_error_string(ENOSPC))
        return true;
#ifdef EDQUOT
    if (systemText == qt_error_string(EDQUOT))
        return true;
#endif
    return bytes > 0 && QStorageInfo(folder).bytesAvailable() < bytes;
}

bool mayWrite(const QString& path)
{
#ifdef Q_OS_UNIX
    // Asks the system, so a read-only mount also counts as not writable.
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
#else
    return QFileInfo(path).isWritable();
#endif
}
}

QVariantMap FileFailure::toVariantMap() const
{
    return {{QStringLiteral("path"), path}, {QStringLiteral("problem"), problem}, {QStringLiteral("detail"), detail}};
}

FileFailure writeFailure(const QString& path, const QString& systemText, qint64 bytes)
{
    FileFailure failure{path, QLatin1String(FileProblem::WriteFailed), systemText};
    if (path.isEmpty()) {
        failure.problem = QLatin1String(FileProblem::NoFileName);
        return failure;
    }
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    // The order matters: a missing folder also fails the permission test, so it has to be ruled
    // out first.
    if (!folder.isDir())
        failure.problem = QLatin1String(FileProblem::FolderMissing);
    else if (file.exists() && !file.isFile())
        failure.problem = QLatin1String(FileProblem::NotAFile);
    // A file is written beside and renamed, or, where the folder is closed, rewritten in place.
    else if (!mayWrite(folder.filePath()) && !(file.exists() && mayWrite(path)))
        failure.problem = QLatin1String(FileProblem::PermissionDenied);
    else if (isDiskFull(systemText, folder.filePath(), bytes))
        failure.problem = QLatin1String(FileProblem::DiskFull);
    return failure;
}
