/*
 * Both setters emit their change signal only when LockedValue::set() returns true, and only after
 * that call has finished.
 */
#include "viewmodel/DataObject.h"

DataObject::DataObject(const QString& text, const QString& value, QObject* parent)
    : GuiMbusEntity(parent)
    , m_text(text)
    , m_value(value)
{
}

void DataObject::setText(const QString& text)
{
    if (m_text.set(text))
        emit textChanged();
}

void DataObject::setValue(const QString& value)
{
    if (m_value.set(value))
        emit valueChanged();
}
