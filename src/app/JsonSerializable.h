#pragma once

class QJsonObject;

// Every persistent object writes itself into and reads itself from one JSON object.
class JsonSerializable
{
public:
    virtual ~JsonSerializable() = default;
    virtual void serialize(QJsonObject& out) = 0;
    virtual void deserialize(const QJsonObject& in) = 0;
};
