#pragma once

#include <deque>

struct _mbus_frame;

// Frames of one request in sending order, as built by the command builders.
// expectResponse: true when the last frame asks for a data reply (REQ_UD2),
// false when every frame only expects an acknowledgement.
// sendOnce: a second copy of a command frame would do more than the first (the
// gateway fills a deleted whitelist slot with its last entry, so a repeated delete
// removes another meter). Such a frame is never sent again: without a clean
// acknowledgement the request fails. Selections are repeated as usual.
// Ownership of the frames passes to the engine with Mbus::queueRequest().
struct MbusFrameSequence
{
    std::deque<_mbus_frame*> frames;
    bool expectResponse = false;
    bool sendOnce = false;
};
