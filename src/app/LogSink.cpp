#include "app/LogSink.h"

#include "app/BackendService.h"

#include <cstdio>

namespace {
// A message raised while this thread is already inside the handler must not wait for the
// (non-recursive) log mutex again.
thread_local bool t_inHandler = false;

const char* tagFor(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "[DBG]";
    case QtInfoMsg: return "[INF]";
    case QtWarningMsg: return "[WRN]";
    case QtCriticalMsg: return "[ERR]";
    case QtFatalMsg: return "[FAT]";
    }
    return "[DBG]";
}
}

LogSink& LogSink::instance()
{
    // Never destroyed: messages may arrive from any thread until the process ends.
    static LogSink* const sink = new LogSink(BackendService::instance()->getLogLocation());
    return *sink;
}

LogSink::LogSink(const QString& path)
    : m_path(path)
    , m_file(m_path)
    , m_stream(&m_file)
{
    m_stream.setCodec("UTF-8");
}

bool LogSink::open()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file.isOpen())
        return m_logFileOpen.load();
    const bool ok = m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    m_logFileOpen.store(ok);
    return ok;
}

void LogSink::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_logFileOpen.store(false);
    if (m_file.isOpen()) {
        m_stream.flush();
        m_file.close();
    }
}

QString LogSink::formatLine(QtMsgType type, const QTime& time, const QString& message)
{
    return QLatin1String(tagFor(type)) + QLatin1Char(' ') + time.toString(QStringLiteral("HH:mm:ss"))
        + QLatin1Char(' ') + message;
}

void LogSink::messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    instance().log(type, message);
}

void LogSink::log(QtMsgType type, const QString& message)
{
    const QString line = formatLine(type, QTime::currentTime(), message);
    if (t_inHandler) {
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        std::fflush(stderr);
        return;
    }
    t_inHandler = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_logFileOpen.load()) {
            m_stream << line << '\n';
            m_stream.flush();
        }
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        std::fflush(stderr);
        emit BackendService::instance()->newLogEntry(line);
    }
    t_inHandler = false;
    // Fatal messages: the platform aborts once the handler returns.
}
