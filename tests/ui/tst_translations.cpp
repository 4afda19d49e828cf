/*
 * Loads the English and German text tables as QML objects and treats the names of their properties
 * as the set of translation keys. The test slots compare these sets with each other, with key
 * lists kept here, with names compiled in from the backend's headers, and with keys that regular
 * expressions find in the QML resources and in C++ sources on disk. initTestCase has to succeed
 * first, because the other slots use both tables without checking the pointers. The slots only
 * read the tables, so they do not depend on each other's results. Scans that could silently find
 * nothing are backed by a minimum count.
 */
#include "app/FileFailure.h"
#include "main/QmlRegistration.h"
#include "mbusdecode/MbusTerms.h"
#include "viewmodel/AutoConfigPlan.h"

#include <QDirIterator>
#include <QFile>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <memory>

// The English and German tables must offer the same keys (the German one lacks only
// writableLocationFolder), and every key the user interface or the backend looks up must be in
// the English table. A key missing here would show "???" on screen.
class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots as test functions in the order declared here, with
    // initTestCase ahead of the rest. Helpers must stay out of this section, or they would be
    // taken for tests if they had no arguments.
    void initTestCase();
    void tablesHaveTheSameKeys();
    void filterModelsOfferTheSameValues();
    void everyKeyInUseIsInTheEnglishTable();
    void everyDecoderTermHasAGermanName();
    void everyMediumHasAGermanName();
    void everyKeyTheBusSendsIsInTheEnglishTable();
    void everyAutoConfigCodeHasItsText();

private:
    // Returns null if the component cannot be created; the caller owns the object and has to check
    // it.
    std::unique_ptr<QObject> load(const QString& url);
    // The reasons the backend gives for a file action that failed and for a key-file line it
    // skipped, sent by key.
    static QStringList backendFileKeys();
    // The names of the properties a table adds to those of QObject, without their values.
    static QSet<QString> keysOf(const QObject* table);

    // Declared before the tables on purpose: members are destroyed in reverse order, so both
    // tables are gone before the engine they were created in.
    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_english;
    std::unique_ptr<QObject> m_german;
};

// If the check at the end fails, Qt Test skips the remaining test functions, which is why they may
// dereference m_english and m_german directly.
void TestTranslations::initTestCase()
{
    // Has to come before the loads, since a QML type must be registered before a component that
    // imports it is compiled.
    registerQmlTypes();
    m_english = load(QStringLiteral("qrc:/language/English.qml"));
    m_german = load(QStringLiteral("qrc:/language/German.qml"));
    QVERIFY(m_english && m_german);
}

// The component is only needed to build the object and may go out of scope here. The object stays
// valid as long as the engine lives.
std::unique_ptr<QObject> TestTranslations::load(const QString& url)
{
    QQmlComponent component(&m_engine, QUrl(url));
    std::unique_ptr<QObject> table(component.create());
    // QVERIFY cannot be used in this function because it leaves with a plain return, which does
    // not fit a return value. The error text is therefore printed here and the null pointer makes
    // initTestCase fail.
    if (!table)
        qWarning() << component.errorString();
    return table;
}

// Yields 21 keys, 12 for file problems and 9 for key-file lines. tablesHaveTheSameKeys adds this
// number to its expected total, so a key listed twice, here or also in its own list, would make
// that total wrong.
QStringList TestTranslations::backendFileKeys()
{
    QStringList keys;
    // These come from the constants in the header, so a changed value is followed without an edit
    // here. A new constant still has to be added by hand.
    for (const char* key : {FileProblem::NoFileName, FileProblem::Missing, FileProblem::FolderMissing,
                            FileProblem::NotAFile, FileProblem::PermissionDenied, FileProblem::DiskFull,
                            FileProblem::TooLarge, FileProblem::Unreadable, FileProblem::WriteFailed,
                            FileProblem::NotJson, FileProblem::NotAProject, FileProblem::NoOpener})
        keys << QLatin1String(key);
    // These are plain literals with no tie to the code that sends them, so a renamed reason must
    // be changed here as well.
    for (const char* reason : {"keyLineHeading", "keyLineOneField", "keyLineShortId", "keyLineBadId",
                               "keyLineBadManufacturer", "keyLineUnknownCell", "keyLineBadKey",
                               "keyLineNoIdOrManufacturer", "keyLineKeyMisplaced"})
        keys << QLatin1String(reason);
    return keys;
}

