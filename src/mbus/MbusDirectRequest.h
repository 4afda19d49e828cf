#pragma once

#include "mbus/AbstractMbusRequest.h"

#include <functional>

struct _mbus_handle;

// A function run on the worker thread with direct use of the link (bus scans).
class MbusDirectRequest : public AbstractMbusRequest
{
public:
    using Function = std::function<void(_mbus_handle*)>;

    explicit MbusDirectRequest(Function function);

    void release() override;
    // Calls function with a null handle; every such function treats that as a
    // closed link and reports a failure.
    void cancel() override;

    Function function;
};
