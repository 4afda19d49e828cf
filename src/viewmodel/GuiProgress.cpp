#include "viewmodel/GuiProgress.h"

#include <QQmlEngine>

#include <cmath>

GuiProgress::GuiProgress(QObject* parent)
    : QObject(parent)
{
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
}

// Like TAVELO_LOCKED_SETTER, and notes the change for updated().
#define PROGRESS_SETTER(Setter, Type, member, signal) \
    void GuiProgress::Setter(Type value)            \
    {                                               \
        if (member.set(value)) {                    \
            m_changed = true;                       \
            emit signal();                          \
        }                                           \
    }

PROGRESS_SETTER(setActive, bool, m_active, activeChanged)
PROGRESS_SETTER(setPhase, const QString&, m_phase, phaseChanged)
PROGRESS_SETTER(setSubject, const QString&, m_subject, subjectChanged)
PROGRESS_SETTER(setDone, int, m_done, doneChanged)
PROGRESS_SETTER(setTotal, int, m_total, totalChanged)
PROGRESS_SETTER(setPage, int, m_page, pageChanged)
PROGRESS_SETTER(setPages, int, m_pages, pagesChanged)
PROGRESS_SETTER(setFound, int, m_found, foundChanged)
PROGRESS_SETTER(setFraction, double, m_fraction, fractionChanged)
PROGRESS_SETTER(setRemainingSeconds, int, m_remainingSeconds, remainingSecondsChanged)

QString GuiProgress::phaseName(BusProgress::Phase phase)
{
    switch (phase) {
    case BusProgress::Phase::Searching:
        return QStringLiteral("search");
    case BusProgress::Phase::ReadingGateway:
        return QStringLiteral("gateway");
    case BusProgress::Phase::ReadingRadioScanList:
        return QStringLiteral("radioScanList");
    case BusProgress::Phase::ReadingWhitelist:
        return QStringLiteral("whitelist");
    case BusProgress::Phase::Idle:
        break;
    }
    return QString();
}

QString GuiProgress::searchSubject(const std::string& mask)
{
    // The identification number comes first, most significant digit first; the search fixes
    // its digits from the left, so the fixed ones are a prefix.
    QString digits;
    for (size_t i = 0; i < mask.size() && i < 8; ++i) {
        const char c = mask[i];
        if (c == 'F' || c == 'f')
            break;
        digits.append(QLatin1Char(c));
    }
    return digits;
}

void GuiProgress::show(const BusProgress& progress)
{
    m_changed = false;
    setPhase(phaseName(progress.phase));
    setSubject(progress.phase == BusProgress::Phase::Searching ? searchSubject(progress.subject)
                                                               : QString::fromStdString(progress.subject));
    setDone(progress.done);
    setTotal(progress.total);
    setPage(progress.page);
    setPages(progress.pages);
    setFound(progress.found);
    setFraction(progress.fraction);
    setRemainingSeconds(progress.remainingSeconds < 0 ? -1 : int(std::lround(progress.remainingSeconds)));
    // The end of an operation hides the bar but keeps its final figures.
    setActive(progress.phase != BusProgress::Phase::Idle);
    if (m_changed)
        emit updated();
}

void GuiProgress::hide()
{
    m_changed = false;
    setActive(false);
    setPhase(QString());
    if (m_changed)
        emit updated();
}
