#pragma once

#include <QJsonArray>
#include <QString>
#include <QVariantMap>

// An automatic whitelisting plan (GuiMbus::lastAutoConfig) as taveloconf-cli prints it.
namespace cli {

// One line per meter: what the plan does with it and, once applied, how that ended.
QString planText(const QVariantMap& plan);
// The rows with their results: every member of the plan's rows, and "result", "why" (a code)
// and, when not done, "resultText" (the sentence planText prints) once applied.
QJsonArray planJson(const QVariantMap& plan);
// Rows by outcome once applied ("done", "failed", "skipped"), and by action before.
int countRows(const QVariantMap& plan, const QString& key, const QString& value);

} // namespace cli
