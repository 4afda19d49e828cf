#pragma once

#include "mbus/BusProgress.h"
#include "viewmodel/LockedValue.h"

#include <QObject>
#include <QString>

// What the bus is doing during a long operation, for the configuration page's progress bar:
// a gateway search or reads of gateway states and lists. active is false while nothing is
// tracked (the bar is hidden then; the figures of the last operation stay readable).
//
// Thread contract: lives on the GUI thread and is changed there only (show(), clear()); the
// engine's reports reach it as posted snapshots. Every property emits only on a real change.
class GuiProgress : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    // "search", "gateway", "radioScanList", "whitelist"; "" when idle.
    Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
    // The mask probed (identification digits so far, wildcards left out) or the gateway's id.
    Q_PROPERTY(QString subject READ subject NOTIFY subjectChanged)
    Q_PROPERTY(int done READ done NOTIFY doneChanged)
    Q_PROPERTY(int total READ total NOTIFY totalChanged)
    Q_PROPERTY(int page READ page NOTIFY pageChanged)
    Q_PROPERTY(int pages READ pages NOTIFY pagesChanged)
    Q_PROPERTY(int found READ found NOTIFY foundChanged)
    Q_PROPERTY(double fraction READ fraction NOTIFY fractionChanged)
    // Whole seconds left, -1 while unknown.
    Q_PROPERTY(int remainingSeconds READ remainingSeconds NOTIFY remainingSecondsChanged)

public:
    explicit GuiProgress(QObject* parent = nullptr);

    bool active() const { return m_active.get(); }
    QString phase() const { return m_phase.get(); }
    QString subject() const { return m_subject.get(); }
    int done() const { return m_done.get(); }
    int total() const { return m_total.get(); }
    int page() const { return m_page.get(); }
    int pages() const { return m_pages.get(); }
    int found() const { return m_found.get(); }
    double fraction() const { return m_fraction.get(); }
    int remainingSeconds() const { return m_remainingSeconds.get(); }

    // Takes over a report; a report of the Idle phase (an operation's end) hides the bar and
    // keeps the final figures.
    void show(const BusProgress& progress);
    // The bus went idle: whatever was tracked is over.
    void hide();

    static QString phaseName(BusProgress::Phase phase);
    // "31400FFF5845FF36" → "31400": what the search has narrowed the identification number to.
    static QString searchSubject(const std::string& mask);

signals:
    void activeChanged();
    void phaseChanged();
    void subjectChanged();
    void doneChanged();
    void totalChanged();
    void pageChanged();
    void pagesChanged();
    void foundChanged();
    void fractionChanged();
    void remainingSecondsChanged();
    // After show() or hide() changed anything: all properties are consistent again.
    void updated();

private:
    void setActive(bool value);
    void setPhase(const QString& value);
    void setSubject(const QString& value);
    void setDone(int value);
    void setTotal(int value);
    void setPage(int value);
    void setPages(int value);
    void setFound(int value);
    void setFraction(double value);
    void setRemainingSeconds(int value);

    bool m_changed = false; // during show()/hide()
    LockedValue<bool> m_active{false};
    LockedValue<QString> m_phase;
    LockedValue<QString> m_subject;
    LockedValue<int> m_done{0};
    LockedValue<int> m_total{0};
    LockedValue<int> m_page{0};
    LockedValue<int> m_pages{0};
    LockedValue<int> m_found{0};
    LockedValue<double> m_fraction{0};
    LockedValue<int> m_remainingSeconds{-1};
};
