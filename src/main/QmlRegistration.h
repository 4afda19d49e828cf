#pragma once

// The one place where the layers meet: registers every type the user interface binds to under
// "Tavelo.Backend" 1.0, plus the value types needed for queued signals and QML, and connects
// the view-models to the backend (key store, dialogs, settings). Call once, before the QML
// engine loads anything.
void registerQmlTypes();
