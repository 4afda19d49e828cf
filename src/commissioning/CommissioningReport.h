#pragma once

#include "app/FileFailure.h"
#include "commissioning/ReportTexts.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantMap>

class ProjectData;
class SetupData;

// The commissioning report of one channel, handed to the building's owner: the project, the
// date, each gateway with its settings and whitelist (whether a key is set, never the key),
// the last test reads with their data, and the coverage matrix. Built as HTML, printed to PDF
// through QTextDocument. Reads the view-models on the GUI thread; sends nothing on the bus.

// The report as an HTML document; every text from the project is escaped.
QString commissioningReportHtml(const SetupData& setup, const ProjectData& channel, const ReportTexts& texts,
                                const QDateTime& created);

// The HTML file written beside a PDF: same name, ".html" in place of ".pdf" (or added).
QString reportHtmlPath(const QString& pdfPath);

// Writes the report to pdfPath and its HTML beside it. Each file replaces an existing one only
// once it is complete; when either cannot be written, neither is left behind and error says
// why (failure too, for the user). Needs a QGuiApplication (fonts).
bool writeCommissioningReport(const QString& html, const QString& pdfPath, QString* error,
                              FileFailure* failure = nullptr);

// The report for the user interface: File → Export report.
class CommissioningReport : public QObject
{
    Q_OBJECT

public:
    explicit CommissioningReport(QObject* parent = nullptr);

    // Writes the channel's report to the local file of location (a file URL's path, as the
    // file dialogs give it) in the language of the table. FileFailure's "path", "problem"
    // (empty when written) and "detail", and "htmlPath", the HTML written beside.
    Q_INVOKABLE QVariantMap exportReport(SetupData* setup, ProjectData* channel, const QString& location,
                                         QObject* languageTable, const QString& language);
};
