#pragma once

#include "viewmodel/GuiGateway.h"

// Brings a bus completion back to the GUI thread: fn runs with the gateway if it still exists,
// otherwise gone runs, so that whoever waits for the result still hears of it.
template <typename Fn, typename Gone>
void backOnGuiThread(const QPointer<GuiMbusEntity>& gateway, Fn fn, Gone gone)
{
    GuiMbusEntity::postToGuiThread([gateway, fn = std::move(fn), gone = std::move(gone)]() {
        if (gateway)
            fn(static_cast<GuiGateway*>(gateway.data()));
        else
            gone();
    });
}

template <typename T>
MbusResult<T> failedResult()
{
    return MbusResult<T>{0, T{}};
}
