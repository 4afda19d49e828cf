/*
 * Runs the program from the first log line to the exit code. The message handler is installed and
 * the log opened before anything else, so the start-up itself is logged. Settings are loaded
 * before the last project is reopened, because they hold its path, and both happen before the QML
 * document is loaded. After the event loop the project's path is saved for the next start.
 */
#include "app/EntryPoint.h"

#include "app/BackendService.h"
#include "app/LogSink.h"
#include "app/StringListModel.h"
#include "app/TaveloApplicationSettings.h"
#include "project/SetupData.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlContext>

#include <exception>
#include <iostream>
#include <memory>

int EntryPoint::run(int argc, char* argv[], const std::function<void()>& registerTypes, const QUrl& mainQml)
{
    LogSink& sink = LogSink::instance();
    qInstallMessageHandler(LogSink::messageHandler);
    sink.open();

    qDebug() << "starting";
    qDebug() << "writing log to" << sink.path();
    qDebug() << "current datetime" << QDateTime::currentDateTime().toString(Qt::TextDate);

    if (registerTypes)
        registerTypes();

    BackendService* backend = BackendService::instance();
    // Qt reads this attribute when the application object is created, so it must be set before.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    auto app = std::make_unique<QApplication>(argc, argv);

    backend->loadSettings();

    backend->reopenLastProject();

    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/icons/icon_desktop_rounded.png")));

    int exitCode = 0;
    try {
        auto engine = std::make_unique<QQmlApplicationEngine>();
        engine->rootContext()->setContextProperty(QStringLiteral("logModel"), backend->logModel());
        engine->rootContext()->setContextProperty(QStringLiteral("userLogModel"), backend->userLogModel());
        engine->load(mainQml);
        // load() returns nothing; an empty list of root objects is the sign that the document
        // failed.
        if (engine->rootObjects().isEmpty()) {
            // The QML objects need the application object, so the engine goes first.
            engine.reset();
            app.reset();
            return -1;
        }

        exitCode = QApplication::exec();

        // From here on log lines no longer reach the log model.
        QObject::disconnect(backend, nullptr, nullptr, nullptr);

        const QString saveLocation = backend->setup()->saveLocation();
        if (!saveLocation.isEmpty()) {
            TaveloApplicationSettings* settings = backend->applicationSettings();
            // The setter emits lastProjectChanged only when the value differs.
            settings->setLastProject(saveLocation);
            // Saves even when the setter found the same path and emitted nothing.
            backend->saveSettings();
        }

        engine.reset();
        qInstallMessageHandler(nullptr);
        sink.close();
        std::cout << "shutdown with code " << exitCode << std::endl;
    } catch (const std::exception& e) {
        std::cout << "got exception" << e.what() << std::endl;
        return 1;
    }
    return exitCode;
}
