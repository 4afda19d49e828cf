#pragma once

#include "address/MbusTypes.h"
#include "mbus/MbusResult.h"

#include <QString>

#include <functional>
#include <string>

class TaveloApplicationSettings;

// What the view-models need from the layers above them (key store, user dialogs, settings).
// The program fills these in once at start-up; until then keys are not found, dialogs are
// only logged and engines use the default timeouts.
namespace BackendHooks {

// Status 1 and the key (32 hexadecimal digits) when the key store holds one for the address.
using KeyLookup = std::function<MbusResult<std::string>(MbusSecondaryAddress)>;
// Shows a dialog with the two translation keys.
using DialogSink = std::function<void(const QString& headline, const QString& body)>;

void setKeyLookup(KeyLookup lookup);
MbusResult<std::string> findKey(MbusSecondaryAddress address);

// Shows a short message with one translation key.
using ToastSink = std::function<void(const QString& text)>;

void setDialogSink(DialogSink sink);
void showDialog(const QString& headline, const QString& body);

void setToastSink(ToastSink sink);
void showToast(const QString& text);

// Where new bus engines read their serial timeouts from; the settings are not owned.
using SettingsProvider = std::function<TaveloApplicationSettings*()>;
void setApplicationSettingsProvider(SettingsProvider provider);
TaveloApplicationSettings* applicationSettings();

} // namespace BackendHooks
