/*
 * Takes over Qt's message handler for the life of one object. The static handler finds that object
 * through current() and appends to m_lines under the mutex, since messages may come from any
 * thread; take() empties the list, text() leaves it. There is one current(), so captures must not
 * overlap.
 */
#pragma once
// Records every log message while it lives, and still passes them on.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

class LogCapture
{
public:
    LogCapture()
    {
        std::lock_guard<std::mutex> lock(mutex());
        current() = this;
        // Installed while the lock is held, so a message from another thread waits until
        // m_previous is set.
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        std::lock_guard<std::mutex> lock(mutex());
        current() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList take()
    {
        std::lock_guard<std::mutex> lock(mutex());
        QStringList lines;
        lines.swap(m_lines);
        return lines;
    }
    // Everything logged so far, in one text, for "does X appear anywhere" checks.
    QString text()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return m_lines.join(QLatin1Char('\n'));
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        QtMessageHandler previous = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex());
            if (current()) {
                current()->m_lines.append(message);
                // Copied out so that the previous handler runs after the lock is released; it is
                // called only with TAVELO_TEST_LOG set.
                previous = current()->m_previous;
            }
        }
        if (previous && qEnvironmentVariableIsSet("TAVELO_TEST_LOG"))
            previous(type, context, message);
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static LogCapture*& current()
    {
        static LogCapture* c = nullptr;
        return c;
    }

    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};
