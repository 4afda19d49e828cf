#pragma once

#include <QPointF>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <random>

class QQuickItem;
class QQuickWindow;

// A seeded random user: it looks at what the window shows and picks something a user could do
// there (a click on an enabled button, menu item or tree row, text typed into a field, a key,
// a file chosen in a file dialog, a pause), and now and then spoils the line (failure modes
// switched on and off, the converter unplugged). Every action is one line of text that
// `perform` carries out again, so a run can be replayed from its action list:
//
//   click X Y | rclick X Y | dclick X Y        mouse at window coordinates
//   type X Y "TEXT"                            click there, select all, type (JSON string)
//   key NAME                                   Escape Return Tab Up Down Space Backspace Ctrl+A
//   wait MS                                    let the bus and the window work
//   fail SPEC                                  the line's failure mode (simulator text, or none)
//   unplug | plug                              the converter leaves and comes back
//   choose "PATH" | dismiss                    the open file dialog answered (a bare name:
//                                              one of the run's own files)
//
// Text after " # " describes the target and is ignored when performing.
class Monkey
{
public:
    struct Line
    {
        // Switches the line's failure mode ("none" clears it); false for a text it refuses.
        std::function<bool(const QString& spec)> fail;
        std::function<void(bool plugged)> plug;
        QString port;            // the path a user types to reach the simulated line
        QStringList keys;        // 32-digit keys of the building's meters
        QStringList meterIds;    // identification numbers of its meters and gateways
    };

    Monkey(quint64 seed, const Line& line, const QString& filesFolder);

    // The next action for what the window shows now.
    QString next(QQuickWindow* window);
    // Carries out one action line; false (with a reason) for a line it cannot read.
    bool perform(QQuickWindow* window, const QString& action, QString* error = nullptr);

private:
    struct Candidate
    {
        QQuickItem* item = nullptr;
        int popupDepth = -1;  // which open popup holds it (-1: none)
    };

    QString nextForFileDialog(const QString& dialog);
    QString nextForItem(const Candidate& candidate);
    QString textFor(const QString& objectName);
    // How often a user goes for the item, against 1 for most.
    static double weight(QQuickItem* item);
    QString randomPath(const QString& dialog);
    std::vector<Candidate> candidates(QQuickWindow* window, int* topPopup) const;

    int below(int n) { return n <= 0 ? 0 : int(m_random() % quint64(n)); }
    double chance() { return std::uniform_real_distribution<double>(0.0, 1.0)(m_random); }
    template <typename T> const T& pick(const QList<T>& list) { return list.at(below(list.size())); }

    std::mt19937_64 m_random;
    Line m_line;
    QString m_files;
    bool m_plugged = true;
    // Follow-ups of the last action (a key after typing).
    std::deque<QString> m_pending;
};