QSet<QString> TestTranslations::keysOf(const QObject* table)
{
    QSet<QString> keys;
    const QMetaObject* meta = table->metaObject();
    // Property indexes run from the base class upwards, so starting at QObject's own count leaves
    // out objectName, at index 0, which is no translation key. Anything a table inherits from a
    // type between QObject and itself would still be counted.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i)
        keys.insert(QString::fromLatin1(meta->property(i).name()));
    return keys;
}

// Checks the English table against a fixed inventory first, then the German table against the
// English one, and last that the German texts are filled in.
void TestTranslations::tablesHaveTheSameKeys()
{
    const QSet<QString> english = keysOf(m_english.get());
    const QSet<QString> german = keysOf(m_german.get());
    // The original 233 keys and the texts of the configuration page's additions.
    const QStringList added = {
        "detailsNothingSelected", "busActivityScan", "busActivityRefresh", "busActivityTest", "busActivityAutoConfig",
        "busActivityClearRssi", "busActivityWorking", "detailsPrimaryAddressInvalid", "detailsMeterKeyInvalid",
        "detailsMeterRecords", "detailsMeterRecordsEmpty", "recordsQuantity", "recordsValue", "recordsStorage",
        "recordsTariff", "tooltipAdressDialogCancel", "decodeTerms",
        // Connecting, the line's state, results of bus actions, questions before deleting
        "serialNoPortListed", "serialPortEmpty", "connectErrorNoPort", "connectErrorNoSuchPort",
        "connectErrorPermission", "connectErrorBusy", "connectErrorNotSerial", "connectErrorRefused",
        "connectErrorUnreachable", "connectErrorOther", "connectionStatusLine", "connectionConnected",
        "connectionBusy", "connectionLinkError", "connectionCannotReopen", "busActivityDelete", "busActivityApply",
        "detailsMeterStatusAgeUnknown", "noticeWaitsForAutoConfig", "noticeAutoConfigWaitsForDelete",
        "noticeReceiver", "noticePartSettingsApplied", "noticePartSettingsNotApplied", "noticeMeterOnReceiver",
        "noticePartWhitelisted", "noticePartUnwhitelisted", "noticePartNotWhitelisted",
        "noticePartStillWhitelisted", "noticePartKeyWritten", "noticePartKeyNotWritten", "noticePartAddressSet",
        "noticePartAddressNotSet", "noticePartWaitsForWhitelist", "noticePartNothingToApply", "noticeMeterAnswered",
        "noticeMeterNoData", "noticeMeterNotDecrypted", "noticeMeterNoAnswer", "noticeMeterNotWhitelisted",
        "noticeTestWhitelistUnread", "noticeTestNothingReceiver", "noticeTestNothing", "noticeTestNoneTested",
        "noticeTestSummaryReceiver", "noticeTestSummary", "noticeTestWithData", "noticeTestWithoutData",
        "noticeTestNotDecrypted", "noticeTestNoAnswer", "noticeTestUnreadReceivers", "noticeWhitelistUnread",
        "noticeNothingToWhitelist", "noticeMetersWhitelisted", "noticeWhitelistDeleted",
        "noticeWhitelistNotDeleted", "noticeFilteredEntriesDeleted", "noticeNothingShownToDelete",
        "noticeRslDeleted", "noticeRslNotDeleted", "noticeRslsDeleted", "noticeAllMetersDeleted",
        "noticeAllMetersNotDeleted", "confirmDeleteWhitelist", "confirmDeleteWhitelistFiltered", "confirmDeleteRsl",
        "confirmDeleteAllMeters", "confirmClearRssi", "confirmRemoveGateway",
        // Commissioning: coverage matrix, key check and the report
        "menuExportReport", "reportTitle", "reportProject", "reportChannel", "reportLine", "reportDate", "reportSummary", "reportReceiver", "reportOn", "reportOff", "reportYes", "reportNo", "reportNotSupported", "reportWhitelistEmpty", "reportMeter", "reportMedium", "reportSlot", "reportKeySet", "reportTestRead", "reportReadout", "reportReadData", "reportReadUndecryptable", "reportReadKeyMissing", "reportReadNoData", "reportReadNotTested", "reportCoverage", "reportCoverageLegend", "reportCoverageGateways", "reportCoverageEmpty", "reportFull", "reportWritten", "reportFailed", "coverageTitle", "coverageSeveralOnly", "coverageBestRssi", "coverageExportCsv", "coverageExported", "coverageExportFailed", "coverageShown", "coverageLegend", "coverageEmpty", "keyCheckTitle", "keyCheckMissing", "keyCheckWrong", "keyCheckStale", "keyCheckMismatch", "keyCheckSetKey", "keyCheckReadAgain", "keyCheckRemoveKey", "keyCheckNoKey", "keyCheckNothing", "keyCheckRefresh", "commissioningButton",
        // Find Gateways: devices that answer to one address
        "addressCollisionTitle", "addressCollisionText",
        // Progress of long bus work
        "progressSearching", "progressReadingGateway", "progressReadingRsl", "progressReadingWhitelist",
        "progressFoundGateways", "progressEntriesRead", "progressSecondsLeft", "progressMinutesLeft",
        // What became of a file saved, opened, imported or exported
        "projectSaved", "fileSaveFailedTitle", "fileSaveFailed", "fileOpenFailedTitle", "fileOpenFailed", "fileOpenFailedAtStart",
        "keyFileFilter", "keyImportTitle", "keyImportFailed", "keyImportCounts", "keyImportNoKey", "keyImportSkipped", "keyImportProven", "keyImportNotOpening",
        "keyImportLine", "keyImportMore", "csvExportedTitle", "csvExportFailedTitle", "exportedTo", "reportExportedTo",
        "exportFailed", "showFolder", "openFileFailedTitle", "openFileFailed",
        // Keys proven against the meter's own telegram
        "keyCheckProofOpens", "keyCheckProofWrong", "keyCheckWrongFiller", "keyCheckWrongRecords", "keyCheckReplaceKey",
        "keyCheckEnterKey", "keyCheckRemoveTitle", "keyCheckRemoveQuestion", "keyCheckTypeTitle", "keyCheckTypeText",
        "keyCheckTryKey", "keyCheckTypeInvalid", "keyCheckTypeDoesNotOpen", "keyCheckTypeStored", "keyCheckTypeNoTelegram",
        "detailsMeterStoreKey", "detailsMeterStoreKeyOpens", "detailsMeterStoreKeyWrong", "detailsMeterStoreKeyMissing",
        "detailsMeterDecryptedHere",
        // Automatic configuration planned before it writes
        "autoConfigMakePlan", "autoConfigOptionRebalance", "autoConfigOptionSkipEncrypted", "autoConfigOptionMinRssi",
        "autoConfigPlanning", "autoConfigPlanSummary", "autoConfigPlanHint", "autoConfigPlanFirst", "autoConfigColumnMeter", "autoConfigColumnPlan",
        "autoConfigColumnReceiver", "autoConfigColumnBestOther", "autoConfigColumnKey", "autoConfigColumnNote",
        "autoConfigAtRssi", "autoConfigActionAdd", "autoConfigActionMove", "autoConfigActionLeaveOut",
        "autoConfigKeyNotEncrypted", "autoConfigKeyMissing", "autoConfigKeyKnown", "autoConfigKeyProven",
        "autoConfigReasonNoFreeSlot", "autoConfigReasonAlreadyWhitelisted", "autoConfigReasonNoKey",
        "autoConfigReasonBelowMinRssi", "autoConfigReasonTooManyGateways", "autoConfigApply", "autoConfigApplying",
        "autoConfigAbort", "autoConfigResultSummary", "autoConfigOutcomeDone", "autoConfigOutcomeFailed",
        "autoConfigOutcomeSkipped", "autoConfigWhyAddFailed", "autoConfigWhyRemoveFailed", "autoConfigWhyRemovedNotAdded",
        "autoConfigWhyKeyFailed", "autoConfigWhyReadBackFailed", "autoConfigWhyNotListed", "autoConfigWhyWrongSlot",
        "autoConfigWhyKeyNotListed", "autoConfigWhyStillListed", "autoConfigWhyMeterGone", "autoConfigWhyNoAnswer",
        "autoConfigWhyLineClosed", "autoConfigWhyAborted", "autoConfigWhyUnticked", "reportAutoConfig",
        "reportAutoConfigNotApplied",
        // At the desk: counts, legend, log, settings, recent projects, several meters, media
        "channelCountsTooltip", "legendTitle", "legendButtonTooltip", "legendRssi", "legendAge", "legendRsl",
        "legendWl", "legendKey", "legendData", "legendFaded", "copy", "copyPathTooltip", "copied", "logDetails",
        "logDetailsTooltip", "logCopyTooltip", "logCopied", "filterChipTooltip", "detailsHiddenByFilter",
        "settingsTitle", "settingsSerial", "settingsReadTimeout", "settingsWriteTimeout", "settingsInterByteTimeout",
        "settingsReadTimeoutMultiplier", "settingsWriteTimeoutMultiplier", "settingsInterByteTimeoutTooltip",
        "settingsTimeoutTooltip", "settingsMultiplierTooltip", "settingsOutOfRange", "settingsDefaultBaud",
        "settingsDefaultBaudTooltip", "settingsTheme", "settingsNextConnect", "recentProjects", "recentNone",
        "recentMissing", "batchWhitelist", "batchUnwhitelist", "batchTest", "batchSetKey", "batchConfirmTitle",
        "batchConfirm", "batchStart", "busActivityBatch", "busActivityKeyCheck", "noticeBatchWhitelist", "noticeBatchUnwhitelist",
        "noticeBatchTest", "noticeBatchSetKey", "multiSelected", "testMetersTooltip", "installationModeExplained",
        "busActivityInstallationMode", "noticeInstallationModeStarted", "noticeInstallationModeFailed",
        "mediumNames"};
    // Membership is checked before the total, so that a missing key is reported by its name and
    // not merely as two differing numbers.
    const QStringList sentByTheBackend = backendFileKeys();
    for (const QString& key : sentByTheBackend)
        QVERIFY2(english.contains(key), qPrintable(key));
    for (const QString& key : added)
        QVERIFY2(english.contains(key), qPrintable(key));
    // With the 21 backend keys the English table must hold 254 plus the length of the list above.
    // A new English key therefore fails here until it is listed, and a key listed twice fails too,
    // because the list counts it twice and the set once.
    QCOMPARE(english.size(), 233 + added.size() + sentByTheBackend.size());

    // Taking the differences in both directions lets the messages name the keys at fault. The one
    // permitted exception is removed before the check, and a later line verifies that the German
    // table really lacks it.
    QSet<QString> onlyEnglish = english - german;
    onlyEnglish.remove(QStringLiteral("writableLocationFolder"));
    const QSet<QString> onlyGerman = german - english;
    QVERIFY2(onlyEnglish.isEmpty(), qPrintable(QStringLiteral("missing in German: ") + onlyEnglish.values().join(',')));
    QVERIFY2(onlyGerman.isEmpty(), qPrintable(QStringLiteral("missing in English: ") + onlyGerman.values().join(',')));
    QVERIFY(!german.contains(QStringLiteral("writableLocationFolder")));

    // No text is left empty.
    for (const QString& key : german) {
        // Only plain strings are tested for emptiness. Properties of other kinds, such as the
        // filter models and the name maps, pass through here and have tests of their own.
        const QVariant value = m_german->property(key.toLatin1());
        if (value.type() == QVariant::String)
            QVERIFY2(!value.toString().isEmpty(), qPrintable(key));
    }
}

