#include "cli/CliCommands.h"

#include "cli/CliLine.h"
#include "cli/CliPlan.h"
#include "cli/CliProject.h"
#include "cli/CliReport.h"

#include "app/JsonFile.h"
#include "commissioning/CommissioningReport.h"
#include "commissioning/KeyIssues.h"
#include "main/QmlRegistration.h"
#include "app/TaveloApplicationSettings.h"
#include "project/KeyFileImport.h"
#include "project/KeyStore.h"
#include "project/ProjectData.h"
#include "project/SetupData.h"
#include "viewmodel/BackendHooks.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"
#include "viewmodel/KeyProof.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMap>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <utility>

namespace cli {

namespace {

// A file that is no key file at all would flood the terminal: the rest is counted.
const int kSkippedLinesShown = 100;

class Run
{
public:
    Run(const Options& options, const Streams& streams)
        : o(options)
        , s(streams)
    {
    }

    void progress(const QString& text) const
    {
        std::fprintf(s.err, "taveloconf-cli: %s\n", qUtf8Printable(text));
        std::fflush(s.err);
    }

    int fail(int code, const QString& text) const
    {
        if (s.json) {
            QJsonObject o;
            o.insert(QStringLiteral("command"), commandName(this->o.command));
            o.insert(QStringLiteral("ok"), false);
            o.insert(QStringLiteral("exitCode"), code);
            o.insert(QStringLiteral("error"), text);
            print(o);
        }
        std::fprintf(s.err, "taveloconf-cli: error: %s\n", qUtf8Printable(text));
        std::fflush(s.err);
        return code;
    }

    void print(const QJsonObject& object) const
    {
        std::fputs(QJsonDocument(object).toJson(QJsonDocument::Indented).constData(), s.out);
        std::fflush(s.out);
    }

    void printText(const QString& text) const
    {
        std::fputs(text.toUtf8().constData(), s.out);
        std::fflush(s.out);
    }

    QJsonObject result() const
    {
        QJsonObject object;
        object.insert(QStringLiteral("command"), commandName(o.command));
        object.insert(QStringLiteral("ok"), true);
        object.insert(QStringLiteral("exitCode"), int(ExitOk));
        return object;
    }

    // The engine's serial timeouts: TaveloConf's settings file, read and never written.
    void loadSettings()
    {
        const QString path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
            + QStringLiteral("/tavelo/settings.json");
        JsonFileState state = JsonFileState::Missing;
        readJsonFile(path, [this](const QJsonObject& object) { settings.deserialize(object); }, &state);
        if (state != JsonFileState::Missing && state != JsonFileState::Object)
            progress(QStringLiteral("settings file %1 cannot be used; default timeouts apply").arg(path));
        BackendHooks::setApplicationSettingsProvider([this]() { return &settings; });
    }

    int openProject()
    {
        QString error;
        if (!loadProject(setup, o.project, &error))
            return fail(ExitInput, error);
        BackendHooks::setKeyLookup([this](MbusSecondaryAddress address) { return setup.keyStore().findKey(address); });
        return ExitOk;
    }

    int openChannel()
    {
        if (const int code = openProject())
            return code;
        QString error;
        channel = findChannel(setup, o.channel, &error);
        if (!channel)
            return fail(ExitInput, error);
        return ExitOk;
    }

    int save()
    {
        QString error;
        if (!saveProject(setup, &error))
            return fail(ExitOutput, error);
        progress(QStringLiteral("saved %1").arg(setup.saveLocation()));
        return ExitOk;
    }

    QJsonObject channelJson() const
    {
        QJsonObject object;
        object.insert(QStringLiteral("name"), channel->name());
        object.insert(QStringLiteral("uuid"), channel->uuid());
        object.insert(QStringLiteral("port"), channel->mbus()->port());
        object.insert(QStringLiteral("baud"), channel->mbus()->baud());
        return object;
    }

    // Opens the channel's line, with --port and --baud taking the place of its own.
    int openLine(std::unique_ptr<LineSession>& line)
    {
        GuiMbus* bus = channel->mbus();
        if (!o.port.isEmpty())
            bus->setPort(o.port);
        if (o.baud)
            bus->setBaud(o.baud);
        if (bus->port().trimmed().isEmpty())
            return fail(ExitUsage, QStringLiteral("channel \"%1\" has no port; give one with --port").arg(channel->name()));
        line = std::make_unique<LineSession>(bus, [this](const QString& text) { progress(text); });
        QString error;
        if (!line->open(&error))
            return fail(ExitPort, error);
        return ExitOk;
    }

