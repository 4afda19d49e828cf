#pragma once

#include "viewmodel/GuiMbusEntity.h"

#include <exception>
#include <functional>
#include <future>
#include <memory>

// Runs `work` on the GUI thread through `entity`'s invoke and waits for its result. For
// threads that read object lists, which only the GUI thread changes. Never call it on the GUI
// thread itself: the work would wait behind the caller forever.
template <typename T>
T callOnGuiThread(GuiMbusEntity* entity, std::function<T()> work)
{
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    emit entity->invoke([promise, work] {
        try {
            promise->set_value(work());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return future.get();
}
