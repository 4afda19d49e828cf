#pragma once

#include <QUrl>

#include <functional>

// The program's start-up, event loop and exit, in order. `registerTypes` registers the QML
// types (it lives above every layer); `mainQml` is ":/main.qml" for the program; tests hand in
// a document of their own.
class EntryPoint
{
public:
    static int run(int argc, char* argv[], const std::function<void()>& registerTypes,
                   const QUrl& mainQml = QUrl(QStringLiteral("qrc:/main.qml")));
};