    // Searches the line when asked to or when the channel knows no gateway yet.
    int searchIfNeeded(LineSession& line, bool asked)
    {
        if (!asked && !channel->mbus()->gateways().isEmpty())
            return ExitOk;
        QString error;
        if (!line.search(&error))
            return fail(ExitBus, error + QStringLiteral("; the project is not saved"));
        progress(QStringLiteral("%1 gateways on the line").arg(answered().size()));
        return ExitOk;
    }

    QList<GuiGateway*> answered() const
    {
        QList<GuiGateway*> list;
        for (GuiGateway* gateway : channel->mbus()->gateways()) {
            if (gateway->available())
                list << gateway;
        }
        return list;
    }

    int scan()
    {
        loadSettings();
        GuiMbus bus;
        bus.setPort(o.port);
        bus.setBaud(o.baud ? o.baud : 2400);
        QString error;
        LineSession line(&bus, [this](const QString& text) { progress(text); });
        if (!line.open(&error))
            return fail(ExitPort, error);
        if (!line.search(&error))
            return fail(ExitBus, error);
        if (s.json) {
            QJsonObject object = result();
            object.insert(QStringLiteral("port"), o.port);
            object.insert(QStringLiteral("baud"), bus.baud());
            object.insert(QStringLiteral("gateways"), gatewaysJson(bus.gateways(), false));
            print(object);
        } else {
            QString text;
            for (GuiGateway* gateway : bus.gateways())
                text += QStringLiteral("gateway %1  %2\n").arg(gateway->id(), gateway->secondaryId());
            text += QStringLiteral("%1 gateways found on %2\n").arg(bus.gateways().size()).arg(o.port);
            printText(text);
        }
        return ExitOk;
    }

    int read()
    {
        loadSettings();
        if (const int code = openChannel())
            return code;
        std::unique_ptr<LineSession> line;
        if (const int code = openLine(line))
            return code;
        const bool searched = o.scan || channel->mbus()->gateways().isEmpty();
        if (const int code = searchIfNeeded(*line, o.scan))
            return code;
        // After a search only the gateways that answered are read; the others are missing.
        const QList<GuiGateway*> gateways = searched ? answered() : channel->mbus()->gateways();
        QStringList failed;
        const bool ok = line->refresh(gateways, &failed);
        QStringList missing;
        for (GuiGateway* gateway : channel->mbus()->gateways()) {
            if (!gateways.contains(gateway))
                missing << gateway->id();
        }
        if (!ok || !missing.isEmpty()) {
            QString why = failed.isEmpty() ? QString() : QStringLiteral("gateways %1 did not answer fully").arg(failed.join(QStringLiteral(", ")));
            if (!missing.isEmpty())
                why += (why.isEmpty() ? QString() : QStringLiteral("; ")) + QStringLiteral("gateways %1 were not found on the line").arg(missing.join(QStringLiteral(", ")));
            if (why.isEmpty())
                why = QStringLiteral("the line reported an error");
            return fail(ExitBus, why + QStringLiteral("; the project is not saved"));
        }
        line.reset();
        if (const int code = save())
            return code;
        if (s.json) {
            QJsonObject object = result();
            object.insert(QStringLiteral("channel"), channelJson());
            object.insert(QStringLiteral("gateways"), gatewaysJson(channel->mbus()->gateways(), true));
            print(object);
        } else {
            printText(gatewaysText(channel->mbus()->gateways(), true)
                      + QStringLiteral("%1 gateways and %2 meters read on channel \"%3\"\n")
                            .arg(channel->countGateways())
                            .arg(channel->countDistinctMeters())
                            .arg(channel->name()));
        }
        return ExitOk;
    }

