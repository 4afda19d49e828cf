#pragma once
// Small fixtures shared by the engine suites: frame builders, a collector for
// completions with the thread they ran on, and a capture of the debug log.

#include "mbus/Mbus.h"
#include "mbuslink/mbus.h"
#include "sim/SimLine.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace enginetest {

inline mbus_frame* selectionFrame(const std::string& mask)
{
    mbus_frame* frame = mbus_frame_new(MBUS_FRAME_TYPE_LONG);
    if (mbus_frame_select_secondary_pack(frame, mask.c_str()) != 0) {
        mbus_frame_free(frame);
        return nullptr;
    }
    return frame;
}

inline mbus_frame* longFrame(unsigned char control, unsigned char address, unsigned char ci,
                             const std::vector<unsigned char>& data)
{
    mbus_frame* frame = mbus_frame_new(MBUS_FRAME_TYPE_LONG);
    frame->control = control;
    frame->address = address;
    frame->control_information = ci;
    std::memcpy(frame->data, data.data(), data.size());
    frame->data_size = data.size();
    return frame;
}

// REQ_UD2 with the frame count bit set, as the command builders make it.
inline mbus_frame* requestFrame(unsigned char address = MBUS_ADDRESS_NETWORK_LAYER)
{
    mbus_frame* frame = mbus_frame_new(MBUS_FRAME_TYPE_SHORT);
    frame->control = 0x7B;
    frame->address = address;
    return frame;
}

// Gateway readout selectors (CI 0x50): state, radio scan list.
inline mbus_frame* readStateCommand()
{
    return longFrame(0x73, MBUS_ADDRESS_NETWORK_LAYER, 0x50, {0xF0, 0xF0, 0x60});
}
inline mbus_frame* readRadioScanListCommand()
{
    return longFrame(0x73, MBUS_ADDRESS_NETWORK_LAYER, 0x50, {0xF0, 0xF0, 0x10});
}

struct Completion
{
    int status = -1;
    bool hadFrame = false;
    int frames = 0;              // frames in the reply chain
    std::vector<unsigned char> firstId; // id bytes of the first reply frame's header
    std::thread::id thread;
};

// Collects completions; the frame chain is inspected inside the callback, since
// it is freed as soon as the callback returns. The callbacks share the state, so
// a completion that comes after a failed test has returned finds it alive.
class Collector
{
public:
    Mbus::FrameCallback callback()
    {
        return [state = state](MbusResult<_mbus_frame*> result) {
            Completion c;
            c.status = result.status;
            c.hadFrame = result.value != nullptr;
            for (mbus_frame* f = result.value; f; f = f->next)
                ++c.frames;
            if (result.value && result.value->data_size >= 4)
                c.firstId.assign(result.value->data, result.value->data + 4);
            c.thread = std::this_thread::get_id();
            std::lock_guard<std::mutex> lock(state->mutex);
            state->done.push_back(c);
            state->changed.notify_all();
        };
    }

    bool waitFor(size_t count, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        return state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                       [&] { return state->done.size() >= count; });
    }

    std::vector<Completion> all()
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->done;
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Completion> done;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

// Completion threads are detached and may still log when a test function has
// returned; QtTest's own handler reads per-test state the main thread is tearing
// down, so the suites route messages through this stateless one instead.
inline void plainMessageHandler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

inline void installPlainMessageHandler()
{
    qInstallMessageHandler(&plainMessageHandler);
}

// Captures every debug message for the lifetime of the object.
class LogCapture
{
public:
    LogCapture()
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
        previous() = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(previous()); }

    static QStringList captured()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }
    static bool contains(const QString& line) { return captured().contains(line); }
    static int count(const QString& line) { return captured().count(line); }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().append(message);
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    // Never destroyed: a detached completion thread may still log while the
    // process exits.
    static QStringList& lines()
    {
        static QStringList* l = new QStringList;
        return *l;
    }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler p = nullptr;
        return p;
    }
};

// Redirects one of the standard streams into a file while it lives.
class StreamCapture
{
public:
    explicit StreamCapture(FILE* stream)
        : stream(stream)
        , fd(fileno(stream))
    {
        std::fflush(stream);
        char name[] = "/tmp/tavelo-engine-XXXXXX";
        const int file = mkstemp(name);
        path = name;
        saved = dup(fd);
        dup2(file, fd);
        close(file);
    }
    ~StreamCapture()
    {
        restore();
        unlink(path.c_str());
    }
    // Stops capturing and returns everything written meanwhile.
    std::string text()
    {
        restore();
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    void restore()
    {
        if (saved < 0)
            return;
        std::fflush(stream);
        dup2(saved, fd);
        close(saved);
        saved = -1;
    }
    FILE* stream;
    int fd;
    int saved = -1;
    std::string path;
};

// Master frames the simulator received, as raw bytes, in order.
inline std::vector<std::vector<std::uint8_t>> masterFrames(const sim::SimLine& line)
{
    std::vector<std::vector<std::uint8_t>> frames;
    for (const sim::SimJournalEvent& e : line.journal())
        if (e.kind == sim::SimJournalEvent::Kind::MasterFrame)
            frames.push_back(e.bytes);
    return frames;
}

inline bool isSelection(const std::vector<std::uint8_t>& raw)
{
    return raw.size() > 6 && raw[0] == 0x68 && raw[6] == 0x52;
}

inline bool isRequest(const std::vector<std::uint8_t>& raw)
{
    return raw.size() == 5 && raw[0] == 0x10 && (raw[1] & 0xDF) == 0x5B;
}

} // namespace enginetest
