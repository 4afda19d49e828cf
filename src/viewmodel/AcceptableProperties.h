#pragma once

#include "app/JsonSerializable.h"
#include "viewmodel/AcceptableValue.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <memory>

// Editable settings: a value the user may change, with the last accepted value, so an edit can
// be applied to the device (accept) or thrown away (reset). The three classes differ only in
// the value type. The owner connects valueChanged() to makeDirty() (see makeAcceptable), so
// an edit from QML updates dirty at once.

class AcceptableIntProperty : public QObject, public JsonSerializable
{
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(bool dirty READ dirty NOTIFY dirtyChanged)

public:
    using ValueType = int;
    explicit AcceptableIntProperty(QObject* parent = nullptr) : QObject(parent) {}

    int value() const { return m_state.value(); }
    void setValue(int value);
    bool dirty() const { return m_state.dirty(); }
    int backup() const { return m_state.backup(); }
    // For loading a file: stores the three fields as they are, without signals.
    void restore(int value, bool dirty, int backup) { m_state.restore(value, dirty, backup); }
    // Marks the property dirty while value and backup stay (to send it again).
    void forceDirty();

    Q_INVOKABLE void makeDirty();
    Q_INVOKABLE void accept();
    Q_INVOKABLE void accept(int value);
    Q_INVOKABLE void reset();

    // "dirty", "value" and "backup"; reading stores them as they are, without signals.
    void serialize(QJsonObject& out) override;
    void deserialize(const QJsonObject& in) override;

signals:
    void valueChanged();
    void dirtyChanged();

private:
    AcceptableValue<int> m_state;
};

class AcceptableBoolProperty : public QObject, public JsonSerializable
{
    Q_OBJECT
    Q_PROPERTY(bool value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(bool dirty READ dirty NOTIFY dirtyChanged)

public:
    using ValueType = bool;
    explicit AcceptableBoolProperty(QObject* parent = nullptr) : QObject(parent) {}

    bool value() const { return m_state.value(); }
    void setValue(bool value);
    bool dirty() const { return m_state.dirty(); }
    bool backup() const { return m_state.backup(); }
    // For loading a file: stores the three fields as they are, without signals.
    void restore(bool value, bool dirty, bool backup) { m_state.restore(value, dirty, backup); }
    // Marks the property dirty while value and backup stay (to send it again).
    void forceDirty();

    Q_INVOKABLE void makeDirty();
    Q_INVOKABLE void accept();
    Q_INVOKABLE void accept(bool value);
    Q_INVOKABLE void reset();

    // "dirty", "value" and "backup"; reading stores them as they are, without signals.
    void serialize(QJsonObject& out) override;
    void deserialize(const QJsonObject& in) override;

signals:
    void valueChanged();
    void dirtyChanged();

private:
    AcceptableValue<bool> m_state;
};

class AcceptableStringProperty : public QObject, public JsonSerializable
{
    Q_OBJECT
    Q_PROPERTY(QString value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(bool dirty READ dirty NOTIFY dirtyChanged)

public:
    using ValueType = QString;
    explicit AcceptableStringProperty(QObject* parent = nullptr) : QObject(parent) {}

    QString value() const { return m_state.value(); }
    void setValue(const QString& value);
    bool dirty() const { return m_state.dirty(); }
    QString backup() const { return m_state.backup(); }
    // For loading a file: stores the three fields as they are, without signals.
    void restore(const QString& value, bool dirty, const QString& backup) { m_state.restore(value, dirty, backup); }
    // Marks the property dirty while value and backup stay (to send it again).
    void forceDirty();

    Q_INVOKABLE void makeDirty();
    Q_INVOKABLE void accept();
    Q_INVOKABLE void accept(const QString& value);
    Q_INVOKABLE void reset();

    // "dirty", "value" and "backup"; reading stores them as they are, without signals.
    void serialize(QJsonObject& out) override;
    void deserialize(const QJsonObject& in) override;

signals:
    void valueChanged();
    void dirtyChanged();

private:
    AcceptableValue<QString> m_state;
};

// Creates an editable property as every owner needs it: no parent (the owner deletes it),
// owned by the program as far as QML is concerned, edits tracked, initial value accepted.
template <typename P>
std::unique_ptr<P> makeAcceptable(const typename P::ValueType& initial)
{
    auto property = std::make_unique<P>();
    QQmlEngine::setObjectOwnership(property.get(), QQmlEngine::CppOwnership);
    QObject::connect(property.get(), &P::valueChanged, property.get(), &P::makeDirty);
    property->setValue(initial);
    property->accept();
    return property;
}