    int autoconfig()
    {
        loadSettings();
        if (const int code = openChannel())
            return code;
        std::unique_ptr<LineSession> line;
        if (const int code = openLine(line))
            return code;
        if (const int code = searchIfNeeded(*line, false))
            return code;
        AutoConfigOptions options;
        options.maxEntries = o.maxEntries;
        options.rebalanceDb = o.rebalanceDb;
        options.skipEncryptedWithoutKey = o.skipEncryptedWithoutKey;
        options.useMinRssi = o.useMinRssi;
        options.minRssi = o.minRssi;
        QString failure;
        const QVariantMap plan = line->planAutoconfig(options.toVariant(), &failure);
        if (plan.isEmpty())
            return fail(ExitBus, failure + QStringLiteral("; nothing was written and the project is not saved"));
        if (o.dryRun) {
            // What was read is not saved either: a dry run leaves everything as it was.
            printAutoconfig(plan, QString());
            return ExitOk;
        }
        const QVariantMap outcome = line->applyAutoconfig(&failure);
        if (outcome.isEmpty())
            return fail(ExitBus, failure + QStringLiteral("; the project is not saved, read it again "
                                                          "to see what the gateways hold"));
        const int failed = countRows(outcome, QStringLiteral("outcome"), QStringLiteral("failed"));
        if (failed) {
            return printAutoconfig(outcome, QStringLiteral("%1 meters could not be placed; the project is not saved, "
                                                           "read it again to see what the gateways hold")
                                                .arg(failed));
        }
        // Each row was read back; the whole lists are read once more for what is saved.
        line->settle();
        progress(QStringLiteral("reading the gateways back"));
        QStringList unread;
        if (!line->refresh(channel->mbus()->gateways(), &unread))
            return fail(ExitBus, QStringLiteral("the meters were placed, but gateways %1 could not be read back; "
                                                "the project is not saved, read it again")
                                     .arg(unread.isEmpty() ? QStringLiteral("(line error)") : unread.join(QStringLiteral(", "))));
        line.reset();
        if (const int code = save())
            return code;
        return printAutoconfig(outcome, QString());
    }

    // The plan, or its outcome once applied, with each gateway's whitelist; failure (when
    // not empty) makes it an error with exit code 6.
    int printAutoconfig(const QVariantMap& plan, const QString& failure) const
    {
        const bool applied = plan.contains(QStringLiteral("results"));
        const int done = countRows(plan, QStringLiteral("outcome"), QStringLiteral("done"));
        const QList<GuiGateway*>& gateways = channel->mbus()->gateways();
        // Meters this run put on each gateway.
        std::map<QString, int> added;
        const QVariantList rows = plan.value(QStringLiteral("rows")).toList();
        const QVariantList results = plan.value(QStringLiteral("results")).toList();
        for (int i = 0; i < rows.size() && i < results.size(); ++i) {
            if (results.at(i).toMap().value(QStringLiteral("outcome")) == QLatin1String("done"))
                ++added[rows.at(i).toMap().value(QStringLiteral("gateway")).toString()];
        }
        if (s.json) {
            QJsonObject object = result();
            if (!failure.isEmpty()) {
                object.insert(QStringLiteral("ok"), false);
                object.insert(QStringLiteral("exitCode"), int(ExitBus));
                object.insert(QStringLiteral("error"), failure);
            }
            object.insert(QStringLiteral("channel"), channelJson());
            object.insert(QStringLiteral("dryRun"), !applied);
            object.insert(QStringLiteral("options"), QJsonObject::fromVariantMap(plan.value(QStringLiteral("options")).toMap()));
            object.insert(QStringLiteral("meters"), plan.value(QStringLiteral("totalMeters")).toInt());
            object.insert(QStringLiteral("maxEntries"), o.maxEntries);
            object.insert(QStringLiteral("plan"), planJson(plan));
            if (applied) {
                object.insert(QStringLiteral("whitelisted"), done);
                QJsonArray list;
                for (GuiGateway* gateway : gateways) {
                    QJsonObject entry;
                    entry.insert(QStringLiteral("id"), gateway->id());
                    entry.insert(QStringLiteral("added"), added[gateway->id()]);
                    QJsonArray whitelist;
                    for (GuiMeter* meter : whitelistedMeters(*gateway))
                        whitelist.append(meter->id());
                    entry.insert(QStringLiteral("whitelist"), whitelist);
                    list.append(entry);
                }
                object.insert(QStringLiteral("gateways"), list);
            }
            print(object);
        } else {
            QString text = planText(plan);
            const int adds = countRows(plan, QStringLiteral("action"), QStringLiteral("add"));
            const int moves = countRows(plan, QStringLiteral("action"), QStringLiteral("move"));
            if (!applied) {
                text += QStringLiteral("dry run on channel \"%1\": %2 meters heard, %3 to add, %4 to move, %5 left out; "
                                       "nothing was written\n")
                            .arg(channel->name())
                            .arg(plan.value(QStringLiteral("totalMeters")).toInt())
                            .arg(adds)
                            .arg(moves)
                            .arg(rows.size() - adds - moves);
            } else {
                for (GuiGateway* gateway : gateways) {
                    QStringList ids;
                    for (GuiMeter* meter : whitelistedMeters(*gateway))
                        ids << meter->id();
                    text += QStringLiteral("gateway %1  added %2  whitelist %3\n")
                                .arg(gateway->id())
                                .arg(added[gateway->id()])
                                .arg(ids.isEmpty() ? QStringLiteral("-") : ids.join(QLatin1Char(' ')));
                }
                text += QStringLiteral("%1 of %2 planned meters done, %3 failed, of %4 meters heard on channel \"%5\"\n")
                            .arg(done)
                            .arg(adds + moves)
                            .arg(countRows(plan, QStringLiteral("outcome"), QStringLiteral("failed")))
                            .arg(plan.value(QStringLiteral("totalMeters")).toInt())
                            .arg(channel->name());
            }
            printText(text);
            if (!failure.isEmpty()) {
                std::fprintf(s.err, "taveloconf-cli: error: %s\n", qUtf8Printable(failure));
                std::fflush(s.err);
            }
        }
        return failure.isEmpty() ? int(ExitOk) : int(ExitBus);
    }

