#pragma once

#include <QString>

class QIODevice;

// Writes rows of semicolon-separated fields for spreadsheets (RFC 4180 with ";"): a field that
// holds a semicolon, a double quote or a line break is enclosed in double quotes, its quotes
// doubled. Text is UTF-8 without a byte order mark. Errors are latched: after the first failed
// write nothing more is written and ok() stays false.
class CsvWriter
{
public:
    explicit CsvWriter(QIODevice* device);

    void writeText(const QString& text);
    // Text the user typed (names, descriptions): one that a spreadsheet would take for a formula
    // gets a leading "'", so opening the file never runs it.
    void writeUserText(const QString& text);
    void writeNumber(qint64 number);
    // Ends the row with a line break ("\r\n" on Windows when the device is in text mode).
    void endRow();

    bool ok() const { return m_ok; }
    QString errorString() const { return m_error; }

private:
    void writeField(const QByteArray& bytes);
    void write(const QByteArray& bytes);

    QIODevice* m_device;
    bool m_firstField = true;
    bool m_ok = true;
    QString m_error;
};
