#include "app/UserActivity.h"

#include <QCoreApplication>
#include <QEvent>

namespace {
void listenToTheApplication()
{
    QCoreApplication::instance()->installEventFilter(UserActivity::instance());
}
}
// Runs when the application object is created, or at once if it already exists.
Q_COREAPP_STARTUP_FUNCTION(listenToTheApplication)

UserActivity* UserActivity::instance()
{
    // Never deleted: the application may hold it as a filter until the process ends.
    static UserActivity* const activity = new UserActivity();
    return activity;
}

bool UserActivity::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyRelease:
    case QEvent::MouseButtonRelease:
    case QEvent::TouchEnd:
        emit inputSeen();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