    static int keyCount(const KeyStore& store)
    {
        return int(store.deviceKeys().size() + store.idKeys().size() + store.manufacturerKeys().size());
    }

    // The import's summary for the person at the terminal: counts and each skipped line.
    void reportImport(const KeyImportSummary& summary) const
    {
        progress(QStringLiteral("%1: %2 keys added, %3 replaced, %4 unchanged; %5 lines skipped")
                     .arg(o.file)
                     .arg(summary.added)
                     .arg(summary.replaced)
                     .arg(summary.unchanged)
                     .arg(summary.skipped.size()));
        const int shown = std::min(int(summary.skipped.size()), kSkippedLinesShown);
        for (int i = 0; i < shown; ++i) {
            const SkippedKeyLine& skipped = summary.skipped.at(i);
            progress(QStringLiteral("%1 line %2 skipped: %3").arg(o.file).arg(skipped.line).arg(skipped.problem.englishText()));
        }
        if (summary.skipped.size() > shown)
            progress(QStringLiteral("... and %1 more lines skipped").arg(summary.skipped.size() - shown));
    }

    int importKeys()
    {
        if (const int code = openProject())
            return code;
        const QFileInfo info(o.file);
        if (!info.exists())
            return fail(ExitInput, QStringLiteral("key file %1 does not exist").arg(o.file));
        if (!info.isFile() || info.size() > kMaxKeyFileSize)
            return fail(ExitInput, QStringLiteral("key file %1 is not a regular file of at most %2 bytes")
                                       .arg(o.file)
                                       .arg(kMaxKeyFileSize));

        const KeyImportSummary summary = setup.importKeys(info.absoluteFilePath());
        if (summary.failure.failed())
            return fail(ExitInput, QStringLiteral("key file %1 cannot be read: %2").arg(o.file, summary.failure.detail));
        reportImport(summary);
        // Nothing was taken into the store: the project stays as it was.
        if (summary.keys() == 0)
            return fail(ExitInput, QStringLiteral("key file %1 holds no valid key; the project is not changed").arg(o.file));

        int metersWithKey = 0;
        int meters = 0;
        for (ProjectData* project : setup.projects()) {
            for (GuiGateway* gateway : project->mbus()->gateways()) {
                for (GuiMeter* meter : gateway->meters()) {
                    ++meters;
                    if (setup.keyStore().findKey(meter->secondaryAddress()).status == 1)
                        ++metersWithKey;
                }
            }
        }
        if (const int code = save())
            return code;
        if (s.json) {
            QJsonObject object = result();
            object.insert(QStringLiteral("keysInFile"), summary.keys());
            object.insert(QStringLiteral("added"), summary.added);
            object.insert(QStringLiteral("replaced"), summary.replaced);
            object.insert(QStringLiteral("unchanged"), summary.unchanged);
            object.insert(QStringLiteral("keysInStore"), keyCount(setup.keyStore()));
            object.insert(QStringLiteral("meters"), meters);
            object.insert(QStringLiteral("metersWithKey"), metersWithKey);
            QJsonArray skipped;
            for (const SkippedKeyLine& line : summary.skipped)
                skipped.append(QJsonObject{{QStringLiteral("line"), line.line},
                                           {QStringLiteral("reason"), line.problem.englishText()}});
            object.insert(QStringLiteral("skipped"), skipped);
            print(object);
        } else {
            printText(QStringLiteral("%1 keys in %2: %3 added, %4 replaced, %5 already known\n"
                                     "%6 keys in the store; %7 of %8 meters of the project have a key\n")
                          .arg(summary.keys())
                          .arg(o.file)
                          .arg(summary.added)
                          .arg(summary.replaced)
                          .arg(summary.unchanged)
                          .arg(keyCount(setup.keyStore()))
                          .arg(metersWithKey)
                          .arg(meters));
        }
        return ExitOk;
    }

