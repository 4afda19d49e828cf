#pragma once

#include "address/MbusTypes.h"

#include <QJsonObject>
#include <QString>

#include <functional>

class GuiDevice;

// The secondary address of a stored gateway or meter element: its "secondaryAddress" member as
// unsigned decimal text. Anything else is logged and gives address 0, so the element's other
// values are still kept.
MbusSecondaryAddress storedSecondaryAddress(const QJsonObject& element);

// A member that holds an object, or an empty object (logged when something else is there).
QJsonObject objectMember(const QJsonObject& in, const QString& name);
// A member that holds an array, or an empty array (logged when something else is there).
QJsonArray arrayMember(const QJsonObject& in, const QString& name);

// The channel whose file form is being read on this thread, named in log lines about refused
// stored values. Set while its project reads itself.
class ReadingChannel
{
public:
    explicit ReadingChannel(const QString& name);
    ~ReadingChannel();
    ReadingChannel(const ReadingChannel&) = delete;
    ReadingChannel& operator=(const ReadingChannel&) = delete;

private:
    QString m_outer;
};

// Logs that a stored member of `device` is refused, and why. `why` never holds a key.
void refuseStored(const GuiDevice& device, const QString& member, const QString& why);

// Whether the stored text of an editable property ("value" and "backup") passes `valid`; a
// missing member passes (it reads as empty). Anything else is refused and logged.
bool storedTextsValid(const GuiDevice& device, const QJsonObject& in, const QString& member,
                      const std::function<bool(const QString&)>& valid, const QString& why);

// Stored texts of a meter's key: empty, or 32 hexadecimal digits.
bool isStoredKey(const QString& text);
