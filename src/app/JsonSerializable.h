#pragma once

#include <QDebug>

class QJsonObject;

// Every persistent object writes itself into and reads itself from one JSON object.
class JsonSerializable
{
public:
    virtual ~JsonSerializable() = default;
    virtual void serialize(QJsonObject& out) = 0;
    virtual void deserialize(const QJsonObject& in) = 0;
};

// A save logs each object it writes. Serializing only to compare with the last save (is there
// anything unsaved?) happens often and logs nothing: while a QuietSerialization lives, the
// serializers of its thread stay silent.
class QuietSerialization
{
public:
    QuietSerialization() : m_outer(quiet()) { quiet() = true; }
    ~QuietSerialization() { quiet() = m_outer; }
    QuietSerialization(const QuietSerialization&) = delete;
    QuietSerialization& operator=(const QuietSerialization&) = delete;

    static bool& quiet()
    {
        static thread_local bool value = false;
        return value;
    }

private:
    bool m_outer;
};

// The log line a serializer writes as it starts.
inline void logSerializing(const char* text)
{
    if (!QuietSerialization::quiet())
        qDebug() << text;
}
