/*
 * Copies the string properties of a translation table into a hash once, so lookups no longer
 * depend on the table object. fromTable fills the texts and terms; text and term read only these
 * copies.
 */
#include "commissioning/ReportTexts.h"

#include <QMetaProperty>
#include <QObject>

ReportTexts ReportTexts::fromTable(const QObject* table, const QString& language)
{
    ReportTexts texts;
    texts.m_language = language == QLatin1String("de") ? language : QStringLiteral("en");
    if (!table)
        return texts;
    const QMetaObject* meta = table->metaObject();
    // Starting behind QObject's own properties keeps objectName out.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QVariant value = property.read(table);
        if (value.type() == QVariant::String)
            texts.m_texts.insert(QString::fromLatin1(property.name()), value.toString());
    }
    texts.m_terms = table->property("decodeTerms").toMap();
    return texts;
}

QString ReportTexts::text(const char* key) const
{
    return m_texts.value(QString::fromLatin1(key), QStringLiteral("???"));
}

QString ReportTexts::term(const QVariant& term) const
{
    const QVariantMap map = term.toMap();
    const QString key = map.value(QStringLiteral("key")).toString();
    const QVariant translated = m_terms.value(key);
    return translated.isValid() && !key.isEmpty() ? translated.toString() : map.value(QStringLiteral("english")).toString();
}
