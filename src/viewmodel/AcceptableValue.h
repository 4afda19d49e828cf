#pragma once

#include <mutex>

// The state of an editable setting: the current (possibly edited) value, the last accepted
// value and whether they differ. All three sit under one lock because completions accept
// from engine threads while the GUI thread edits. Every operation says whether it changed
// something, so the owning QObject emits after the lock is released.
template <typename T>
class AcceptableValue
{
public:
    T value() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_value;
    }
    T backup() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_backup;
    }
    bool dirty() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_dirty;
    }
    bool setValue(const T& value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_value == value)
            return false;
        m_value = value;
        return true;
    }
    // dirty := value differs from backup; true when the flag changed.
    bool recomputeDirty()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool dirty = !(m_value == m_backup);
        if (dirty == m_dirty)
            return false;
        m_dirty = dirty;
        return true;
    }
    // backup := value and clean; true when the flag changed.
    bool acceptValue()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_backup = m_value;
        return clearDirtyLocked();
    }
    bool clearDirty()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return clearDirtyLocked();
    }
    // Marks dirty without touching value or backup; true when the flag changed.
    bool forceDirty()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_dirty)
            return false;
        m_dirty = true;
        return true;
    }
    // Sets all three as stored, without any comparison (loading a file).
    void restore(const T& value, bool dirty, const T& backup)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_value = value;
        m_dirty = dirty;
        m_backup = backup;
    }

private:
    bool clearDirtyLocked()
    {
        if (!m_dirty)
            return false;
        m_dirty = false;
        return true;
    }

    mutable std::mutex m_mutex;
    T m_value{};
    bool m_dirty = false;
    T m_backup{};
};
