#pragma once

#include "mbus/AbstractMbusRequest.h"
#include "mbus/MbusResult.h"

#include <deque>
#include <functional>

struct _mbus_frame;

// A frame exchange: command frames that must be acknowledged, then a final frame
// that is either acknowledged too or answered with data (expectResponse).
class MbusRequestData : public AbstractMbusRequest
{
public:
    using Callback = std::function<void(MbusResult<_mbus_frame*>)>;

    MbusRequestData(std::deque<_mbus_frame*> frames, bool expectResponse, Callback callback,
                    bool sendOnce = false);
    ~MbusRequestData() override;

    // Frees every frame still in frames and empties it.
    void release() override;
    // Calls callback with status 0 and a null frame.
    void cancel() override;

    std::deque<_mbus_frame*> frames; // owned, in sending order
    bool expectResponse = false;
    Callback callback;
    bool sendOnce = false; // see MbusFrameSequence
    std::function<void(int)> replyProgress; // see MbusFrameSequence
};
