#pragma once

#include <QJSValue>
#include <QList>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Loads the real ":/main.qml" with the real backend, headless, and drives it the way a user
// does: objects are found by objectName, clicked with the mouse and typed at with keys.
// Every QML warning raised while a window is loaded is recorded; `takeWarnings()` hands them
// over so a test can fail on them.
class UiSession
{
public:
    // Once per test process: temporary home folder, message capture, QML types, settings.
    static void initProcess();

    UiSession();
    ~UiSession();

    QQuickWindow* window() const { return m_window; }
    QQmlApplicationEngine* engine() const { return m_engine.get(); }

    QObject* find(const QString& objectName) const;
    QQuickItem* item(const QString& objectName) const;
    // The item of that name below `parent` (delegates of views are found in their own item).
    static QQuickItem* itemIn(QQuickItem* parent, const QString& objectName);
    QVariant property(const QString& objectName, const char* name) const;
    QVariant windowProperty(const char* name) const;
    QVariant call(const char* function, const QVariantList& args = {}) const;
    QVariant evaluate(const QString& expression) const;
    // An expression in the scope of one QML object: its ids and imports are visible.
    static QVariant evaluateOn(QObject* object, const QString& expression);

    void click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton);
    void clickAt(QQuickItem* item, const QPointF& position, Qt::MouseButton button = Qt::LeftButton,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void doubleClickAt(QQuickItem* item, const QPointF& position);
    void doubleClick(QQuickItem* item);
    void clickMenuItem(const QString& menuButton, const QString& menuItem);
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void type(const QString& text);
    // Lets animations and queued calls run (no timing is asserted).
    void settle(int ms = 50);

    // Waits until the open bus ("mbus" of the window) has been idle for a while: scans and the
    // refreshes they start are over. False on timeout.
    bool waitUntilBusQuiet(int timeoutMs = 60000);
    // Where the device tree shows a device (y in the tree's coordinates), or -1; with parentId,
    // the meter row below that gateway.
    qreal treeRowY(const QString& id, const QString& parentId = QString()) const;

    // Every visible text on screen, from items that show text.
    QStringList visibleTexts() const;

    static QStringList takeWarnings();
    static QString home();
    static QString settingsFile();

private:
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QPointer<QQuickWindow> m_window;
};
