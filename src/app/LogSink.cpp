#include "app/LogSink.h"

#include "app/BackendService.h"

#include <QDateTime>
#include <QDebug>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

QString joinLine(QtMsgType type, const QString& time, const QString& message)
{
    return QLatin1String(tagFor(type)) + QLatin1Char(' ') + time + QLatin1Char(' ') + message;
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
    QString problem;
    bool ok = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_file.isOpen())
            return m_logFileOpen.load();
        ok = openOwnerOnly(problem);
        m_logFileOpen.store(ok);
    }
    // Logged only now: the message handler takes the same mutex.
    if (!ok)
        qWarning().noquote() << "cannot write the log file" << m_path << "-" << problem;
    return ok;
}

bool LogSink::openOwnerOnly(QString& problem)
{
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text;
#ifdef Q_OS_UNIX
    // The log holds frames and addresses of the user's installation: readable by its owner only.
    // Non-blocking so that a FIFO at the path fails at once instead of waiting for a reader.
    const int fd = ::open(QFile::encodeName(m_path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem = qt_error_string(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = QStringLiteral("not a regular file");
        ::close(fd);
        return false;
    }
    // A log left by an earlier version may be readable by others.
    if ((info.st_mode & 077) != 0)
        ::fchmod(fd, info.st_mode & 0700);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!m_file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        problem = m_file.errorString();
        return false;
    }
    return true;
#else
    if (!m_file.open(mode)) {
        problem = m_file.errorString();
        return false;
    }
    return true;
#endif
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
    return joinLine(type, time.toString(QStringLiteral("HH:mm:ss")), message);
}

QString LogSink::clockText()
{
    const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
    std::lock_guard<std::mutex> lock(m_clockMutex);
    if (second != m_clockSecond) {
        m_clockSecond = second;
        m_clockText = QDateTime::fromSecsSinceEpoch(second).time().toString(QStringLiteral("HH:mm:ss"));
    }
    return m_clockText;
}

void LogSink::messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    instance().log(type, message);
}

void LogSink::log(QtMsgType type, const QString& message)
{
    const QString line = joinLine(type, clockText(), message);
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
