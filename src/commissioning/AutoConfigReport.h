#pragma once

#include "commissioning/ReportTexts.h"

#include <QString>
#include <QVariantMap>

// The commissioning report's section on the automatic configuration of this session: the plan
// (GuiMbus::lastAutoConfig) row by row and, once applied, what became of each row. Empty when
// no plan was made.
QString autoConfigReportSection(const QVariantMap& plan, const ReportTexts& texts);
