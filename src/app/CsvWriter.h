#pragma once

#include <QString>

class QIODevice;

// Writes rows of semicolon-separated fields for spreadsheets. A double quote inside a field is
// doubled; fields are not enclosed in quotes, so a semicolon in a value stays as it is. Text is
// UTF-8 without a byte order mark. Errors are latched: after the first failed write nothing
// more is written and ok() stays false.
class CsvWriter
{
public:
    explicit CsvWriter(QIODevice* device);

    void writeText(const QString& text);
    void writeNumber(qint64 number);
    // Ends the row with a line break ("\r\n" on Windows when the device is in text mode).
    void endRow();

    bool ok() const { return m_ok; }
    QString errorString() const { return m_error; }

    static QString escape(const QString& text);

private:
    void writeField(const QByteArray& bytes);
    void write(const QByteArray& bytes);

    QIODevice* m_device;
    bool m_firstField = true;
    bool m_ok = true;
    QString m_error;
};