    int exportCsv()
    {
        if (const int code = openChannel())
            return code;
        const QFileInfo target(o.file);
        if (target.exists() && !target.isFile())
            return fail(ExitOutput, QStringLiteral("%1 is not a regular file").arg(o.file));
        if (!target.dir().exists())
            return fail(ExitOutput, QStringLiteral("folder %1 does not exist").arg(target.dir().path()));
        // The export reports failure only by leaving no file: write beside the target under a
        // fresh name, then put the finished list in place in one step.
        QString temporary;
        {
            QTemporaryFile placeholder(target.absoluteDir().filePath(QStringLiteral(".taveloconf-export-XXXXXX.csv")));
            if (!placeholder.open())
                return fail(ExitOutput, QStringLiteral("cannot write in %1: %2").arg(target.dir().path(), placeholder.errorString()));
            temporary = placeholder.fileName();
        }
        channel->mbus()->exportAsCSV(temporary);
        const QFileInfo written(temporary);
        if (!written.exists() || written.size() == 0) {
            QFile::remove(temporary);
            return fail(ExitOutput, QStringLiteral("the device list could not be written to %1").arg(o.file));
        }
        if (target.exists()) {
            // An existing file keeps its permissions.
            QFile::setPermissions(temporary, QFile(target.absoluteFilePath()).permissions());
        }
        if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
            QFile::remove(temporary);
            return fail(ExitOutput, QStringLiteral("the device list could not be put in place at %1").arg(o.file));
        }
        int rows = 0;
        for (GuiGateway* gateway : channel->mbus()->gateways())
            rows += gateway->meters().size();
        if (s.json) {
            QJsonObject object = result();
            object.insert(QStringLiteral("channel"), channelJson());
            object.insert(QStringLiteral("file"), target.absoluteFilePath());
            object.insert(QStringLiteral("rows"), rows);
            print(object);
        } else {
            printText(QStringLiteral("%1 meter rows of channel \"%2\" written to %3\n")
                          .arg(rows)
                          .arg(channel->name(), target.absoluteFilePath()));
        }
        return ExitOk;
    }

    // The translation table of the user interface in the report's language.
    int reportTexts(ReportTexts* texts)
    {
        const QString language = !o.language.isEmpty() ? o.language
                                 : settings.language() == QLatin1String("de") ? QStringLiteral("de")
                                                                              : QStringLiteral("en");
        registerQmlTypes();
        // The registration points the view-models at the program's backend; the CLI keeps its own.
        BackendHooks::setKeyLookup([this](MbusSecondaryAddress address) { return setup.keyStore().findKey(address); });
        BackendHooks::setApplicationSettingsProvider([this]() { return &settings; });
        QQmlEngine engine;
        QQmlComponent component(&engine, QUrl(language == QLatin1String("de") ? QStringLiteral("qrc:/language/German.qml")
                                                                              : QStringLiteral("qrc:/language/English.qml")));
        std::unique_ptr<QObject> table(component.create());
        if (!table)
            return fail(ExitInternal, QStringLiteral("the texts of the report cannot be loaded: %1").arg(component.errorString()));
        *texts = ReportTexts::fromTable(table.get(), language);
        return ExitOk;
    }

