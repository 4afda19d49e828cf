#pragma once

#include <QString>
#include <QVariantMap>

// Why a file the user named could not be read or written. `problem` is the key of the reason's
// text in the user interface's tables (the backend's keys below), `detail` the system's own
// words where it gave any. An empty problem means nothing went wrong.
struct FileFailure
{
    QString path;
    QString problem;
    QString detail;

    bool failed() const { return !problem.isEmpty(); }
    // "path", "problem" and "detail", as QML reads them.
    QVariantMap toVariantMap() const;
};

namespace FileProblem {
extern const char* const NoFileName;
extern const char* const Missing;
extern const char* const FolderMissing;
extern const char* const NotAFile;
extern const char* const PermissionDenied;
extern const char* const DiskFull;
extern const char* const TooLarge;
extern const char* const Unreadable;
extern const char* const WriteFailed;
extern const char* const NotJson;
extern const char* const NotAProject;
extern const char* const NoOpener; // no program could show the file
} // namespace FileProblem

// After a write of `bytes` bytes to `path` failed with the system's text `systemText`: what the
// user can do something about (no folder, no permission, no room), else the system's text.
FileFailure writeFailure(const QString& path, const QString& systemText, qint64 bytes = 0);
