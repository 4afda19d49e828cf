#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>

// Whether something differs from the state last saved or opened. The state is compared by a
// fingerprint (a hash of its whole file form), so a change undone is no change. Comparing costs
// a serialization (about 75 ms for 6000 meters): noteChange() only schedules one, once things
// have been quiet for a moment, and none at all once a change has been found; check() compares
// at once where the answer matters (before work could be lost), and so also finds a change
// that was undone.
class ChangeTracker : public QObject
{
    Q_OBJECT

public:
    explicit ChangeTracker(std::function<QByteArray()> fingerprint, QObject* parent = nullptr);

    bool modified() const { return m_modified; }
    // Compares now; true when the state differs from the baseline.
    bool check();
    // The state now is the one saved or opened.
    void setBaseline();
    // The state saved was the one with this fingerprint (taken while saving).
    void setBaseline(const QByteArray& fingerprint);

    // How long things must stay quiet before a scheduled comparison runs.
    static constexpr int kQuietMs = 1000;

public slots:
    // Something may have changed: compare once things are quiet, unless a change is known.
    void noteChange();

signals:
    void modifiedChanged();

private:
    void setModified(bool value);

    std::function<QByteArray()> m_fingerprint;
    QByteArray m_baseline;
    bool m_modified = false;
    QTimer m_quiet;
};
