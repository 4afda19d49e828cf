#pragma once

#include <mutex>
#include <utility>

// One property value under its own mutex. set() compares and stores under the lock and says
// whether the value changed, so the owner emits the change signal after the lock is released.
template <typename T>
class LockedValue
{
public:
    explicit LockedValue(T initial = T{}) : m_value(std::move(initial)) {}
    LockedValue(const LockedValue&) = delete;
    LockedValue& operator=(const LockedValue&) = delete;

    T get() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_value;
    }

    bool set(const T& value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_value == value)
            return false;
        m_value = value;
        return true;
    }

    // Runs fn on the value under the lock; fn returns whether it changed the value.
    template <typename Fn>
    bool update(Fn&& fn)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return fn(m_value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value;
};

// Defines the setter of a LockedValue property: emits only on a real change, after unlocking.
#define TAVELO_LOCKED_SETTER(Class, Setter, Type, member, signal) \
    void Class::Setter(Type value)                                \
    {                                                             \
        if (member.set(value))                                    \
            emit signal();                                        \
    }
