#pragma once

#include "app/JsonSerializable.h"
#include "project/KeyStore.h"

#include <QList>
#include <QObject>
#include <QString>

#include <mutex>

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

public:
    explicit SetupData(QObject* parent = nullptr);
    ~SetupData() override;

    QString name() const;
    void setName(const QString& value);
    QString description() const;
    void setDescription(const QString& value);
    QString saveLocation() const;
    void setSaveLocation(const QString& value);

    const QList<ProjectData*>& projects() const { return m_projects; }
    KeyStore& keyStore() { return m_keyStore; }
    const KeyStore& keyStore() const { return m_keyStore; }

    void serialize(QJsonObject& out) override;
    void deserialize(const QJsonObject& in) override;

    // A file URL's path part of a drive path ("/C:/x.pro") loses its leading "/"; other paths
    // are kept as they are.
    static QString localFileName(const QString& filename);

signals:
    void projectsChanged();
    void nameChanged();
    void descriptionChanged();
    void saveLocationChanged();

public slots:
    // Takes the project out of the list and its row out of the model, then deletes it.
    void remove(ProjectData* project);
    // Forgets every project and key; name, description and save location stay.
    void clear();
    TaveloItemModel* getProjectsModel() const { return m_projectsModel; }
    void createProject(QString name, QString description);
    // Writes the setup to saveLocation; false (and logged) when that failed. The file is created
    // readable by its owner only, as it holds keys.
    bool save();
    // saveLocation := filename (see localFileName), then save().
    bool save(QString filename);
    // saveLocation := filename (see localFileName), then reads the file into this setup, adding
    // to what it holds. A file that is not a setup file changes nothing but saveLocation.
    void load(QString filename);
    // Imports a key file (see localFileName) into the key store.
    void loadKeys(QString filename);
    int projectsCount() const { return m_projects.size(); }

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

    void addProject(ProjectData* project);
    ProjectData* findProject(const QString& uuid) const;
    // Every meter of every project takes its key from the store again.
    void reloadMeterKeys();
};
