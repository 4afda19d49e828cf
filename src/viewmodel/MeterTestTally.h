#pragma once

#include <QString>
#include <QStringList>

// How the meters of a test run answered, by the status of their reading (1 data, 2 no data,
// 3 not decryptable, -1 not tested, anything else no answer), and how many receivers did not answer the
// whitelist read that decides which of their meters are tested.
struct MeterTestTally
{
    int withData = 0;
    int withoutData = 0;
    int notDecrypted = 0;
    int noAnswer = 0;
    int unreadReceivers = 0;

    void add(int status);
    void add(const MeterTestTally& other);
    int tested() const { return withData + withoutData + notDecrypted + noAnswer; }

    // The message for the user (GuiMbus::notify): of one receiver, given its id, or of all.
    QStringList noticeKeys(bool oneReceiver) const;
    QStringList noticeArguments(const QString& receiver = QString()) const;
};
