#pragma once

#include "address/MbusTypes.h"

#include <QJsonObject>

// The secondary address of a stored gateway or meter element: its "secondaryAddress" member as
// unsigned decimal text. Anything else is logged and gives address 0, so the element's other
// values are still kept.
MbusSecondaryAddress storedSecondaryAddress(const QJsonObject& element);

// A member that holds an object, or an empty object (logged when something else is there).
QJsonObject objectMember(const QJsonObject& in, const QString& name);
// A member that holds an array, or an empty array (logged when something else is there).
QJsonArray arrayMember(const QJsonObject& in, const QString& name);
