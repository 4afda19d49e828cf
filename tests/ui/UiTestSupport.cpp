/*
 * Runs the application's real QML window inside a test process and lets tests drive and inspect
 * it. initProcess comes first and once: it moves the home folder to a temporary one, captures
 * messages and registers the QML types. Each session then loads the window into its own engine,
 * finds objects by name, sends mouse and key events through QTest and reads state back through
 * properties or QML expressions. Input methods end by running the event loop for a while, so their
 * effects can show before the next step. Warnings gather in one list shared by the whole process
 * until takeWarnings empties it.
 */
#include "UiTestSupport.h"

#include "app/BackendService.h"
#include "app/LogSink.h"
#include "main/QmlRegistration.h"
#include "app/StringListModel.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QMutex>
#include <QQmlContext>
#include <QQmlExpression>
#include <QtTest>

namespace {
QTemporaryDir* g_home = nullptr;
QMutex g_warningsMutex;
QStringList g_warnings;

void captureMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The offscreen platform cannot size native dialogs; no fault of ours.
    const bool platformOnly = message.startsWith(QLatin1String("This plugin does not support"));
    // Qt's list view gives up a row's delegate that was still being created when the rows went
    // (a project closed while the tree fills, seen on slow runs); it says so and goes on.
    const bool cancelledDelegate = message.startsWith(QLatin1String("DelegateModel::cancel: index out range"));
    if (type != QtDebugMsg && type != QtInfoMsg && !platformOnly && !cancelledDelegate) {
        QMutexLocker lock(&g_warningsMutex);
        g_warnings.append(message);
    }
    LogSink::messageHandler(type, context, message);
}

// A hidden or fully transparent item ends the descent, so its children are left out even if they
// have text. Parents come before children, and a text held by both a control and its inner label
// is listed twice.
void collectTexts(QQuickItem* item, QStringList& texts)
{
    if (!item || !item->isVisible() || item->opacity() == 0.0)
        return;
    const QVariant text = item->property("text");
    if (text.isValid() && text.canConvert<QString>() && !text.toString().isEmpty())
        texts.append(text.toString());
    for (QQuickItem* child : item->childItems())
        collectTexts(child, texts);
}
}

// The environment is changed before the settings are loaded and before any window exists, because
// the paths and the Qt Quick backend are looked up from it later. The closing takeWarnings
// discards what startup logged, so the first test begins with an empty list.
void UiSession::initProcess()
{
    g_home = new QTemporaryDir();
    qputenv("HOME", QFile::encodeName(g_home->path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(g_home->filePath(QStringLiteral(".config"))));
    QDir().mkpath(g_home->filePath(QStringLiteral("Documents")));
    // The offscreen platform has no OpenGL.
    qputenv("QT_QUICK_BACKEND", "software");
    qInstallMessageHandler(captureMessages);
    registerQmlTypes();
    BackendService::instance()->loadSettings();
    takeWarnings();
}

QString UiSession::home()
{
    return g_home ? g_home->path() : QString();
}

QString UiSession::settingsFile()
{
    return BackendService::instance()->getSettingsFilePath();
}

QStringList UiSession::takeWarnings()
{
    QMutexLocker lock(&g_warningsMutex);
    QStringList taken;
    taken.swap(g_warnings);
    return taken;
}

UiSession::UiSession()
    : m_engine(new QQmlApplicationEngine())
{
    // Context properties have to be there before load, or bindings that name them would fail on
    // their first evaluation.
    m_engine->rootContext()->setContextProperty(QStringLiteral("logModel"), BackendService::instance()->logModel());
    m_engine->rootContext()->setContextProperty(QStringLiteral("userLogModel"), BackendService::instance()->userLogModel());
    m_engine->load(QUrl(QStringLiteral("qrc:/main.qml")));
    if (!m_engine->rootObjects().isEmpty())
        m_window = qobject_cast<QQuickWindow*>(m_engine->rootObjects().first());
    if (m_window) {
        m_window->requestActivate();
        if (!QTest::qWaitForWindowExposed(m_window))
            qWarning() << "main window was never shown";
    }
    settle();
}

UiSession::~UiSession()
{
    m_engine.reset();
    // Deleting the window is posted; let it happen before the next session starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

namespace {
// Items made by repeaters and views are children in the item tree only.
QQuickItem* findItem(QQuickItem* item, const QString& objectName)
{
    if (!item)
        return nullptr;
    if (item->objectName() == objectName)
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findItem(child, objectName))
            return found;
    }
    return nullptr;
}
}

// Searches the window, then its QObject descendants, then the visual tree, which also reaches
// delegates that are not QObject children. The first match wins, so for names repeated in every
// row use itemIn with that row.
QObject* UiSession::find(const QString& objectName) const
{
    if (!m_window)
        return nullptr;
    if (m_window->objectName() == objectName)
        return m_window;
    if (QObject* found = m_window->findChild<QObject*>(objectName))
        return found;
    return findItem(m_window->contentItem(), objectName);
}

QQuickItem* UiSession::itemIn(QQuickItem* parent, const QString& objectName)
{
    return findItem(parent, objectName);
}

QQuickItem* UiSession::item(const QString& objectName) const
{
    return qobject_cast<QQuickItem*>(find(objectName));
}

QVariant UiSession::property(const QString& objectName, const char* name) const
{
    QObject* object = find(objectName);
    return object ? object->property(name) : QVariant();
}

QVariant UiSession::windowProperty(const char* name) const
{
    return m_window ? m_window->property(name) : QVariant();
}

