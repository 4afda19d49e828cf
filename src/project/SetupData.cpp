/*
 * Owns the projects and the key store, moves them to and from one JSON file, and tells whether
 * they differ from the last baseline. Each project is held twice, in m_projects and as a row of
 * m_projectsModel, and both must change together. Reading has two stages: readSetupFile() only
 * fills a separate document, then adopt() brings it into the setup, with open() clearing the old
 * content in between. Saving and change detection share serialize() and fingerprintOf(), so the
 * state compared has the same form as the state written.
 */
#include "project/SetupData.h"

#include "app/JsonFile.h"
#include "app/LocalFileName.h"
#include "app/UserActivity.h"
#include "project/ChangeTracker.h"
#include "project/KeyFileImport.h"
#include "app/LockedField.h"
#include "project/ProjectData.h"
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"
#include "viewmodel/KeyProof.h"
#include "viewmodel/TaveloItemModel.h"

#include <QCborValue>
#include <QCryptographicHash>
#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlEngine>
#include <QStandardItem>

#include <algorithm>
#include <set>

namespace {
// Every setup file this program writes has both; a document with neither (text that is not
// JSON, the settings file, another program's JSON) is not read into the setup.
bool isSetupDocument(const QJsonObject& object)
{
    // One of the two is enough, and it may be empty: {"projects": []} passes, while {"projects":
    // {}} without a keystore object does not.
    return object.value(QStringLiteral("projects")).isArray() || object.value(QStringLiteral("keystore")).isObject();
}

// Binary CBOR of the object (keys in their sorted order) takes half the time of JSON text.
QByteArray fingerprintOf(const QJsonObject& object)
{
    // write() hashes the saved object here and fingerprint() the current one. Both must use the
    // same encoding and hash, or a setup just saved would look modified.
    return QCryptographicHash::hash(QCborValue::fromJsonValue(object).toCbor(), QCryptographicHash::Sha1);
}
}

SetupData::SetupData(QObject* parent)
    : QObject(parent)
    , m_projectsModel(new TaveloItemModel())
    , m_changes(new ChangeTracker([this] { return fingerprint(); }, this))
{
    // getProjectsModel() is a slot returning a parentless object, which the QML engine could
    // otherwise take over and garbage collect.
    QQmlEngine::setObjectOwnership(m_projectsModel, QQmlEngine::CppOwnership);
    m_changes->setBaseline();
    connect(m_changes, &ChangeTracker::modifiedChanged, this, &SetupData::modifiedChanged);
    // The user edits through the window; the setup's own changes and the buses' work (each ends
    // with the bus going idle) are noted here. No signal of a single gateway or meter is needed.
    connect(UserActivity::instance(), &UserActivity::inputSeen, m_changes, &ChangeTracker::noteChange);
    // saveLocationChanged is left out because serialize() does not write the location, so it
    // cannot make the setup differ.
    for (auto signal : {&SetupData::projectsChanged, &SetupData::nameChanged, &SetupData::descriptionChanged})
        connect(this, signal, m_changes, &ChangeTracker::noteChange);
}

SetupData::~SetupData()
{
    qDebug() << "deleting SetupData";
    // The rows go first: each project deletes its own item.
    while (m_projectsModel->rowCount() > 0)
        m_projectsModel->takeRow(0);
    // By now the rows are out of the model, so model() is null for each item and ~ProjectData()
    // deletes it. Deleting the model with its rows still inside would free the items and leave the
    // projects with dangling pointers.
    delete m_projectsModel;
    qDeleteAll(m_projects);
}

QString SetupData::name() const { return readLocked(m_nameMutex, m_name); }
QString SetupData::description() const { return readLocked(m_descriptionMutex, m_description); }
QString SetupData::saveLocation() const { return readLocked(m_saveLocationMutex, m_saveLocation); }
bool SetupData::modified() const { return m_changes->modified(); }

