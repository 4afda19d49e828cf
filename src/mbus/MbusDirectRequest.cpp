/*
 * Wraps a callable as a request; with no frames to free, release() stays empty.
 */
#include "mbus/MbusDirectRequest.h"

#include <utility>

MbusDirectRequest::MbusDirectRequest(Function function)
    : function(std::move(function))
{
}

void MbusDirectRequest::release()
{
}

void MbusDirectRequest::cancel()
{
    if (function)
        function(nullptr);
}
