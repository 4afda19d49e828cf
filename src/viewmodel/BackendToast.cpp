/*
 * Holds the toast callback under its own mutex and runs a copy outside the lock, so the callback
 * may itself call showToast() or setToastSink().
 */
#include "viewmodel/BackendHooks.h"

#include <QDebug>

#include <mutex>

namespace {
std::mutex g_toastMutex;
BackendHooks::ToastSink g_toastSink;
}

void BackendHooks::setToastSink(ToastSink sink)
{
    std::lock_guard<std::mutex> lock(g_toastMutex);
    g_toastSink = std::move(sink);
}

void BackendHooks::showToast(const QString& text)
{
    ToastSink sink;
    {
        std::lock_guard<std::mutex> lock(g_toastMutex);
        sink = g_toastSink;
    }
    if (sink)
        sink(text);
    else
        qDebug() << "no toast sink for" << text;
}