void SetupData::setName(const QString& value)
{
    if (storeIfChanged(m_nameMutex, m_name, value))
        emit nameChanged();
}

void SetupData::setDescription(const QString& value)
{
    if (storeIfChanged(m_descriptionMutex, m_description, value))
        emit descriptionChanged();
}

void SetupData::setSaveLocation(const QString& value)
{
    if (storeIfChanged(m_saveLocationMutex, m_saveLocation, value))
        emit saveLocationChanged();
}

QString SetupData::localFileName(const QString& filename)
{
    // The leading :: picks the free function; without it this member would call itself without
    // end.
    return ::localFileName(filename);
}

// Hands the project over to the setup: remove(), clear() and the destructor delete it. It must not
// be null, as its row is taken at once.
void SetupData::addProject(ProjectData* project)
{
    m_projects.append(project);
    m_projectsModel->appendRow(project->treeItem());
    for (auto signal : {&ProjectData::nameChanged, &ProjectData::descriptionChanged})
        connect(project, signal, m_changes, &ChangeTracker::noteChange);
    // A project keeps the bus it was constructed with, so connecting once is enough.
    for (auto signal : {&GuiMbus::portChanged, &GuiMbus::baudChanged, &GuiMbus::gatewaysChanged, &GuiMbus::idleChanged})
        connect(project->mbus(), signal, m_changes, &ChangeTracker::noteChange);
}

// The comparison is exact and case-sensitive. Null means that no project has this uuid.
ProjectData* SetupData::findProject(const QString& uuid) const
{
    for (ProjectData* project : m_projects) {
        if (project->uuid() == uuid)
            return project;
    }
    return nullptr;
}

void SetupData::createProject(QString name, QString description)
{
    qDebug() << "creating porject with name" << name;
    auto* project = new ProjectData();
    // Set before addProject() connects the project's signals, so of the signals involved only
    // projectsChanged reaches the tracker.
    project->setName(name);
    project->setDescription(description);
    addProject(project);
    emit projectsChanged();
}

void SetupData::remove(ProjectData* project)
{
    const int index = m_projects.indexOf(project);
    if (index < 0) {
        qWarning() << "cannot remove a project that is not in the setup";
        return;
    }
    m_projects.removeAt(index);
    // takeRow leaves the item to us; the project deletes it.
    m_projectsModel->takeRow(project->treeItem()->row());
    // Emitted when the project is gone from list and model but not yet deleted, so a directly
    // connected handler that still holds the pointer does not touch freed memory.
    emit projectsChanged();
    delete project;
}

void SetupData::clear()
{
    // Rows go before projects, as in the destructor, so that each project can delete its own item.
    while (m_projectsModel->rowCount() > 0)
        m_projectsModel->takeRow(0);
    qDeleteAll(m_projects);
    // qDeleteAll() frees the projects but leaves their pointers in the list, so it must be emptied
    // as well.
    m_projects.clear();
    m_keyStore.clear();
    // Comes last: with an earlier baseline, dropping the projects and keys would itself count as a
    // change.
    m_changes->setBaseline();
}

bool SetupData::save()
{
    return write(saveLocation());
}

bool SetupData::save(QString filename)
{
    const QString path = localFileName(filename);
    if (!write(path))
        return false;
    setSaveLocation(path);
    return true;
}

bool SetupData::write(const QString& path)
{
    QJsonObject written;
    // Reset first, so that after a successful save lastFailure() does not report an older problem.
    m_lastFailure = FileFailure();
    const bool ok = writeJsonFile(path, [this, &written](QJsonObject& object) {
        serialize(object);
        // Keeps the very object that goes to the file, so the baseline can be hashed from it
        // without serializing the setup again.
        written = object;
    }, holdsKeys() ? FileAccess::Private : FileAccess::OwnerOnly, &m_lastFailure);
    // After a failed write the old baseline stays, and unsaved changes still count as modified.
    if (ok)
        m_changes->setBaseline(fingerprintOf(written));
    return ok;
}

