#pragma once

#include "address/MbusTypes.h"
#include "gateway/MbusAddress.h"
#include "mbus/MbusFrameSequence.h"
#include "mbus/MbusResult.h"

#include <functional>

class Mbus;
struct _mbus_frame;

// A device on the wired bus. Commands only read the engine pointer and the address, which never
// change after construction, so they may be called from any thread.
class MbusEntity {
public:
    MbusEntity(Mbus* mbus, const MbusAddress& address);
    virtual ~MbusEntity();

    Mbus* getMbus() const;
    const MbusAddress& getAddress() const;
    MbusSecondaryAddress getSecondaryAddress() const;

    void setPrimaryAddress(MbusPrimaryAddress address, std::function<void(MbusResult<void*>)> callback);

protected:
    // Queues the sequence; a sequence that could not be built, or a missing engine, fails with
    // status 0 on a thread of its own, as a failed exchange would.
    void send(MbusFrameSequence sequence, std::function<void(MbusResult<_mbus_frame*>)> handler) const;

private:
    Mbus* mbus;
    MbusAddress address;
};
