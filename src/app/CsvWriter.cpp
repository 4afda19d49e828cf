#include "app/CsvWriter.h"

#include <QIODevice>

namespace {
const char kSeparator = ';';
const QString kEscape = QStringLiteral("\"");
const QChar kSpecial = QLatin1Char('"');
}

CsvWriter::CsvWriter(QIODevice* device)
    : m_device(device)
{
    if (!m_device || !m_device->isWritable()) {
        m_ok = false;
        m_error = QStringLiteral("device not open for writing");
    }
}

QString CsvWriter::escape(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == kSpecial)
            escaped += kEscape;
        escaped += c;
    }
    return escaped;
}

void CsvWriter::writeText(const QString& text)
{
    writeField(escape(text).toUtf8());
}

void CsvWriter::writeNumber(qint64 number)
{
    writeField(QByteArray::number(number));
}

void CsvWriter::endRow()
{
    write(QByteArrayLiteral("\n"));
    m_firstField = true;
}

void CsvWriter::writeField(const QByteArray& bytes)
{
    if (!m_firstField)
        write(QByteArray(1, kSeparator));
    m_firstField = false;
    write(bytes);
}

void CsvWriter::write(const QByteArray& bytes)
{
    if (!m_ok)
        return;
    if (m_device->write(bytes) != bytes.size()) {
        m_ok = false;
        m_error = m_device->errorString();
    }
}
