#include "app/Timer.h"

#include <chrono>
#include <thread>

namespace {
void sleepMs(int ms)
{
    if (ms <= 0)
        return;
    std::this_thread::sleep_for(std::chrono::seconds(ms / 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(ms % 1000));
}
}

Timer::~Timer()
{
    stop();
}

Timer::Flag Timer::start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_active)
        m_active->store(false);
    m_active = std::make_shared<std::atomic<bool>>(true);
    return m_active;
}

void Timer::setTimeout(std::function<void()> fn, int ms)
{
    Flag active = start();
    std::thread([active, fn = std::move(fn), ms]() {
        if (!active->load())
            return;
        sleepMs(ms);
        if (!active->load())
            return;
        if (fn)
            fn();
        active->store(false);
    }).detach();
}

void Timer::setInterval(std::function<void()> fn, int ms)
{
    Flag active = start();
    std::thread([active, fn = std::move(fn), ms]() {
        for (;;) {
            if (!active->load())
                return;
            sleepMs(ms);
            if (!active->load())
                return;
            if (fn)
                fn();
        }
    }).detach();
}

void Timer::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_active)
        m_active->exchange(false);
}

bool Timer::isActive() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_active && m_active->load();
}
