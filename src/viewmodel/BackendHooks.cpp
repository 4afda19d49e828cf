#include "viewmodel/BackendHooks.h"

#include <QDebug>

#include <mutex>

namespace {
std::mutex g_mutex;
BackendHooks::KeyLookup g_keyLookup;
BackendHooks::DialogSink g_dialogSink;
TaveloApplicationSettings* g_settings = nullptr;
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

void BackendHooks::setApplicationSettings(TaveloApplicationSettings* settings)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_settings = settings;
}

TaveloApplicationSettings* BackendHooks::applicationSettings()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_settings;
}
