#pragma once

#include <QHash>
#include <QString>
#include <QVariantMap>

class QObject;

// The texts of the commissioning report in the user's language, taken from the user
// interface's translation table (a QML object with one string property per key).
class ReportTexts
{
public:
    // Every string property of the table, and its decoder terms; "de" or "en" for the document.
    static ReportTexts fromTable(const QObject* table, const QString& language);

    QString language() const { return m_language; }
    // The text of a key; "???" (as the user interface shows it) when the table lacks it.
    QString text(const char* key) const;
    // A decoder term ({key, english}) in the table's language, else its English text.
    QString term(const QVariant& term) const;
    // The decimal mark readers of the language expect.
    QChar decimalMark() const { return m_language == QLatin1String("de") ? QLatin1Char(',') : QLatin1Char('.'); }

private:
    QString m_language = QStringLiteral("en");
    QHash<QString, QString> m_texts;
    QVariantMap m_terms;
};