    int report()
    {
        loadSettings();
        if (const int code = openChannel())
            return code;
        const QFileInfo target(o.file);
        if (target.exists() && !target.isFile())
            return fail(ExitOutput, QStringLiteral("%1 is not a regular file").arg(o.file));
        if (!target.dir().exists())
            return fail(ExitOutput, QStringLiteral("folder %1 does not exist").arg(target.dir().path()));
        if (target.suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) != 0)
            return fail(ExitUsage, QStringLiteral("the report file must end in .pdf (not %1)").arg(o.file));
        const QString html = reportHtmlPath(target.absoluteFilePath());
        if (QFileInfo(html).exists() && !QFileInfo(html).isFile())
            return fail(ExitOutput, QStringLiteral("%1 is not a regular file").arg(html));
        ReportTexts texts;
        if (const int code = reportTexts(&texts))
            return code;
        QString error;
        if (!writeCommissioningReport(commissioningReportHtml(setup, *channel, texts, QDateTime::currentDateTime()),
                                      target.absoluteFilePath(), &error))
            return fail(ExitOutput, QStringLiteral("the report could not be written: %1").arg(error));
        if (s.json) {
            QJsonObject object = result();
            object.insert(QStringLiteral("channel"), channelJson());
            object.insert(QStringLiteral("file"), target.absoluteFilePath());
            object.insert(QStringLiteral("html"), html);
            object.insert(QStringLiteral("language"), texts.language());
            print(object);
        } else {
            printText(QStringLiteral("report of channel \"%1\" written to %2 and %3\n")
                          .arg(channel->name(), target.absoluteFilePath(), html));
        }
        return ExitOk;
    }

    // What verify-keys says of one meter; never the key, only the store entry it comes from.
    struct KeyVerdict
    {
        QString verdict; // empty: not a meter whose key is in question
        QString key;     // the store entry tried
        QString detail;  // why: the check that failed, or why the meter could not be read
    };

    KeyVerdict keyVerdict(const GuiMeter& meter, const MeterReading& reading) const
    {
        switch (reading.status) {
        case 1:
            // An entry of unknown encryption read in clear without a key is no question of keys.
            if (meter.encrypted() || meter.keyIsSet())
                return {QStringLiteral("decrypted by the gateway"), QString(), QString()};
            return {};
        case 2:
            return {QStringLiteral("not readable"), QString(), QStringLiteral("nothing received from the meter yet")};
        case 3:
            break;
        default:
            return {QStringLiteral("not readable"), QString(), QStringLiteral("no valid answer")};
        }
        const KeyStore::Entry entry = setup.keyStore().findEntry(meter.secondaryAddress());
        const KeyProof proof = proveKey(reading.undecrypted, QString::fromStdString(entry.key));
        const QString source = entry.key.empty() ? QString() : keyEntrySource(entry.scope, entry.name);
        switch (proof.verdict) {
        case KeyProof::Opens:
            return {QStringLiteral("proven"), source, QString()};
        case KeyProof::DoesNotOpen:
            return {QStringLiteral("wrong"), source, QString::fromLatin1(mbusDecryptResultText(proof.check))};
        case KeyProof::NoTelegram: // the telegram cannot test a key
            return {QStringLiteral("not readable"), QString(), QString::fromLatin1(mbusDecryptResultText(proof.check))};
        case KeyProof::NoKey:
            break;
        }
        return {QStringLiteral("no key"), QString(), QString()};
    }

