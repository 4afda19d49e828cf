#pragma once

#include <deque>

struct _mbus_frame;

// Frames of one request in sending order, as built by the command builders.
// expectResponse: true when the last frame asks for a data reply (REQ_UD2),
// false when every frame only expects an acknowledgement.
// Ownership of the frames passes to the engine with Mbus::queueRequest().
struct MbusFrameSequence
{
    std::deque<_mbus_frame*> frames;
    bool expectResponse = false;
};
