// The file form shared by gateways and meters: name, secondary address and primary address.
#include "viewmodel/DeviceJson.h"
#include "viewmodel/GuiDevice.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonValue>
#include <QRegularExpression>

namespace {
// Returns a reference so that ReadingChannel can replace the name and refuseStored can read it
// without passing it through every call.
QString& readingChannel()
{
    // One name per thread, so files read in parallel do not put each other's channel into their
    // warnings.
    static thread_local QString name;
    return name;
}

// Primary addresses of M-Bus slaves; above them the addresses of the line's own use.
const int kLargestPrimaryAddress = 250;

// Empty text is valid and means that no address is stored. The pattern limits the length before
// toInt, so the conversion cannot overflow: "250" passes, "251" and "-1" do not.
bool isStoredPrimaryAddress(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,3}$"));
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() || (digits.match(trimmed).hasMatch() && trimmed.toInt() <= kLargestPrimaryAddress);
}
}

// Names the channel for the lifetime of the object. The outer name is kept and put back by the
// destructor, so scopes can nest, provided they end in reverse order on the same thread.
ReadingChannel::ReadingChannel(const QString& name)
    : m_outer(readingChannel())
{
    readingChannel() = name;
}

ReadingChannel::~ReadingChannel()
{
    readingChannel() = m_outer;
}

void refuseStored(const GuiDevice& device, const QString& member, const QString& why)
{
    // Every type other than "meter" is reported as a gateway, including the "receiver" that
    // GuiGateway sets.
    const QString kind = device.deviceType() == QLatin1String("meter") ? QStringLiteral("meter") : QStringLiteral("gateway");
    qWarning().noquote() << QStringLiteral("channel \"%1\", %2 %3: stored %4 refused, %5")
                                .arg(readingChannel(), kind, device.id(), member, why);
}

// Tests both texts of a stored property before anything is read from it, so it is taken or refused
// as a whole. A missing member or field is valid: {"value": "12"} passes without a backup, while
// {"value": 12} fails because it is not text.
bool storedTextsValid(const GuiDevice& device, const QJsonObject& in, const QString& member,
                      const std::function<bool(const QString&)>& valid, const QString& why)
{
    const QJsonValue stored = in.value(member);
    if (stored.isUndefined())
        return true;
    const QJsonObject property = stored.toObject();
    for (const QString& field : {QStringLiteral("value"), QStringLiteral("backup")}) {
        const QJsonValue text = property.value(field);
        // A member that is no object fails on the first pass, so one warning is written, not two.
        if (!stored.isObject() || !(text.isUndefined() || (text.isString() && valid(text.toString())))) {
            refuseStored(device, member, why);
            return false;
        }
    }
    return true;
}

// 32 hex digits make a key of 16 bytes; empty text stands for no key and is valid.
bool isStoredKey(const QString& text)
{
    static const QRegularExpression key(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() || key.match(trimmed).hasMatch();
}

MbusSecondaryAddress storedSecondaryAddress(const QJsonObject& element)
{
    const QJsonValue value = element.value(QStringLiteral("secondaryAddress"));
    bool isNumber = false;
    // The address is read from text, as a JSON number is held as a double and loses digits above
    // 2^53. A value stored as a number gives an empty string here and is filed under 0.
    const qulonglong address = value.toString().toULongLong(&isNumber, 10);
    if (!isNumber) {
        qWarning() << "stored device has no valid secondary address, filed under 0:" << value.toString().left(40);
        return 0;
    }
    return address;
}

// A missing member is normal and stays silent; only a wrong type is logged. Both give an empty
// object.
QJsonObject objectMember(const QJsonObject& in, const QString& name)
{
    const QJsonValue value = in.value(name);
    if (!value.isObject() && !value.isUndefined())
        qWarning() << "stored member" << name << "is not an object, read as empty";
    return value.toObject();
}

QJsonArray arrayMember(const QJsonObject& in, const QString& name)
{
    const QJsonValue value = in.value(name);
    if (!value.isArray() && !value.isUndefined())
        qWarning() << "stored member" << name << "is not a list, read as empty";
    return value.toArray();
}

void GuiDevice::serialize(QJsonObject& out)
{
    out.insert(QStringLiteral("name"), name());
    out.insert(QStringLiteral("secondaryAddress"), QString::number(secondaryAddress()));
    QJsonObject primary;
    // Without a primaryId the member is still written, as an empty object.
    if (primaryId())
        primaryId()->serialize(primary);
    out.insert(QStringLiteral("primaryAddress"), primary);
}

void GuiDevice::deserialize(const QJsonObject& in)
{
    // A missing name reads as empty text. A refused address, below, leaves the property as it was
    // and does not stop the rest of the load.
    setName(in.value(QStringLiteral("name")).toString());
    const QString primary = QStringLiteral("primaryAddress");
    // Sent as one byte: an address out of range would reach another device.
    if (primaryId() && storedTextsValid(*this, in, primary, isStoredPrimaryAddress,
                                        QStringLiteral("not a primary address from 0 to 250")))
        primaryId()->deserialize(objectMember(in, primary));
}
