#pragma once

// Registers every type the user interface binds to under "Tavelo.Backend" 1.0, plus the value
// types needed for queued signals and QML. Call once, before the QML engine loads anything.
void registerQmlTypes();
