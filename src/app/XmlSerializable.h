#pragma once

class QXmlStreamReader;
class QXmlStreamWriter;

// The older XML form of persistent objects. Files are JSON now; objects that still carry
// this interface implement it as no-ops.
class XmlSerializable
{
public:
    virtual ~XmlSerializable() = default;
    virtual void serializeXml(QXmlStreamWriter& out) = 0;
    virtual void deserializeXml(QXmlStreamReader& in) = 0;
};
