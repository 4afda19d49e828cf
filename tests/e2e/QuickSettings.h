#pragma once
// The serial settings of the bus suites: quick failures (300 ms read and write timeouts), the
// ones new bus engines read for as long as the object lives.

#include "app/TaveloApplicationSettings.h"
#include "viewmodel/BackendHooks.h"

namespace e2e {

class QuickSettings : public TaveloApplicationSettings
{
public:
    QuickSettings()
    {
        setReadTimeout(300);
        setWriteTimeout(300);
        BackendHooks::setApplicationSettingsProvider([this]() -> TaveloApplicationSettings* { return this; });
    }
    ~QuickSettings() override { BackendHooks::setApplicationSettingsProvider(nullptr); }
};

} // namespace e2e
