#pragma once
// Waits for bus commands' callbacks in the end-to-end suites.

#include "LineKnobs.h"
#include "mbus/MbusResult.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace e2e {

// Runs one command and waits for its callback (bounded); a second call is ignored.
template <typename T>
MbusResult<T> await(const std::function<void(std::function<void(MbusResult<T>)>)>& command, bool* ok,
                    std::chrono::seconds limit)
{
    auto promise = std::make_shared<std::promise<MbusResult<T>>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    std::future<MbusResult<T>> future = promise->get_future();
    command([promise, calls](MbusResult<T> r) {
        if (calls->fetch_add(1) == 0) {
            promise->set_value(std::move(r));
        }
    });
    *ok = future.wait_for(limit) == std::future_status::ready;
    return *ok ? future.get() : MbusResult<T>();
}

// Counts the calls of a callback that comes back on the GUI thread (the view-models' results),
// keeping the last value. Waiting runs the event loop, so those results can arrive.
template <typename T>
struct Calls
{
    std::atomic<int> count{0};
    T last{};
    std::function<void(T)> callback()
    {
        return [this](T value) {
            last = value;
            ++count;
        };
    }
    // True once the first call has come within timeoutMs and no second one within settleMs.
    bool cameOnce(int timeoutMs, int settleMs = 1000)
    {
        if (!QTest::qWaitFor([this]() { return count > 0; }, timeoutMs))
            return false;
        QTest::qWait(settleMs);
        return count == 1;
    }
};

} // namespace e2e

// var: the result of call, which uses cb as its callback; fails the test after 60 s (longer on
// the slow or late lines of LineKnobs.h).
#define AWAIT(T, var, call)                                                                                     \
    bool var##Ok = false;                                                                                       \
    const MbusResult<T> var =                                                                                   \
        e2e::await<T>([&](std::function<void(MbusResult<T>)> cb) { call; }, &var##Ok, std::chrono::seconds(60 * lineknobs::waitFactor(9600))); \
    QVERIFY2(var##Ok, "no callback within 60 s")
