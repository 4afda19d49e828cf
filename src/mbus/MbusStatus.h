#pragma once

#include <QMetaType>

// Activity of the engine as reported to its status callback. Passed by value.
enum MbusStatus {
    MbusStatusIdle = 0, // the queue is empty
    MbusStatusBusy = 1, // a request is being carried out
};

Q_DECLARE_METATYPE(MbusStatus)
