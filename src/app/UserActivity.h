#pragma once

#include <QObject>

// Tells when the user has just pressed and let go of a key or a mouse button anywhere in the
// program: whatever they edited may be worth a look again. Listens to the application as
// soon as one exists. GUI thread only.
class UserActivity : public QObject
{
    Q_OBJECT

public:
    static UserActivity* instance();

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // Emitted for every key, button or touch released; receivers debounce.
    void inputSeen();

private:
    UserActivity() = default;
};
