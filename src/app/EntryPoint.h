#pragma once

#include <QUrl>

// The program's start-up, event loop and exit, in order. `mainQml` is ":/main.qml" for the
// program; tests hand in a document of their own.
class EntryPoint
{
public:
    static int run(int argc, char* argv[], const QUrl& mainQml = QUrl(QStringLiteral("qrc:/main.qml")));
};
