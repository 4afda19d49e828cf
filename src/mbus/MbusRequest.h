#pragma once

// The request classes the engine queues.
#include "mbus/AbstractMbusRequest.h"
#include "mbus/MbusDirectRequest.h"
#include "mbus/MbusRequestData.h"
