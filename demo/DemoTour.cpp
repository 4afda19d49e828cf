// A guided round through the demo, for screenshots: preloaded into the TaveloConf that
// scripts/run-demo.sh starts, it goes the way a newcomer does (open the channel, connect in
// manual mode, find gateways, look at the log, import the demo keys, whitelist an encrypted meter, look at the
// coverage and key check and export the commissioning report, auto-configure, export CSV), saves a picture of the window after each step into TAVELO_TOUR_DIR and reports
// each step as a "tour: " line. It ends TaveloConf when done.
//
// It imports keys, writes to the gateways and exports files, so it acts only on the demo: the
// settings and the open project must lie in the folder run-demo.sh names in
// TAVELO_DEMO_DOCUMENTS. Anywhere else it says so and leaves TaveloConf to the user.
//
//   export TAVELO_TOUR_DIR=shots LD_PRELOAD=$PWD/build/demo/libtaveloconf-demo-tour.so
//   xvfb-run -a -s "-screen 0 1600x1000x24" scripts/run-demo.sh build
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

void report(const QString& text)
{
    std::printf("tour: %s\n", qUtf8Printable(text));
    std::fflush(stdout);
}

QQuickItem* findItem(QQuickItem* item, const QString& name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

class Tour : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && !m_window) {
            if (auto* window = qobject_cast<QQuickWindow*>(watched)) {
                m_window = window;
                QTimer::singleShot(1500, this, [this] { run(); });
            }
        }
        return false;
    }

