/*
 * Turns text and numbers into semicolon-separated rows on a device that the caller has opened.
 * Fields pass through writeField(), which adds the separators, and then write(), which stops at
 * the first error.
 */
#include "app/CsvWriter.h"

#include <QIODevice>

namespace {
const char kSeparator = ';';
const QChar kQuote = QLatin1Char('"');

QString quoted(const QString& text)
{
    const bool enclose = text.contains(QLatin1Char(kSeparator)) || text.contains(kQuote)
                         || text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
    if (!enclose)
        return text;
    QString doubled = text;
    // For example 5" pipe becomes "5"" pipe", with the outer quotes added below.
    doubled.replace(kQuote, QStringLiteral("\"\""));
    return kQuote + doubled + kQuote;
}

QString inert(const QString& text)
{
    // What spreadsheets start a formula (or a command) with.
    static const QString triggers = QStringLiteral("=+-@\t\r");
    if (!text.isEmpty() && triggers.contains(text.at(0)))
        return QLatin1Char('\'') + text;
    return text;
}
}

CsvWriter::CsvWriter(QIODevice* device)
    : m_device(device)
{
    if (!m_device || !m_device->isWritable()) {
        m_ok = false;
        m_error = QStringLiteral("device not open for writing");
    }
}

void CsvWriter::writeText(const QString& text)
{
    writeField(quoted(text).toUtf8());
}

void CsvWriter::writeUserText(const QString& text)
{
    // The apostrophe goes in before quoting, so it ends up inside the quotes: =A1;B becomes
    // "'=A1;B".
    writeText(inert(text));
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
    // The separator goes before a field, so the caller need not say which field is the last.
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
