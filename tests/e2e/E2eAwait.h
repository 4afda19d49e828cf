#pragma once
// Waits for one bus command's callback in the end-to-end suites.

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

} // namespace e2e

// var: the result of call, which uses cb as its callback; fails the test after 60 s.
#define AWAIT(T, var, call)                                                                                     \
    bool var##Ok = false;                                                                                       \
    const MbusResult<T> var =                                                                                   \
        e2e::await<T>([&](std::function<void(MbusResult<T>)> cb) { call; }, &var##Ok, std::chrono::seconds(60)); \
    QVERIFY2(var##Ok, "no callback within 60 s")