QVariant UiSession::call(const char* function, const QVariantList& args) const
{
    QVariant result;
    // Arguments past the fourth are dropped. Q_ARG keeps only a pointer, so the values live in
    // copies until the call returns; with two arguments, a[2] and a[3] stay empty and a function
    // with two parameters is looked up.
    QGenericArgument a[4];
    QVariant copies[4];
    for (int i = 0; i < args.size() && i < 4; ++i) {
        copies[i] = args.at(i);
        a[i] = Q_ARG(QVariant, copies[i]);
    }
    QMetaObject::invokeMethod(m_window, function, Q_RETURN_ARG(QVariant, result), a[0], a[1], a[2], a[3]);
    return result;
}

QVariant UiSession::evaluate(const QString& expression) const
{
    // Evaluated in the window's own context, so ids of its QML document can be used. A failing
    // expression logs a warning, which captureMessages also collects.
    QQmlExpression expr(qmlContext(m_window), m_window, expression);
    QVariant value = expr.evaluate();
    if (expr.hasError())
        qWarning() << "expression failed:" << expression << expr.error().toString();
    return value;
}

QVariant UiSession::evaluateOn(QObject* object, const QString& expression)
{
    if (!object) {
        qWarning() << "no object to evaluate on:" << expression;
        return {};
    }
    QQmlExpression expr(qmlContext(object), object, expression);
    QVariant value = expr.evaluate();
    if (expr.hasError())
        qWarning() << "expression failed:" << expression << expr.error().toString();
    return value;
}

void UiSession::clickAt(QQuickItem* item, const QPointF& position, Qt::MouseButton button,
                        Qt::KeyboardModifiers modifiers)
{
    // QVERIFY2 records the failure and returns from this method only; the calling test carries on
    // unless it checks for itself.
    QVERIFY2(item, "no item to click");
    QTest::mouseClick(m_window, button, modifiers, item->mapToScene(position).toPoint());
    settle();
}

void UiSession::doubleClickAt(QQuickItem* item, const QPointF& position)
{
    QVERIFY2(item, "no item to double-click");
    QTest::mouseDClick(m_window, Qt::LeftButton, Qt::NoModifier, item->mapToScene(position).toPoint());
    settle();
}

void UiSession::click(QQuickItem* item, Qt::MouseButton button)
{
    QVERIFY2(item, "no item to click");
    // Mouse events need window coordinates: an unscaled 100 by 40 item at (10, 20) is clicked at
    // (60, 40).
    const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(m_window, button, Qt::NoModifier, centre);
    settle();
}

void UiSession::doubleClick(QQuickItem* item)
{
    QVERIFY2(item, "no item to double-click");
    const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseDClick(m_window, Qt::LeftButton, Qt::NoModifier, centre);
    settle();
}

void UiSession::clickMenuItem(const QString& menuButton, const QString& menuItem)
{
    click(item(menuButton));
    QQuickItem* entry = item(menuItem);
    QVERIFY2(entry, qPrintable(QStringLiteral("no menu item ") + menuItem));
    // The menu may still be opening; without a width the centre would be worked out wrongly and
    // the click could miss the entry.
    QTRY_VERIFY(entry->isVisible() && entry->width() > 0);
    click(entry);
    settle(300);
}

void UiSession::key(int key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(m_window, Qt::Key(key), modifiers);
    settle();
}

// Keys go to whatever has the focus, so focus the field first. Only Latin-1 characters can be
// typed; others turn into 0.
void UiSession::type(const QString& text)
{
    for (const QChar c : text)
        QTest::keyClick(m_window.data(), c.toLatin1());
    settle();
}

void UiSession::settle(int ms)
{
    // Unlike a plain sleep, this keeps processing events, so timers, animations and queued calls
    // go on.
    QTest::qWait(ms);
}

// One idle reading is not enough, as the bus may just be between two requests: it must be idle at
// every poll for more than 1500 ms. Idle from 400, busy at 1200 and idle again from 1300 gives
// true only after 2800. A missing mbus counts as busy, and timeoutMs must be well above 1500.
bool UiSession::waitUntilBusQuiet(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    qint64 idleSince = -1;
    while (clock.elapsed() < timeoutMs) {
        if (!evaluate(QStringLiteral("mbus !== null && mbus.idle")).toBool())
            idleSince = -1;
        else if (idleSince < 0)
            idleSince = clock.elapsed();
        else if (clock.elapsed() - idleSince > 1500)
            return true;
        settle(100);
    }
    return false;
}

// Probes the tree downwards at x = 40 in steps of 4 and returns the first y that hits the row, or
// -1 if none does, so a row scrolled out of view is not found. A row covering 48 to 72 is met at
// 50. An empty parentId accepts the first row with the id; otherwise the parent must match too.
// The ids are pasted into single-quoted script strings, so they must not contain quotes.
qreal UiSession::treeRowY(const QString& id, const QString& parentId) const
{
    return evaluateOn(item(QStringLiteral("deviceTree")),
                      QStringLiteral("(function() {"
                                     "  for (var y = 30; y < tree.height; y += 4) {"
                                     "    var index = tree.indexAt(40, y);"
                                     "    var device = Tools.getBindingData(tree.model, index);"
                                     "    if (!device || device.id !== '%1') continue;"
                                     "    if ('%2' === '') return y;"
                                     "    var parent = Tools.getBindingData(tree.model, index.parent);"
                                     "    if (parent && parent.id === '%2') return y;"
                                     "  }"
                                     "  return -1 })()")
                          .arg(id, parentId))
        .toReal();
}

QStringList UiSession::visibleTexts() const
{
    QStringList texts;
    // The window's root item holds the pages and the overlay with every open popup.
    if (m_window)
        collectTexts(m_window->contentItem(), texts);
    return texts;
}
