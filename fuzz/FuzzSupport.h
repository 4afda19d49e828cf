#pragma once
// Shared by the fuzz targets that use Qt: the log is silenced (writing it would dominate each
// run), the input can be handed to readers that want a file path, and key texts are checked.

#include <QRegularExpression>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace fuzz {

// 32 hexadecimal digits: the only key text the program stores.
inline bool isKeyText(const std::string& key)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-fA-F]{32}$"));
    return pattern.match(QString::fromStdString(key)).hasMatch();
}

// The bytes as a regular file in memory, reachable through its /proc path. Reused across runs.
class MemoryFile
{
public:
    MemoryFile() : m_fd(::memfd_create("fuzz-input", MFD_CLOEXEC))
    {
        if (m_fd < 0)
            std::abort();
    }
    QString path(const uint8_t* bytes, size_t size)
    {
        if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, bytes, size, 0) != ssize_t(size))
            std::abort();
        return QStringLiteral("/proc/self/fd/%1").arg(m_fd);
    }

private:
    int m_fd;
};

// Fails the run, naming the check: libFuzzer records the input as a crash.
#define FUZZ_CHECK(condition)                                                                    \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);  \
            std::abort();                                                                        \
        }                                                                                        \
    } while (0)

} // namespace fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString&) {
        if (type == QtFatalMsg)
            std::abort();
    });
    return 0;
}
