#include "app/JsonFile.h"

#include "app/InputFile.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <fcntl.h>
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
}

bool writeJsonFile(const QString& path, std::function<void(QJsonObject&)> fill, NewFileAccess access)
{
    const bool created = !path.isEmpty() && access == NewFileAccess::OwnerOnly && createOwnerOnly(path);
    auto fail = [&](QSaveFile& file) {
        file.cancelWriting();
        if (created)
            QFile::remove(path);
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
        return fail(file);
    }
    QJsonObject object;
    if (fill)
        fill(object);
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // Small documents sit in the write buffer until commit, and QSaveFile commits even when
    // flushing that buffer fails (a full disk): the previous file would be replaced by an empty
    // one. So the buffer is flushed, and checked, first.
    if (file.write(text) != text.size() || !file.flush() || file.error() != QFileDevice::NoError || !file.commit()) {
        qWarning() << "error writing file: " << path << file.errorString();
        return fail(file);
    }
    return true;
}

bool readJsonFile(const QString& path, std::function<void(const QJsonObject&)> use, JsonFileState* state,
                  qint64 maxBytes)
{
    const InputFile file = readInputFile(path, maxBytes);
    if (!file.ok) {
        qDebug() << "error opening file: " << path;
        if (state)
            *state = file.missing ? JsonFileState::Missing : JsonFileState::Unreadable;
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.content, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning() << "invalid JSON in" << path << error.errorString() << "at offset" << error.offset;
    else if (!document.isObject())
        qWarning() << "no JSON object in" << path;
    if (state)
        *state = document.isObject() ? JsonFileState::Object : JsonFileState::NotAnObject;
    if (use)
        use(document.isObject() ? document.object() : QJsonObject());
    return true;
}
