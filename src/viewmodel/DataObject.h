/*
 * Pairs a label with a value and offers both to Qt as properties with change signals. It meets the
 * JSON interface with empty methods, so saving adds nothing and loading leaves both texts as they
 * are.
 */
#pragma once

#include "app/JsonSerializable.h"
#include "viewmodel/GuiMbusEntity.h"
#include "viewmodel/LockedValue.h"

#include <QString>

// A labelled text value for the user interface.
class DataObject : public GuiMbusEntity, public JsonSerializable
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

    // Shown, never stored.
    void serialize(QJsonObject&) override {}
    void deserialize(const QJsonObject&) override {}

signals:
    void textChanged();
    void valueChanged();

private:
    // Each text has its own LockedValue, so changing both takes two steps, with a signal for each.
    LockedValue<QString> m_text;
    LockedValue<QString> m_value;
};