// The visible labels may differ between the languages, but the "value" role must match row by row,
// so that a choice means the same in either language.
void TestTranslations::filterModelsOfferTheSameValues()
{
    for (const char* name : {"filterTransmissionModeModel", "filterWhitelistModel", "filterKeyModel"}) {
        // The conversion gives null if the property is missing or holds something other than an
        // item model, so both pointers are checked before use.
        auto* english = m_english->property(name).value<QAbstractItemModel*>();
        auto* german = m_german->property(name).value<QAbstractItemModel*>();
        QVERIFY2(english && german, name);
        // Equal row counts are needed first: the loop runs over the English rows and uses the same
        // row numbers in the German model.
        QCOMPARE(german->rowCount(), english->rowCount());
        // The role number is looked up in the English model and used for the German one as well,
        // so both models have to give "value" the same number.
        const int valueRole = english->roleNames().key("value");
        for (int row = 0; row < english->rowCount(); ++row) {
            QCOMPARE(german->index(row, 0).data(valueRole), english->index(row, 0).data(valueRole));
            // Two invalid values would compare equal in the line above, so a row without a value
            // is only caught here.
            QVERIFY(english->index(row, 0).data(valueRole).isValid());
        }
    }
}

// Searches the source text of the QML and JavaScript files in the resources. Only keys written out
// literally are found: toast("copied") is checked, whereas a key passed in a variable is not. The
// search does not parse the code, so a lookup inside a comment counts too.
void TestTranslations::everyKeyInUseIsInTheEnglishTable()
{
    const QSet<QString> english = keysOf(m_english.get());
    // Lookups in the QML: language.key, language["key"], and keys handed over by name.
    const QRegularExpression uses(QString::fromLatin1(
        R"re(\blanguage\s*\.\s*([A-Za-z_]\w*)|\blanguage\s*\[\s*"(\w+)"\s*\]|\b(?:translateKey|toast)\s*\(\s*"(\w+)"\s*\))re"));
    // Unknown keys are collected with their file and reported together at the end, so one run
    // shows them all.
    QStringList unknown;
    int files = 0;
    int lookups = 0;
    QDirIterator it(QStringLiteral(":/"), {QStringLiteral("*.qml"), QStringLiteral("*.js")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Walking from the resource root also reaches Qt's own files and the tables themselves.
        // Neither is a place where the application's interface looks up keys.
        if (path.startsWith(QLatin1String(":/qt-project.org")) || path.startsWith(QLatin1String(":/language/")))
            continue;
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        ++files;
        const QString source = QString::fromUtf8(file.readAll());
        auto match = uses.globalMatch(source);
        while (match.hasNext()) {
            const auto m = match.next();
            // The pattern has three alternatives with one group each, so exactly one group is
            // filled per match: the first for language.key, the second for language["key"], the
            // third for a key handed to translateKey or toast.
            const QString key = !m.captured(1).isEmpty() ? m.captured(1)
                              : !m.captured(2).isEmpty() ? m.captured(2) : m.captured(3);
            ++lookups;
            if (!english.contains(key))
                unknown.append(path + QLatin1String(": ") + key);
        }
    }
    // Without these two minimums the test would pass with nothing checked if the resources were
    // not linked in or the pattern no longer matched the way lookups are written.
    QVERIFY(files > 20);
    QVERIFY(lookups > 50);
    QVERIFY2(unknown.isEmpty(), qPrintable(unknown.join('\n')));

    // The keys the backend sends for toasts and dialogs.
    for (const char* key : {"autoConfigErrorGateways", "whitelistMaximumReachedHeadline", "whitelistMaximumReachedBody",
                            "errorRemovingDeviceWhileNotIdle"})
        QVERIFY2(english.contains(QLatin1String(key)), key);
    for (const QString& key : backendFileKeys())
        QVERIFY2(english.contains(key), qPrintable(key));
}

// Checks both directions: each term of the decoder needs a German name, and each German name must
// belong to a term. A term added to or removed from the decoder thus calls for a change in the
// German table.
void TestTranslations::everyDecoderTermHasAGermanName()
{
    // A missing property would give an empty map as well, so the emptiness check on the English
    // side proves nothing about its presence. That is covered by tablesHaveTheSameKeys, which
    // lists decodeTerms.
    const QVariantMap english = m_english->property("decodeTerms").toMap();
    const QVariantMap german = m_german->property("decodeTerms").toMap();
    // English shows the decoder's own texts.
    QVERIFY(english.isEmpty());
    const std::vector<MbusTerm> terms = mbusDecodeTerms();
    QVERIFY(terms.size() >= 150);
    // Collects the decoder's keys during the first loop for the reverse check after it.
    QSet<QString> keys;
    for (const MbusTerm& term : terms) {
        const QString key = QString::fromStdString(term.key);
        keys.insert(key);
        const QString name = german.value(key).toString();
        QVERIFY2(!name.isEmpty(), qPrintable(QStringLiteral("no German name for ") + key));
        // A name equal to the English text counts as not translated, except for the three keys
        // named here, whose German name may be the same word.
        QVERIFY2(name != QString::fromStdString(term.english) || key == QLatin1String("functionMaximum")
                     || key == QLatin1String("functionMinimum") || key == QLatin1String("quantityMedium"),
                 qPrintable(QStringLiteral("left in English: ") + key));
    }
    // No name for a key the decoder does not have.
    for (const QString& key : german.keys())
        QVERIFY2(keys.contains(key), qPrintable(QStringLiteral("unknown decoder term ") + key));
}

void TestTranslations::everyMediumHasAGermanName()
{
    // English shows the medium table's own names.
    QVERIFY(m_english->property("mediumNames").toMap().isEmpty());
    const QVariantMap german = m_german->property("mediumNames").toMap();
    // Read from the source tree, not from the resources, so the test needs the sources at run
    // time. The path assumes that the test data directory lies two levels below the folder that
    // holds src.
    QFile table(QString::fromUtf8(TAVELO_TEST_DATA_DIR "/../../src/address/device_type.txt"));
    QVERIFY(table.open(QIODevice::ReadOnly));
    int media = 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        // The name is the text before the first semicolon, without surrounding blanks: "Name ;x;y"
        // gives "Name". A line with no semicolon is taken whole. The empty piece after a final
        // line break is skipped by the check below.
        const QString name = QString::fromUtf8(line).section(QLatin1Char(';'), 0, 0).trimmed();
        if (name.isEmpty())
            continue;
        ++media;
        QVERIFY2(!german.value(name).toString().isEmpty(), qPrintable(QStringLiteral("no German name for ") + name));
    }
    // Guards against a table that is empty or cut short, for which the loop would have nothing to
    // complain about.
    QVERIFY(media >= 60);
}

