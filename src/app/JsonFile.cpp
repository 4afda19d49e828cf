#include "app/JsonFile.h"

#include "app/InputFile.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
// Creates `path` empty and owner-only when it does not exist yet. QSaveFile then starts its
// temporary file owner-only as well and copies these permissions, so the content is never
// readable by others, not even for a moment. Returns whether the file was created here.
bool createOwnerOnly(const QString& path)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
#else
    Q_UNUSED(path);
    return false;
#endif
}

// The file being written (QSaveFile's new file, which starts with the old file's permissions)
// is made owner-only before any content reaches it. A file system without permissions (a FAT
// stick) refuses: the save goes on, as the user chose that place.
void makeOwnerOnly(QSaveFile& file, const QString& path)
{
#ifdef Q_OS_UNIX
    if (::fchmod(file.handle(), 0600) != 0)
        qWarning() << "cannot make" << path << "readable by its owner only:" << qt_error_string(errno);
#else
    Q_UNUSED(file);
    Q_UNUSED(path);
#endif
}
}

bool writeJsonFile(const QString& path, std::function<void(QJsonObject&)> fill, FileAccess access,
                   FileFailure* failure)
{
    const bool created = !path.isEmpty() && access != FileAccess::Default && createOwnerOnly(path);
    auto fail = [&](QSaveFile& file, qint64 bytes) {
        const QString reason = file.errorString();
        file.cancelWriting();
        if (created)
            QFile::remove(path);
        if (failure)
            *failure = writeFailure(path, reason, bytes);
        return false;
    };

    // QSaveFile keeps the previous file until the new content is completely written. Where
    // the folder lets us edit the file but not create new ones, it writes in place instead.
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (path.isEmpty() || !file.open(QIODevice::WriteOnly)) {
        qDebug() << "error opening file: " << path;
        if (!path.isEmpty())
            qWarning() << "cannot write" << path << file.errorString();
        return fail(file, 0);
    }
    if (access == FileAccess::Private)
        makeOwnerOnly(file, path);
    QJsonObject object;
    if (fill)
        fill(object);
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // Small documents sit in the write buffer until commit, and QSaveFile commits even when
    // flushing that buffer fails (a full disk): the previous file would be replaced by an empty
    // one. So the buffer is flushed, and checked, first.
    if (file.write(text) != text.size() || !file.flush() || file.error() != QFileDevice::NoError || !file.commit()) {
        qWarning() << "error writing file: " << path << file.errorString();
        return fail(file, text.size());
    }
    return true;
}

bool readJsonFile(const QString& path, std::function<void(const QJsonObject&)> use, JsonFileState* state,
                  qint64 maxBytes, FileFailure* failure)
{
    const InputFile file = readInputFile(path, maxBytes);
    if (!file.ok) {
        qDebug() << "error opening file: " << path;
        if (state)
            *state = file.missing ? JsonFileState::Missing : JsonFileState::Unreadable;
        if (failure)
            *failure = {path, file.problem, file.error};
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.content, &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "invalid JSON in" << path << error.errorString() << "at offset" << error.offset;
        if (failure)
            *failure = {path, QLatin1String(FileProblem::NotJson),
                        QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset)};
    } else if (!document.isObject()) {
        qWarning() << "no JSON object in" << path;
        if (failure)
            *failure = {path, QLatin1String(FileProblem::NotJson), QStringLiteral("no JSON object")};
    }
    if (state)
        *state = document.isObject() ? JsonFileState::Object : JsonFileState::NotAnObject;
    if (use)
        use(document.isObject() ? document.object() : QJsonObject());
    return true;
}
