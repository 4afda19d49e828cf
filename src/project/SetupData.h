#pragma once

#include "app/FileFailure.h"
#include "app/JsonSerializable.h"
#include "project/KeyFileImport.h"
#include "project/KeyStore.h"

#include <QJSValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <mutex>

class ChangeTracker;
class ProjectData;

// Largest setup file read; 10,000 meters with keys take about 10 MB.
constexpr qint64 kMaxSetupFileSize = 64LL * 1024 * 1024;
class TaveloItemModel;

// A named set of projects with the key store, stored as one JSON file.
class SetupData : public QObject, public JsonSerializable
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY descriptionChanged)
    Q_PROPERTY(QString saveLocation READ saveLocation WRITE setSaveLocation NOTIFY saveLocationChanged)
    // Whether the setup differs from what was last saved, opened or cleared. Follows changes
    // after a short quiet moment; checkModified() compares at once.
    Q_PROPERTY(bool modified READ modified NOTIFY modifiedChanged)

public:
    explicit SetupData(QObject* parent = nullptr);
    ~SetupData() override;

    QString name() const;
    void setName(const QString& value);
    QString description() const;
    void setDescription(const QString& value);
    QString saveLocation() const;
    void setSaveLocation(const QString& value);
    bool modified() const;

    const QList<ProjectData*>& projects() const { return m_projects; }
    KeyStore& keyStore() { return m_keyStore; }
    const KeyStore& keyStore() const { return m_keyStore; }

    void serialize(QJsonObject& out) override;
    void deserialize(const QJsonObject& in) override;

    // A file URL's path part of a drive path ("/C:/x.pro") loses its leading "/"; other paths
    // are kept as they are.
    static QString localFileName(const QString& filename);

    // Imports a key file (see localFileName) into the key store; says what it did.
    KeyImportSummary importKeys(const QString& filename);

signals:
    void projectsChanged();
    void nameChanged();
    void descriptionChanged();
    void saveLocationChanged();
    void modifiedChanged();

public slots:
    // Takes the project out of the list and its row out of the model, then deletes it.
    void remove(ProjectData* project);
    // Forgets every project and key; name, description and save location stay. What is left
    // counts as unmodified.
    void clear();
    TaveloItemModel* getProjectsModel() const { return m_projectsModel; }
    void createProject(QString name, QString description);
    // Writes the setup to saveLocation; false (and logged, see lastFailure) when that failed. A
    // new file is readable by its owner only; a file that holds keys is made so.
    bool save();
    // Writes the setup to filename (see localFileName); only once it is written does that file
    // become saveLocation.
    bool save(QString filename);
    // Reads the file (see localFileName) into this setup, adding to what it holds, and makes it
    // saveLocation. A file that cannot be read as a setup file changes nothing (lastFailure).
    bool load(QString filename);
    // Opens the file (see localFileName) in place of what the setup holds: only a file that can
    // be read as a setup file replaces it, beforeReplacing being called just before. Otherwise
    // nothing changes (lastFailure).
    bool open(QString filename, QJSValue beforeReplacing = QJSValue());
    // Why the last save, load or open failed (FileFailure's "path", "problem" and "detail").
    QVariantMap lastFailure() const { return m_lastFailure.toVariantMap(); }
    // Imports a key file (see localFileName); what it did, as KeyImportSummary::toVariantMap().
    QVariantMap loadKeys(QString filename);
    int projectsCount() const { return m_projects.size(); }
    // Compares with what was last saved or opened now, instead of after the quiet moment.
    bool checkModified();

private:
    mutable std::mutex m_nameMutex;
    QString m_name;
    mutable std::mutex m_descriptionMutex;
    QString m_description;
    mutable std::mutex m_saveLocationMutex;
    QString m_saveLocation;
    KeyStore m_keyStore;
    QList<ProjectData*> m_projects;
    TaveloItemModel* m_projectsModel = nullptr;
    ChangeTracker* m_changes = nullptr;
    FileFailure m_lastFailure;

    void addProject(ProjectData* project);
    // Writes the setup to path; the state written is then the unmodified one.
    bool write(const QString& path);
    // Reads a setup file into document, or records why not.
    bool readSetupFile(const QString& path, QJsonObject* document);
    void adopt(const QString& path, const QJsonObject& document);
    // The setup's file form, hashed; logs nothing.
    QByteArray fingerprint();
    // Whether a save writes keys: the store's, or those typed or found for a meter.
    bool holdsKeys() const;
    ProjectData* findProject(const QString& uuid) const;
    // Tries each key of the file on the telegrams of its meters read this session.
    void proveImportedKeys(const KeyStore& fileKeys, KeyImportSummary* summary) const;
    // Every meter of every project takes its key from the store again.
    void reloadMeterKeys();
};
