/*
 * Forwards each change to the state object m_state and turns its true or false answer into a
 * signal, so listeners hear only of real changes. The signals go out after the state's lock is
 * released, so a slot may read the property again. With the connection made by makeAcceptable,
 * setValue leads on to makeDirty, which compares value and backup.
 */
#include "viewmodel/AcceptableProperties.h"

void AcceptableIntProperty::setValue(int value)
{
    if (m_state.setValue(value))
        emit valueChanged();
}

void AcceptableIntProperty::forceDirty()
{
    if (m_state.forceDirty())
        emit dirtyChanged();
}

void AcceptableIntProperty::makeDirty()
{
    if (m_state.recomputeDirty())
        emit dirtyChanged();
}

void AcceptableIntProperty::accept()
{
    if (m_state.acceptValue())
        emit dirtyChanged();
}

void AcceptableIntProperty::accept(int value)
{
    // The value goes in first because accept() copies the current value to backup.
    setValue(value);
    accept();
}

void AcceptableIntProperty::reset()
{
    setValue(m_state.backup());
    // Needed after forceDirty on an unedited value: setValue then finds nothing to change, so
    // makeDirty is not triggered and the flag is still set.
    if (m_state.clearDirty())
        emit dirtyChanged();
}

void AcceptableBoolProperty::setValue(bool value)
{
    if (m_state.setValue(value))
        emit valueChanged();
}

void AcceptableBoolProperty::forceDirty()
{
    if (m_state.forceDirty())
        emit dirtyChanged();
}

void AcceptableBoolProperty::makeDirty()
{
    if (m_state.recomputeDirty())
        emit dirtyChanged();
}

void AcceptableBoolProperty::accept()
{
    if (m_state.acceptValue())
        emit dirtyChanged();
}

void AcceptableBoolProperty::accept(bool value)
{
    setValue(value);
    accept();
}

void AcceptableBoolProperty::reset()
{
    setValue(m_state.backup());
    if (m_state.clearDirty())
        emit dirtyChanged();
}

void AcceptableStringProperty::setValue(const QString& value)
{
    if (m_state.setValue(value))
        emit valueChanged();
}

void AcceptableStringProperty::forceDirty()
{
    if (m_state.forceDirty())
        emit dirtyChanged();
}

void AcceptableStringProperty::makeDirty()
{
    if (m_state.recomputeDirty())
        emit dirtyChanged();
}

void AcceptableStringProperty::accept()
{
    if (m_state.acceptValue())
        emit dirtyChanged();
}

void AcceptableStringProperty::accept(const QString& value)
{
    setValue(value);
    accept();
}

void AcceptableStringProperty::reset()
{
    setValue(m_state.backup());
    if (m_state.clearDirty())
        emit dirtyChanged();
}
