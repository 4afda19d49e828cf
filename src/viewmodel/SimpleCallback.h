#pragma once

#include <QMetaType>

#include <functional>

// Work handed to the GUI thread; travels as the argument of a queued signal.
using SimpleCallback = std::function<void()>;
// A result handed back to whoever started an operation.
template <typename T>
using Callback = std::function<void(T)>;

Q_DECLARE_METATYPE(SimpleCallback)
