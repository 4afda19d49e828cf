/*
 * Keeps the callbacks for keys, dialogs and settings that other layers install, behind one mutex.
 * Each call copies its std::function under the lock and runs the copy after releasing it, so a
 * slow callback, or one that uses these functions itself, cannot block on g_mutex. A callback
 * replaced meanwhile may therefore still run once more.
 */
#include "viewmodel/BackendHooks.h"

#include <QDebug>

#include <mutex>

namespace {
std::mutex g_mutex;
BackendHooks::KeyLookup g_keyLookup;
BackendHooks::DialogSink g_dialogSink;
BackendHooks::SettingsProvider g_settings;
}

void BackendHooks::setKeyLookup(KeyLookup lookup)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_keyLookup = std::move(lookup);
}

MbusResult<std::string> BackendHooks::findKey(MbusSecondaryAddress address)
{
    KeyLookup lookup;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        lookup = g_keyLookup;
    }
    // Calling an empty std::function would throw, so without a lookup a default-constructed result
    // is returned.
    return lookup ? lookup(address) : MbusResult<std::string>{};
}

void BackendHooks::setDialogSink(DialogSink sink)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_dialogSink = std::move(sink);
}

void BackendHooks::showDialog(const QString& headline, const QString& body)
{
    DialogSink sink;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        sink = g_dialogSink;
    }
    if (sink)
        sink(headline, body);
    else
        qDebug() << "no dialog sink for" << headline;
}

void BackendHooks::setApplicationSettingsProvider(SettingsProvider provider)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_settings = std::move(provider);
}

TaveloApplicationSettings* BackendHooks::applicationSettings()
{
    SettingsProvider provider;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        provider = g_settings;
    }
    return provider ? provider() : nullptr;
}
