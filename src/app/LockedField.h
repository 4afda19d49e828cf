#pragma once

#include <mutex>

// The property rule of the data objects: compare and store under the field's mutex, and let
// the caller emit the change signal only after the mutex is released.
template <typename T>
bool storeIfChanged(std::mutex& mutex, T& field, const T& value)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (field == value)
        return false;
    field = value;
    return true;
}

template <typename T>
T readLocked(std::mutex& mutex, const T& field)
{
    std::lock_guard<std::mutex> lock(mutex);
    return field;
}
