#include "viewmodel/MeterTestTally.h"

void MeterTestTally::add(int status)
{
    if (status < 0)
        return; // not whitelisted after all: not tested
    switch (status) {
    case 1:
        ++withData;
        break;
    case 2:
        ++withoutData;
        break;
    case 3:
        ++notDecrypted;
        break;
    default:
        ++noAnswer;
        break;
    }
}

void MeterTestTally::add(const MeterTestTally& other)
{
    withData += other.withData;
    withoutData += other.withoutData;
    notDecrypted += other.notDecrypted;
    noAnswer += other.noAnswer;
    unreadReceivers += other.unreadReceivers;
}

QStringList MeterTestTally::noticeKeys(bool oneReceiver) const
{
    if (oneReceiver && unreadReceivers > 0)
        return {QStringLiteral("noticeTestWhitelistUnread")};
    if (tested() == 0) {
        if (oneReceiver)
            return {QStringLiteral("noticeTestNothingReceiver")};
        if (unreadReceivers == 0)
            return {QStringLiteral("noticeTestNothing")};
        return {QStringLiteral("noticeTestNoneTested"), QStringLiteral("noticeTestUnreadReceivers")};
    }
    // Only the outcomes that occurred; each part names its own argument.
    QStringList keys{oneReceiver ? QStringLiteral("noticeTestSummaryReceiver") : QStringLiteral("noticeTestSummary")};
    const std::pair<int, const char*> parts[] = {{withData, "noticeTestWithData"},
                                                 {withoutData, "noticeTestWithoutData"},
                                                 {notDecrypted, "noticeTestNotDecrypted"},
                                                 {noAnswer, "noticeTestNoAnswer"},
                                                 {unreadReceivers, "noticeTestUnreadReceivers"}};
    for (const auto& part : parts) {
        if (part.first > 0)
            keys.append(QLatin1String(part.second));
    }
    return keys;
}

QStringList MeterTestTally::noticeArguments(const QString& receiver) const
{
    return {receiver,
            QString::number(tested()),
            QString::number(withData),
            QString::number(withoutData),
            QString::number(notDecrypted),
            QString::number(noAnswer),
            QString::number(unreadReceivers)};
}
