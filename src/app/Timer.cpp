#include "app/Timer.h"

#include <chrono>
#include <thread>

bool Timer::Run::sleep(int ms)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (ms > 0)
        wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !active; });
    return active;
}

bool Timer::Run::isActive()
{
    std::lock_guard<std::mutex> lock(mutex);
    return active;
}

void Timer::Run::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        active = false;
    }
    wake.notify_all();
}

Timer::~Timer()
{
    stop();
}

Timer::RunPtr Timer::start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_run)
        m_run->stop();
    m_run = std::make_shared<Run>();
    return m_run;
}

void Timer::setTimeout(std::function<void()> fn, int ms)
{
    RunPtr run = start();
    std::thread([run, fn = std::move(fn), ms]() {
        if (!run->sleep(ms))
            return;
        if (fn)
            fn();
        run->stop();
    }).detach();
}

void Timer::setInterval(std::function<void()> fn, int ms)
{
    RunPtr run = start();
    std::thread([run, fn = std::move(fn), ms]() {
        while (run->sleep(ms)) {
            if (fn)
                fn();
        }
    }).detach();
}

void Timer::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_run)
        m_run->stop();
}

bool Timer::isActive() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_run && m_run->isActive();
}
