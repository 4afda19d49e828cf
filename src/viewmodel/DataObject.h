#pragma once

#include "viewmodel/GuiMbusEntity.h"
#include "viewmodel/LockedValue.h"

#include <QString>

// A labelled text value for the user interface.
class DataObject : public GuiMbusEntity
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString value READ value WRITE setValue NOTIFY valueChanged)

public:
    DataObject(const QString& text, const QString& value, QObject* parent = nullptr);

    QString text() const { return m_text.get(); }
    void setText(const QString& text);
    QString value() const { return m_value.get(); }
    void setValue(const QString& value);

signals:
    void textChanged();
    void valueChanged();

private:
    LockedValue<QString> m_text;
    LockedValue<QString> m_value;
};
