#pragma once

// A queued unit of work of the engine. Owned by the queue from the moment it is
// queued until the worker or a queue discard destroys it.
class AbstractMbusRequest
{
public:
    virtual ~AbstractMbusRequest() = default;
    // Frees whatever bus frames the request still owns. Safe to call repeatedly.
    virtual void release() = 0;
    // Tells the requester that the request will not be carried out.
    virtual void cancel() = 0;

protected:
    AbstractMbusRequest() = default;
    AbstractMbusRequest(const AbstractMbusRequest&) = delete;
    AbstractMbusRequest& operator=(const AbstractMbusRequest&) = delete;
};
