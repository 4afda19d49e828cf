#include "project/ChangeTracker.h"

ChangeTracker::ChangeTracker(std::function<QByteArray()> fingerprint, QObject* parent)
    : QObject(parent)
    , m_fingerprint(std::move(fingerprint))
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(kQuietMs);
    connect(&m_quiet, &QTimer::timeout, this, &ChangeTracker::check);
}

bool ChangeTracker::check()
{
    m_quiet.stop();
    setModified(m_fingerprint() != m_baseline);
    return m_modified;
}

void ChangeTracker::setBaseline()
{
    setBaseline(m_fingerprint());
}

void ChangeTracker::setBaseline(const QByteArray& fingerprint)
{
    // A comparison still pending would only find the state just taken.
    m_quiet.stop();
    m_baseline = fingerprint;
    setModified(false);
}

void ChangeTracker::noteChange()
{
    if (m_modified)
        return;
    // Restarted by every note: a burst of changes costs one comparison at its end.
    m_quiet.start();
}

void ChangeTracker::setModified(bool value)
{
    if (m_modified == value)
        return;
    m_modified = value;
    emit modifiedChanged();
}
