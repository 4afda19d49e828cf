#pragma once

#include <QJsonObject>

// A setup document in the project file format: one project whose bus has `gateways` gateways
// sharing `meters` meters round robin, every meter with a key, and one device key per meter in
// the key store. Addresses and values are derived from the index, so a fixture repeats.
QJsonObject makeSetupFixture(int meters, int gateways);
