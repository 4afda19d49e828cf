#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

class GuiGateway;
class GuiMeter;

// How taveloconf-cli shows gateways and meters: one JSON object each for --json, and aligned
// plain-text lines otherwise. Keys are never part of either: only whether one is set.
namespace cli {

QJsonObject gatewayJson(const GuiGateway& gateway, bool withMeters);
QJsonObject meterJson(const GuiMeter& meter);
QJsonArray gatewaysJson(const QList<GuiGateway*>& gateways, bool withMeters);

QString gatewayLine(const GuiGateway& gateway);
QString meterLine(const GuiMeter& meter);
// Every gateway line, each followed by its meters' lines when withMeters.
QString gatewaysText(const QList<GuiGateway*>& gateways, bool withMeters);

// Mode names of the gateways' mode property (1 S ... 4 C&T); "unknown" for anything else.
QString modeName(int mode);

// The meters on a gateway's whitelist, in slot order.
QList<GuiMeter*> whitelistedMeters(const GuiGateway& gateway);

} // namespace cli
