#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// Delayed and repeated calls on detached threads. The function runs on the timer's own thread.
// Each start gets its own flag, shared with its thread, so a stopped run never fires after a
// restart and a destroyed Timer never leaves a thread touching freed memory.
class Timer
{
public:
    Timer() = default;
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void setTimeout(std::function<void()> fn, int ms);
    void setInterval(std::function<void()> fn, int ms);
    void stop();
    bool isActive() const;

private:
    using Flag = std::shared_ptr<std::atomic<bool>>;
    Flag start();

    mutable std::mutex m_mutex;
    Flag m_active;
};
