#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// Delayed and repeated calls on detached threads. The function runs on the timer's own thread.
// Each start gets its own run state, shared with its thread, so a stopped run never fires after a
// restart and a destroyed Timer never leaves a thread touching freed memory. Stopping wakes the
// waiting thread, so a stopped run's thread ends at once instead of sleeping out its delay.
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
    struct Run
    {
        std::mutex mutex;
        std::condition_variable wake;
        bool active = true;

        // Waits ms or until stopped; true while still active.
        bool sleep(int ms);
        bool isActive();
        void stop();
    };
    using RunPtr = std::shared_ptr<Run>;
    RunPtr start();

    mutable std::mutex m_mutex;
    RunPtr m_run;
};
