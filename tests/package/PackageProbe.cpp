// Preloaded into the program by tst_package and tst_demo. At the main window's first frame it
// prints what the program found from its installed layout, one "probe: " line each, and ends
// the event loop so that the program exits the normal way.
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <cstdio>

namespace {

void report(const QString& what, const QString& value)
{
    std::printf("probe: %s %s\n", qUtf8Printable(what), qUtf8Printable(value));
    std::fflush(stdout);
}

// Qt plug-ins and QML modules in memory: the test checks that the package depends on them.
void reportLoadedPlugins()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QSet<QString> seen;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const int slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QString path = QString::fromLocal8Bit(line.mid(slash));
        if ((path.contains(QLatin1String("/qt5/plugins/")) || path.contains(QLatin1String("/qt5/qml/")))
            && !seen.contains(path)) {
            seen.insert(path);
            report(QStringLiteral("loaded"), path);
        }
    }
}

QString fileMagic(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("missing");
    return QString::fromLatin1(file.read(4));
}

// Delegates of views are items of the scene, not always children of the window's objects.
int countItems(QQuickItem* item, const QRegularExpression& name)
{
    if (!item)
        return 0;
    int count = name.match(item->objectName()).hasMatch() ? 1 : 0;
    for (QQuickItem* child : item->childItems())
        count += countItems(child, name);
    return count;
}

class Probe : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && !m_hooked) {
            if (auto* window = qobject_cast<QQuickWindow*>(watched)) {
                m_hooked = true;
                connect(window, &QQuickWindow::frameSwapped, this, [this, window] {
                    if (m_done)
                        return;
                    m_done = true;
                    QTimer::singleShot(0, this, [window] {
                        inspect(window);
                        QCoreApplication::quit();
                    });
                });
            }
        }
        return false;
    }

private:
    static void inspect(QQuickWindow* window)
    {
        report(QStringLiteral("frame"), window->objectName());
        report(QStringLiteral("title"), window->title());
        QObject* heading = window->findChild<QObject*>(QStringLiteral("landingHeading"));
        report(QStringLiteral("heading"), heading ? heading->property("text").toString() : QStringLiteral("none"));
        report(QStringLiteral("channels"), QString::number(countItems(window->contentItem(), QRegularExpression(QStringLiteral("^channelCard\\d+$")))));
        const QString folder = QCoreApplication::applicationDirPath();
        report(QStringLiteral("folder"), folder);
        for (const char* manual : {"Manual.pdf", "Handbuch.pdf"})
            report(QStringLiteral("manual"), QString::fromLatin1(manual) + QLatin1Char(' ')
                                                 + fileMagic(folder + QLatin1Char('/') + QLatin1String(manual)));
        reportLoadedPlugins();
    }

    bool m_hooked = false;
    bool m_done = false;
};

void installProbe()
{
    qApp->installEventFilter(new Probe(qApp));
    QTimer::singleShot(60000, qApp, [] {
        report(QStringLiteral("timeout"), QStringLiteral("no frame within 60 s"));
        QCoreApplication::exit(3);
    });
}
Q_COREAPP_STARTUP_FUNCTION(installProbe)

}
