/*
 * Owns the frames of one exchange until release() or destruction; cancel() only reports failure
 * and leaves them in place.
 */
#include "mbus/MbusRequestData.h"

#include "mbuslink/mbus.h"

#include <utility>

MbusRequestData::MbusRequestData(std::deque<_mbus_frame*> frames, bool expectResponse, Callback callback,
                                 bool sendOnce)
    : frames(std::move(frames))
    , expectResponse(expectResponse)
    , callback(std::move(callback))
    , sendOnce(sendOnce)
{
}

MbusRequestData::~MbusRequestData()
{
    // A request destroyed without release() must not leak its frames.
    release();
}

void MbusRequestData::release()
{
    for (_mbus_frame* frame : frames)
        mbus_frame_free(frame);
    // Emptied so that the destructor, which releases again, does not free a frame twice.
    frames.clear();
}

void MbusRequestData::cancel()
{
    if (callback)
        callback(MbusResult<_mbus_frame*>{0, nullptr});
}
