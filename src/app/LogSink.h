#pragma once

#include <QFile>
#include <QString>
#include <QTextStream>
#include <QTime>
#include <QtGlobal>

#include <atomic>
#include <mutex>

// Process-wide log: every message becomes one "[TAG] HH:mm:ss text" line that goes to the log
// file (once opened), to standard error and to the backend's log model.
class LogSink
{
public:
    // Created on first use together with the backend; kept until the process ends.
    static LogSink& instance();
    // A sink of its own on `path`; the process-wide one uses the backend's log location.
    explicit LogSink(const QString& path);

    static void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    static QString formatLine(QtMsgType type, const QTime& time, const QString& message);

    // Opens the log file for appending; returns whether lines now go to the file.
    bool open();
    // Lines stop going to the file (the file is closed).
    void close();
    bool isFileOpen() const { return m_logFileOpen.load(); }
    QString path() const { return m_path; }

    // One message through this sink: file (when open), standard error, backend signal.
    void log(QtMsgType type, const QString& message);

private:
    bool openOwnerOnly(QString& problem);
    // The local time as HH:mm:ss. Converting to local time reads the time zone file each time,
    // which costs more than the rest of a line: it is done once a second.
    QString clockText();

    QString m_path;
    QFile m_file;
    QTextStream m_stream;
    std::mutex m_mutex;
    std::atomic<bool> m_logFileOpen{false};
    std::mutex m_clockMutex;
    qint64 m_clockSecond = -1;
    QString m_clockText;
};