// The bus's messages for the user (GuiMbus::notify) and its reasons for a failed connect, found
// in the view-models' sources.
void TestTranslations::everyKeyTheBusSendsIsInTheEnglishTable()
{
    const QSet<QString> english = keysOf(m_english.get());
    QStringList backendKeys;
    // Only .cpp files directly in this folder are searched; headers and subfolders are not.
    QDirIterator sources(QString::fromUtf8(TAVELO_TEST_DATA_DIR "/../../src/viewmodel"), {QStringLiteral("*.cpp")}, QDir::Files);
    // Matches a complete string literal that begins with notice or connectError and has at least
    // one more word character, such as "noticeRslDeleted". The literal is looked up as it stands,
    // so a key pieced together from parts would not be recognised. The raw string needs its own
    // delimiter because the pattern itself contains a bracket followed by a quote.
    const QRegularExpression sent(QStringLiteral(R"re("((?:notice|connectError)\w+)")re"));
    while (sources.hasNext()) {
        QFile file(sources.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        auto match = sent.globalMatch(QString::fromUtf8(file.readAll()));
        while (match.hasNext()) {
            const auto m = match.next();
            backendKeys << m.captured(1);
        }
    }
    // Repeated keys are counted each time, so this is a minimum of occurrences, not of different
    // keys.
    QVERIFY(backendKeys.size() > 40);
    for (const QString& key : backendKeys)
        QVERIFY2(english.contains(key), qPrintable(key));
}

// The codes come from two places: the reasons and key notes from enum values listed here, the
// others from the text of AutoConfigApply.cpp. A new enum value has to be added to its list by
// hand, while a new code in that source file is picked up by the pattern.
void TestTranslations::everyAutoConfigCodeHasItsText()
{
    // The plan dialog shows a code the backend gives as the text of its key: "autoConfigReason",
    // "autoConfigKey" or "autoConfigWhy" and the code with a capital.
    const QSet<QString> english = keysOf(m_english.get());
    // Changes the first letter only: lineClosed becomes LineClosed, which gives the key
    // autoConfigWhyLineClosed.
    const auto capitalised = [](QString code) { return code.left(1).toUpper() + code.mid(1); };
    QStringList keys;
    for (auto reason : {AutoConfigRow::Reason::NoFreeSlot, AutoConfigRow::Reason::AlreadyWhitelisted,
                        AutoConfigRow::Reason::NoKey, AutoConfigRow::Reason::BelowMinRssi,
                        AutoConfigRow::Reason::TooManyGateways})
        keys << QStringLiteral("autoConfigReason") + capitalised(reasonName(reason));
    for (auto note : {AutoConfigRow::KeyNote::NotEncrypted, AutoConfigRow::KeyNote::Missing, AutoConfigRow::KeyNote::Known,
                      AutoConfigRow::KeyNote::Proven})
        keys << QStringLiteral("autoConfigKey") + capitalised(keyNoteName(note));
    QFile apply(QString::fromUtf8(TAVELO_TEST_DATA_DIR "/../../src/viewmodel/AutoConfigApply.cpp"));
    QVERIFY(apply.open(QIODevice::ReadOnly));
    // Finds the code in two forms of call: as the first argument of failed, and as the second
    // argument of rowResult after "skipped". Spacing is matched literally, so a call with a line
    // break between those arguments would not be found.
    const QRegularExpression why(QStringLiteral(
        R"re((?:failed\(|rowResult\(QStringLiteral\("skipped"\), )QStringLiteral\("(\w+)"\))re"));
    auto match = why.globalMatch(QString::fromUtf8(apply.readAll()));
    int whys = 0;
    while (match.hasNext()) {
        const QString code = match.next().captured(1);
        ++whys;
        if (code != QLatin1String("leftOut")) // shown as the plan's reason
            keys << QStringLiteral("autoConfigWhy") + capitalised(code);
    }
    // Counts the matches, including leftOut, and so fails if the calls are rewritten in a form the
    // pattern does not recognise.
    QVERIFY(whys > 10);
    for (const QString& key : keys)
        QVERIFY2(english.contains(key), qPrintable(key));
}

// Runs the tests under a QCoreApplication, so no display is needed. The include below is required
// because a class with Q_OBJECT is defined in this .cpp file and its generated code has to be
// compiled along with it.
QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