bool SetupData::holdsKeys() const
{
    if (!m_keyStore.deviceKeys().empty() || !m_keyStore.idKeys().empty() || !m_keyStore.manufacturerKeys().empty())
        return true;
    // The store may be empty while a meter has a key of its own; one such meter is enough to
    // choose Private access.
    for (ProjectData* project : m_projects) {
        for (GuiGateway* gateway : project->mbus()->gateways()) {
            for (GuiMeter* meter : gateway->meters()) {
                if (!meter->key()->value().isEmpty() || !meter->key()->backup().isEmpty() || !meter->providedKey().isEmpty())
                    return true;
            }
        }
    }
    return false;
}

// The document may already be filled when this returns false, for example with JSON that is not a
// setup, so callers use it only on true.
bool SetupData::readSetupFile(const QString& path, QJsonObject* document)
{
    m_lastFailure = FileFailure();
    // The reader refuses devices, FIFOs and huge files before reading any of them.
    const bool read = readJsonFile(path, [document](const QJsonObject& object) { *document = object; }, nullptr,
                                   kMaxSetupFileSize, &m_lastFailure);
    if (read && !isSetupDocument(*document)) {
        qWarning() << "not a setup file, nothing loaded:" << path;
        // A cause the reader has already recorded is kept; NotAProject is set only when there is
        // none.
        if (!m_lastFailure.failed())
            m_lastFailure = {path, QLatin1String(FileProblem::NotAProject), QString()};
    }
    if (m_lastFailure.failed()) {
        qWarning() << "setup file not loaded:" << path;
        return false;
    }
    return true;
}

void SetupData::adopt(const QString& path, const QJsonObject& document)
{
    setSaveLocation(path);
    deserialize(document);
    // Must follow deserialize(), whose new name, description and projects would otherwise count as
    // edits.
    m_changes->setBaseline();
}

bool SetupData::load(QString filename)
{
    const QString path = localFileName(filename);
    QJsonObject document;
    if (!readSetupFile(path, &document))
        return false;
    adopt(path, document);
    return true;
}

bool SetupData::open(QString filename, QJSValue beforeReplacing)
{
    const QString path = localFileName(filename);
    QJsonObject document;
    if (!readSetupFile(path, &document))
        return false;
    // Called once the file has proved readable and before clear(), so the callback still finds the
    // old projects in place. The default argument is not callable and is skipped.
    if (beforeReplacing.isCallable())
        beforeReplacing.call();
    // Needed because deserialize() adds to the setup and skips projects whose uuid is present:
    // without it, reopening the same file would keep the edited projects instead of the stored
    // ones.
    clear();
    adopt(path, document);
    return true;
}

QVariantMap SetupData::loadKeys(QString filename)
{
    return importKeys(filename).toVariantMap();
}

KeyImportSummary SetupData::importKeys(const QString& filename)
{
    // Kept apart from m_keyStore so that the proof below tries the keys of this file alone, not
    // those the store held before.
    KeyStore fileKeys;
    KeyImportSummary summary = importKeyFile(m_keyStore, localFileName(filename), &fileKeys);
    reloadMeterKeys();
    proveImportedKeys(fileKeys, &summary);
    // KeyStore has no signals, so the tracker must be told of the new keys here.
    m_changes->noteChange();
    return summary;
}

bool SetupData::checkModified()
{
    return m_changes->check();
}

QByteArray SetupData::fingerprint()
{
    // Has to stay alive until serialize() is done, as it is what silences the logging there.
    const QuietSerialization quiet;
    QJsonObject object;
    serialize(object);
    return fingerprintOf(object);
}

