#pragma once

#include <deque>
#include <functional>

struct _mbus_frame;

// Frames of one request in sending order, as built by the command builders.
// expectResponse: true when the last frame asks for a data reply (REQ_UD2),
// false when every frame only expects an acknowledgement.
// sendOnce: a second copy of a command frame would do more than the first (the
// gateway fills a deleted whitelist slot with its last entry, so a repeated delete
// removes another meter). Such a frame is never sent again: without a clean
// acknowledgement the request fails. Selections are repeated as usual.
// replyProgress (optional, on the worker): called with 0 when the engine starts the request
// and with n after the n-th reply frame has arrived and parsed, so long list readouts can show
// their pages while they come in.
// Ownership of the frames passes to the engine with Mbus::queueRequest().
struct MbusFrameSequence
{
    std::deque<_mbus_frame*> frames;
    bool expectResponse = false;
    bool sendOnce = false;
    std::function<void(int)> replyProgress;
};