    int verifyKeys()
    {
        loadSettings();
        if (const int code = openChannel())
            return code;
        std::unique_ptr<LineSession> line;
        if (const int code = openLine(line))
            return code;
        const bool searched = channel->mbus()->gateways().isEmpty();
        if (const int code = searchIfNeeded(*line, false))
            return code;
        const QList<GuiGateway*> gateways = searched ? answered() : channel->mbus()->gateways();
        QStringList failed;
        line->refresh(gateways, &failed);
        // A gateway that did not answer closed the line; the others' meters are read all the same.
        QString error;
        if (line->lineFailed() && !line->reopen(&error))
            return fail(ExitPort, error);
        // Whitelisted meters that are encrypted, or whose encryption is unknown (not heard).
        QList<GuiMeter*> meters;
        for (GuiGateway* gateway : gateways) {
            if (failed.contains(gateway->id()))
                continue;
            for (GuiMeter* meter : whitelistedMeters(*gateway)) {
                if (meter->encrypted() || !meter->isRadioListed())
                    meters << meter;
            }
        }
        progress(QStringLiteral("reading %1 whitelisted meters that may be encrypted").arg(meters.size()));
        const std::vector<MeterReading> readings = line->readMeters(meters);
        line.reset();

        QJsonArray rows;
        QString text;
        QMap<QString, int> counts;
        bool unread = false;
        for (int i = 0; i < meters.size(); ++i) {
            const GuiMeter& meter = *meters.at(i);
            const KeyVerdict v = keyVerdict(meter, readings[size_t(i)]);
            if (v.verdict.isEmpty())
                continue;
            unread = unread || readings[size_t(i)].status == 0;
            ++counts[v.verdict];
            QJsonObject row;
            row.insert(QStringLiteral("gateway"), meter.gateway()->id());
            row.insert(QStringLiteral("id"), meter.id());
            row.insert(QStringLiteral("manufacturer"), meter.manufacturer());
            row.insert(QStringLiteral("verdict"), v.verdict);
            if (!v.key.isEmpty())
                row.insert(QStringLiteral("key"), v.key);
            if (!v.detail.isEmpty())
                row.insert(QStringLiteral("detail"), v.detail);
            rows.append(row);
            QString why = v.key;
            if (!v.detail.isEmpty())
                why += (why.isEmpty() ? QString() : QStringLiteral(": ")) + v.detail;
            text += QStringLiteral("meter %1 %2  gateway %3  %4%5\n")
                        .arg(meter.id(), meter.manufacturer(), meter.gateway()->id(), v.verdict,
                             why.isEmpty() ? QString() : QStringLiteral("  (%1)").arg(why));
        }
        const QStringList verdicts{QStringLiteral("proven"), QStringLiteral("wrong"), QStringLiteral("no key"),
                                   QStringLiteral("not readable"), QStringLiteral("decrypted by the gateway")};
        QStringList summary;
        QJsonObject countsJson;
        for (const QString& verdict : verdicts) {
            summary << QStringLiteral("%1 %2").arg(counts.value(verdict)).arg(verdict);
            countsJson.insert(verdict, counts.value(verdict));
        }
        text += QStringLiteral("%1 encrypted meters on channel \"%2\": %3\n")
                    .arg(rows.size())
                    .arg(channel->name(), summary.join(QStringLiteral(", ")));

        QString incomplete;
        if (!failed.isEmpty())
            incomplete = QStringLiteral("gateways %1 did not answer fully; their meters were not checked").arg(failed.join(QStringLiteral(", ")));
        else if (unread)
            incomplete = QStringLiteral("not every meter could be read; the result is not complete");
        const int code = incomplete.isEmpty() ? int(ExitOk) : int(ExitBus);
        if (s.json) {
            QJsonObject object = result();
            object.insert(QStringLiteral("channel"), channelJson());
            object.insert(QStringLiteral("meters"), rows);
            object.insert(QStringLiteral("counts"), countsJson);
            if (code != ExitOk) {
                object.insert(QStringLiteral("ok"), false);
                object.insert(QStringLiteral("exitCode"), code);
                object.insert(QStringLiteral("error"), incomplete);
            }
            print(object);
        } else {
            printText(text);
        }
        if (code != ExitOk) {
            std::fprintf(s.err, "taveloconf-cli: error: %s\n", qUtf8Printable(incomplete));
            std::fflush(s.err);
        }
        return code;
    }

    const Options& o;
    const Streams& s;
    TaveloApplicationSettings settings;
    SetupData setup;
    ProjectData* channel = nullptr;
};

} // namespace

int runCommand(const Options& options, const Streams& streams)
{
    Run run(options, streams);
    int code = ExitInternal;
    switch (options.command) {
    case Command::Scan:
        code = run.scan();
        break;
    case Command::Read:
        code = run.read();
        break;
    case Command::Autoconfig:
        code = run.autoconfig();
        break;
    case Command::ImportKeys:
        code = run.importKeys();
        break;
    case Command::ExportCsv:
        code = run.exportCsv();
        break;
    case Command::Report:
        code = run.report();
        break;
    case Command::VerifyKeys:
        code = run.verifyKeys();
        break;
    case Command::None:
        code = run.fail(ExitUsage, QStringLiteral("no command given"));
        break;
    }
    BackendHooks::setKeyLookup(nullptr);
    BackendHooks::setApplicationSettingsProvider(nullptr);
    return code;
}

} // namespace cli
