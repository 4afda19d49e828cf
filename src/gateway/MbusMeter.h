#pragma once

#include "gateway/MbusEntity.h"
#include "gateway/MbusMeterData.h"

#include <functional>

class MbusGateway;

// A whitelisted meter, read through the gateway that forwards it.
class MbusMeter : public MbusEntity {
public:
    MbusMeter(MbusGateway* gateway, const MbusAddress& address);

    MbusGateway* getGateway() const;

    // Status 1 with the data records' values, 2 no data, 3 undecryptable container, 0 failure.
    void readMeter(std::function<void(MbusResult<MbusMeterData>)> callback);

private:
    MbusGateway* gateway;
};