void SetupData::proveImportedKeys(const KeyStore& fileKeys, KeyImportSummary* summary) const
{
    // Counted per key of the file: a manufacturer's key may meet several meters' telegrams.
    std::set<std::pair<KeyStore::Scope, MbusSecondaryAddress>> opened;
    // The scope is part of the pair because names from different maps may be the same number.
    std::set<std::pair<KeyStore::Scope, MbusSecondaryAddress>> tried;
    for (ProjectData* project : qAsConst(m_projects)) {
        for (GuiGateway* gateway : project->mbus()->gateways()) {
            for (GuiMeter* meter : gateway->meters()) {
                if (!meter->undecryptedReply())
                    continue;
                // Only the most specific key of the file is tried on a meter. A manufacturer key
                // is therefore not tried on a meter that also has a device key in the file, and a
                // key that meets no undecrypted reply enters neither count.
                const KeyStore::Entry entry = fileKeys.findEntry(meter->secondaryAddress());
                if (entry.key.empty())
                    continue;
                // A verdict other than Opens or DoesNotOpen leaves both sets as they are.
                const KeyProof proof = proveKey(*meter, QString::fromStdString(entry.key));
                if (proof.verdict == KeyProof::Opens)
                    opened.insert({entry.scope, entry.name});
                else if (proof.verdict == KeyProof::DoesNotOpen)
                    tried.insert({entry.scope, entry.name});
            }
        }
    }
    summary->proven = int(opened.size());
    // A key that opened at least one meter is not counted as failing. If one manufacturer key
    // opens two meters and fails on a third, it is once in each set, giving proven 1 and
    // notOpening 0.
    summary->notOpening = int(std::count_if(tried.begin(), tried.end(),
                                            [&](const auto& entry) { return !opened.count(entry); }));
}

void SetupData::reloadMeterKeys()
{
    for (ProjectData* project : qAsConst(m_projects)) {
        for (GuiGateway* gateway : project->mbus()->gateways()) {
            for (GuiMeter* meter : gateway->meters())
                meter->loadKeyFromKeyStore();
        }
    }
}

// Serves both saving and fingerprint(), so a value that differs from call to call, such as a time,
// would make the setup look modified right after a save.
void SetupData::serialize(QJsonObject& out)
{
    logSerializing("serializing setup");
    QJsonObject keys;
    m_keyStore.serialize(keys);
    out.insert(QStringLiteral("keystore"), keys);
    out.insert(QStringLiteral("name"), name());
    out.insert(QStringLiteral("description"), description());
    QJsonArray projects;
    for (ProjectData* project : qAsConst(m_projects)) {
        QJsonObject object;
        project->serialize(object);
        projects.append(object);
    }
    out.insert(QStringLiteral("projects"), projects);
}

void SetupData::deserialize(const QJsonObject& in)
{
    qDebug() << "deserializing setup";
    // A missing name or description gives an empty string and replaces the current one, even when
    // load() adds to a filled setup.
    setName(in.value(QStringLiteral("name")).toString());
    setDescription(in.value(QStringLiteral("description")).toString());
    const QJsonArray projects = in.value(QStringLiteral("projects")).toArray();
    for (const QJsonValue& value : projects) {
        if (!value.isObject()) {
            qWarning() << "ignoring a project entry that is not an object";
            continue;
        }
        const QJsonObject object = value.toObject();
        const QString uuid = object.value(QStringLiteral("uuid")).toString().trimmed();
        // The project already present stays untouched. This also covers a uuid repeated within one
        // file, since the first entry has joined the list by then. Entries without a uuid skip the
        // check and get a generated one, so loading such a file twice adds them twice.
        if (!uuid.isEmpty() && findProject(uuid)) {
            qDebug() << "project" << uuid << "already exists";
            continue;
        }
        // Filled before it joins the list: its card and tree see it complete, once.
        auto* project = new ProjectData();
        project->deserialize(object);
        addProject(project);
    }
    // Without a keystore object, toObject() yields an empty one, and the store keeps the keys it
    // has.
    m_keyStore.deserialize(in.value(QStringLiteral("keystore")).toObject());
}
