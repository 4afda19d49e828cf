#include "app/JsonFile.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

bool writeJsonFile(const QString& path, std::function<void(QJsonObject&)> fill)
{
    // QSaveFile keeps the previous file until the new content is completely written.
    QSaveFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::WriteOnly)) {
        qDebug() << "error opening file: " << path;
        return false;
    }
    QJsonObject object;
    if (fill)
        fill(object);
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    if (file.write(text) != text.size() || !file.commit()) {
        qWarning() << "error writing file: " << path << file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

bool readJsonFile(const QString& path, std::function<void(const QJsonObject&)> use)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        qDebug() << "error opening file: " << path;
        return false;
    }
    const QByteArray text = file.readAll();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning() << "invalid JSON in" << path << error.errorString() << "at offset" << error.offset;
    if (use)
        use(document.isObject() ? document.object() : QJsonObject());
    return true;
}