private:
    QQuickWindow* m_window = nullptr;
    QString m_dir = qEnvironmentVariable("TAVELO_TOUR_DIR", QStringLiteral("."));
    int m_shot = 0;

    QQuickItem* item(const QString& name) const
    {
        QQuickItem* found = m_window->findChild<QQuickItem*>(name);
        return found ? found : findItem(m_window->contentItem(), name);
    }

    QVariant eval(const QString& js, QObject* scope = nullptr) const
    {
        if (!scope)
            scope = m_window;
        QQmlExpression expression(qmlContext(scope), scope, js);
        const QVariant value = expression.evaluate();
        if (expression.hasError())
            report(QStringLiteral("error in %1: %2").arg(js, expression.error().toString()));
        return value;
    }

    static void settle(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // The tour runs inside an event handler, where a details view replaced by the next
            // one would otherwise stay on screen until the tour ends.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    bool waitFor(const QString& condition, int timeoutMs, QObject* scope = nullptr) const
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            if (eval(condition, scope).toBool())
                return true;
            settle(100);
        }
        report(QStringLiteral("timed out waiting for ") + condition);
        return false;
    }

    // The bus has been idle for a while: a scan or a refresh has ended.
    void waitQuiet(int timeoutMs) const
    {
        QElapsedTimer clock;
        clock.start();
        qint64 idleSince = -1;
        while (clock.elapsed() < timeoutMs) {
            if (!eval(QStringLiteral("window.mbus && window.mbus.idle")).toBool())
                idleSince = -1;
            else if (idleSince < 0)
                idleSince = clock.elapsed();
            else if (clock.elapsed() - idleSince > 2000)
                return;
            settle(100);
        }
        report(QStringLiteral("the bus did not become idle"));
    }

    void click(const QString& name)
    {
        QQuickItem* target = item(name);
        if (!target) {
            report(QStringLiteral("no item ") + name);
            return;
        }
        QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier,
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
        settle(600);
    }

    void shot(const QString& name)
    {
        settle(500);
        const QString file = QStringLiteral("%1/%2-%3.png").arg(m_dir).arg(++m_shot, 2, 10, QLatin1Char('0')).arg(name);
        QDir().mkpath(m_dir);
        report(QStringLiteral("picture %1 %2").arg(file, m_window->grabWindow().save(file) ? QStringLiteral("saved") : QStringLiteral("failed")));
    }

    // Whether the settings and the open project belong to the demo's own Documents folder.
    bool onDemoFolder(const QString& documents) const
    {
        const QString demo = QFileInfo(qEnvironmentVariable("TAVELO_DEMO_DOCUMENTS")).canonicalFilePath();
        const QString project = QFileInfo(eval(QStringLiteral("setup.saveLocation")).toString()).canonicalFilePath();
        return !demo.isEmpty() && QFileInfo(documents).canonicalFilePath() == demo
            && project.startsWith(demo + QLatin1Char('/'));
    }

    // A meter whitelisted in the scenario, test-read: its data records in the status tab, in
    // both languages and every theme; the language and theme chosen before are restored.
    void showReadout()
    {
        // A heat meter if one is readable: it has the most to show.
        const QString meter = eval(QStringLiteral(
            "(function() { for (var pass = 0; pass < 2; ++pass) { for (var g = 0; g < tree.model.rowCount(); ++g) {"
            "  var gi = tree.model.index(g, 0);"
            "  for (var m = 0; m < tree.model.rowCount(gi); ++m) { var mi = tree.model.index(m, 0, gi);"
            "    var meter = Tools.getBindingData(tree.model, mi);"
            "    if (meter && !meter.encrypted && meter.whiteListSlot >= 8 && (pass === 1 || meter.medium === 'Heat meter')) {"
            "      tree.selection.setCurrentIndex(mi, 3); return meter.id } } } }"
            "  return '' })()"), item(QStringLiteral("deviceTree"))).toString();
        settle(500);
        eval(QStringLiteral("activeDetailsTab = 2"));
        settle(300);
        click(QStringLiteral("commandTestMeterButton"));
        waitQuiet(30000);
        eval(QStringLiteral("activeDetailsTab = 1"));
        report(QStringLiteral("read %1: %2 records").arg(meter).arg(eval(QStringLiteral("pages.currentItem.shownDevice ? pages.currentItem.shownDevice.records.length : -1")).toInt()));
        shotInEveryLook(QStringLiteral("meter-readout"));
        eval(QStringLiteral("activeDetailsTab = 0"));
    }

    // Pictures in both languages and every theme; the language and theme chosen before are
    // restored.
    void shotInEveryLook(const QString& name)
    {
        const QVariant language = eval(QStringLiteral("settings.language"));
        const QVariant theme = eval(QStringLiteral("settings.theme"));
        for (const QString& code : {QStringLiteral("en"), QStringLiteral("de")}) {
            for (int t = 0; t < 3; ++t) {
                eval(QStringLiteral("settings.language = '%1'; settings.theme = %2").arg(code).arg(t));
                shot(QStringLiteral("%1-%2-%3").arg(name, code).arg(t));
            }
        }
        eval(QStringLiteral("settings.language = '%1'; settings.theme = %2").arg(language.toString()).arg(theme.toInt()));
    }

    // The log panel once the search and list reads are over: the newest line in view.
    void showLog()
    {
        eval(QStringLiteral("logPanel.visible = true"));
        shotInEveryLook(QStringLiteral("log-after-search"));
        eval(QStringLiteral("logPanel.visible = false"));
    }

    // The channel's coverage matrix and key check after every whitelisted meter was test-read,
    // and its commissioning report, in both languages; the language chosen before is restored.
    void showCommissioning(const QString& documents)
    {
        eval(QStringLiteral("mbus.testMeterConnections()"));
        waitQuiet(120000);
        const QVariant language = eval(QStringLiteral("settings.language"));
        click(QStringLiteral("commissioningButton"));
        settle(500);
        for (const QString& code : {QStringLiteral("en"), QStringLiteral("de")}) {
            eval(QStringLiteral("settings.language = '%1'").arg(code));
            click(QStringLiteral("coverageTab"));
            shot(QStringLiteral("coverage-%1").arg(code));
            click(QStringLiteral("keyCheckTab"));
            shot(QStringLiteral("key-check-%1").arg(code));
            const QString file = QStringLiteral("%1/demo-report-%2.pdf").arg(documents, code);
            eval(QStringLiteral("exportReport('%1')").arg(file));
            report(QStringLiteral("report %1 %2").arg(file, QFileInfo::exists(file) ? QStringLiteral("written") : QStringLiteral("missing")));
            shot(QStringLiteral("report-written-%1").arg(code));
            eval(QStringLiteral("fileReportDialog.close()"));
        }
        click(QStringLiteral("commissioningCloseButton"));
        eval(QStringLiteral("settings.language = '%1'").arg(language.toString()));
    }

    void run()
    {
        const QString documents = eval(QStringLiteral("BackendService.getSettingsFilePath()")).toString().section(QLatin1Char('/'), 0, -3);
        if (!onDemoFolder(documents)) {
            report(QStringLiteral("not the demo's folder (settings in %1): nothing done").arg(documents));
            return;
        }
        report(QStringLiteral("channels %1").arg(eval(QStringLiteral("setup.projectsCount()")).toInt()));
        shot(QStringLiteral("landing"));

        // The demo channel's port is no port the system lists: the page opens on it, typed.
        click(QStringLiteral("channelOpenButton"));
        report(QStringLiteral("port %1").arg(eval(QStringLiteral("pages.currentItem.device")).toString()));
        shot(QStringLiteral("serial-port"));
        click(QStringLiteral("nextButton"));
        waitFor(QStringLiteral("pages.currentItem.pageName === 'configuration'"), 5000);

        click(QStringLiteral("rescanButton"));
        waitQuiet(300000); // a secondary search at 2400 baud takes minutes
        eval(QStringLiteral("tree.expandAll ? tree.expandAll() : undefined"), item(QStringLiteral("deviceTree")));
        report(QStringLiteral("gateways %1, meters %2").arg(eval(QStringLiteral("activeProject.countGateways()")).toInt())
                   .arg(eval(QStringLiteral("activeProject.countMeters()")).toInt()));
        shot(QStringLiteral("found-gateways"));
        showLog();
        showReadout();

        eval(QStringLiteral("importKeys('%1/demo-keys.csv')").arg(documents));
        settle(500);
        shot(QStringLiteral("keys-imported"));
        eval(QStringLiteral("fileReportDialog.close()"));
        // An encrypted meter that no gateway lists yet, from the first gateway that hears one.
        const QString meter = eval(QStringLiteral(
            "(function() { for (var g = 0; g < tree.model.rowCount(); ++g) { var gi = tree.model.index(g, 0);"
            "  for (var m = 0; m < tree.model.rowCount(gi); ++m) { var mi = tree.model.index(m, 0, gi);"
            "    var meter = Tools.getBindingData(tree.model, mi);"
            "    if (meter && meter.encrypted && meter.whiteListSlot < 8) { tree.selection.setCurrentIndex(mi, 3); return meter.id } } }"
            "  return '' })()"), item(QStringLiteral("deviceTree"))).toString();
        report(QStringLiteral("meter ") + meter);
        settle(500);
        click(QStringLiteral("detailsWhitelistBox"));
        click(QStringLiteral("detailsApplyButton"));
        waitQuiet(60000);
        report(QStringLiteral("whitelisted %1 in slot %2").arg(meter).arg(eval(QStringLiteral("pages.currentItem.shownDevice ? pages.currentItem.shownDevice.whiteListSlot : -1")).toInt()));
        shot(QStringLiteral("whitelisted-meter"));
        eval(QStringLiteral("activeDetailsTab = 1"));
        shot(QStringLiteral("whitelisted-meter-status"));
        showCommissioning(documents);

        click(QStringLiteral("autoConfigureButton"));
        shot(QStringLiteral("auto-configuration"));
        click(QStringLiteral("optionAcceptButton"));
        waitFor(QStringLiteral("resultDialog.visible"), 180000);
        report(QStringLiteral("result ") + eval(QStringLiteral("resultDialog.description")).toString().replace(QLatin1Char('\n'), QStringLiteral(" | ")));
        shot(QStringLiteral("auto-configuration-result"));
        eval(QStringLiteral("resultDialog.close()"));

        const QString csv = documents + QStringLiteral("/demo-export.csv");
        eval(QStringLiteral("exportCsv('%1')").arg(csv));
        settle(500);
        QFile exported(csv);
        report(QStringLiteral("csv %1 lines").arg(exported.open(QIODevice::ReadOnly) ? exported.readAll().count('\n') : -1));
        shot(QStringLiteral("exported"));
        QCoreApplication::quit();
    }
};

void installTour()
{
    qApp->installEventFilter(new Tour(qApp));
}
Q_COREAPP_STARTUP_FUNCTION(installTour)

}
