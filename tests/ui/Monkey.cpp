/*
 * Drives a Qt Quick window with random user actions. next() looks at what the window shows and
 * returns one action as a line of text; perform() parses such a line and carries it out, so a
 * stored line can be replayed without any random choice. The two share state: next() may queue a
 * follow-up key in m_pending, and perform() sets m_plugged, which next() reads to choose between
 * plug and unplug. A line should therefore be performed before another is requested. Text after "
 * # " tells a reader what was hit and is cut off before parsing.
 */
#include "Monkey.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace {
// Failure settings handed to the simulator as they stand. "none" is listed twice, so it holds two
// of the twelve entries and the line gets back to normal more often.
const QStringList kFailures = {
    QStringLiteral("none"),
    QStringLiteral("none"),
    QStringLiteral("noanswer,p=0.3"),
    QStringLiteral("noanswer"),
    QStringLiteral("garbled,p=0.3"),
    QStringLiteral("late,p=0.5"),
    QStringLiteral("dropack,p=0.5"),
    QStringLiteral("nth,n=2"),
    QStringLiteral("noise"),
    QStringLiteral("echo"),
    QStringLiteral("noanswer,device=31400102"),
    QStringLiteral("dead,device=31400103"),
};

// Each name here must be known to sendKey(), otherwise perform() rejects the line.
const QStringList kKeys = {QStringLiteral("Escape"), QStringLiteral("Return"), QStringLiteral("Tab"),
                           QStringLiteral("Up"),     QStringLiteral("Down"),   QStringLiteral("Space"),
                           QStringLiteral("Backspace"), QStringLiteral("Ctrl+A")};

// Compares class names up the whole chain, which needs no private Qt headers. The walk matters
// because a type defined in QML has a generated class name of its own, and the Qt Quick class is
// found further up.
bool inherits(const QObject* object, const char* className)
{
    for (const QMetaObject* meta = object->metaObject(); meta; meta = meta->superClass()) {
        if (qstrcmp(meta->className(), className) == 0)
            return true;
    }
    return false;
}

// The open file dialog of the window, if any: the platform's dialogs are objects, not items.
QObject* openFileDialog(QQuickWindow* window)
{
    for (QObject* object : window->findChildren<QObject*>()) {
        // Dialog objects exist while closed too, so the visible property decides. The first
        // visible one wins.
        if (inherits(object, "QQuickPlatformFileDialog") && object->property("visible").toBool())
            return object;
    }
    return nullptr;
}

QString dialogName(QObject* dialog)
{
    return dialog->objectName().isEmpty() ? QStringLiteral("file dialog") : dialog->objectName();
}

// What a user would call the item: its name, or its text, or its type, with the nearest
// named item above it.
QString describe(QQuickItem* item)
{
    QString what = item->objectName();
    const QVariant text = item->property("text");
    // simplified() turns line breaks into spaces, which keeps the action on a single line. A
    // button named nextButton with the text Next on an item named page gives: nextButton "Next" in
    // page.
    if (text.canConvert<QString>() && !text.toString().isEmpty())
        what += (what.isEmpty() ? QString() : QStringLiteral(" ")) + QLatin1Char('"') + text.toString().left(40).simplified()
                + QLatin1Char('"');
    // QML types carry a generated suffix, so Button_QMLTYPE_12 becomes Button. A name without an
    // underscore stays whole.
    if (what.isEmpty())
        what = QString::fromLatin1(item->metaObject()->className()).section(QLatin1Char('_'), 0, 0);
    for (QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (!up->objectName().isEmpty())
            return what + QStringLiteral(" in ") + up->objectName();
    }
    return what;
}

// Writes the text as a JSON string, so that quotes and line breaks are escaped and the action
// stays on one line. QJsonDocument takes an array or an object at the top, hence the one-element
// array whose brackets are then stripped.
QString quoted(const QString& text)
{
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

// Reverse of quoted(): puts the brackets back and parses. Anything but exactly one string is
// refused, so empty input fails as well, and out is left untouched then.
bool unquote(const QString& text, QString* out)
{
    const QJsonDocument document = QJsonDocument::fromJson("[" + text.toUtf8() + "]");
    if (!document.isArray() || document.array().size() != 1 || !document.array().at(0).isString())
        return false;
    *out = document.array().at(0).toString();
    return true;
}

// Whether the point is inside every clipping item above the item (rows scrolled out of a list).
bool unclipped(QQuickItem* item, const QPointF& scenePoint)
{
    // Starts at the parent, since an item's own clipping does not hide the item itself. contains()
    // expects local coordinates, so the point is mapped into each ancestor.
    for (QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (up->clip() && !up->contains(up->mapFromScene(scenePoint)))
            return false;
    }
    return true;
}

void sendText(QQuickWindow* window, const QString& text)
{
    // One event per character (a surrogate pair is one character), as a keyboard sends it.
    for (uint codePoint : text.toUcs4()) {
        const QString character = QString::fromUcs4(&codePoint, 1);
        // Qt's key codes for ASCII letters and digits equal the upper-case character, so 'a' gives
        // Key_A. Other characters go out as Key_unknown, and the event's text carries what is to
        // be inserted.
        const Qt::Key key = codePoint < 128 && QChar(codePoint).isLetterOrNumber()
                                ? Qt::Key(QChar(codePoint).toUpper().unicode())
                                : Qt::Key_unknown;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, character);
        QCoreApplication::sendEvent(window, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, character);
        QCoreApplication::sendEvent(window, &release);
    }
}

bool sendKey(QQuickWindow* window, const QString& name)
{
    static const QHash<QString, Qt::Key> keys = {
        {QStringLiteral("Escape"), Qt::Key_Escape}, {QStringLiteral("Return"), Qt::Key_Return},
        {QStringLiteral("Tab"), Qt::Key_Tab},       {QStringLiteral("Up"), Qt::Key_Up},
        {QStringLiteral("Down"), Qt::Key_Down},     {QStringLiteral("Space"), Qt::Key_Space},
        {QStringLiteral("Backspace"), Qt::Key_Backspace}};
    // Handled apart from the table because it is the one name that needs a modifier.
    if (name == QLatin1String("Ctrl+A")) {
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        return true;
    }
    if (!keys.contains(name))
        return false;
    QTest::keyClick(window, keys.value(name));
    return true;
}
}

// The same seed repeats a run only as far as the window shows the same items at the same moments,
// because next() chooses among what it finds there.
Monkey::Monkey(quint64 seed, const Line& line, const QString& filesFolder)
    : m_random(seed)
    , m_line(line)
    , m_files(filesFolder)
{
}

// Collects the items a click could reach, walking the visible tree depth first. Each visible popup
// gets the next number and passes it down to its contents; items outside popups have -1. With two
// popups open their items carry 0 and 1 and topPopup is 1; with none it is -1. The popup visited
// last counts as the top one.
std::vector<Monkey::Candidate> Monkey::candidates(QQuickWindow* window, int* topPopup) const
{
    std::vector<Candidate> found;
    int popups = 0;
    const QRectF screen(0, 0, window->width(), window->height());
    std::function<void(QQuickItem*, int)> walk = [&](QQuickItem* item, int popupDepth) {
        // Returning here drops the whole subtree. Opacity has to be tested at each level because,
        // unlike isVisible(), it does not reflect the ancestors.
        if (!item->isVisible() || item->opacity() == 0.0)
            return;
        if (inherits(item, "QQuickPopupItem"))
            popupDepth = popups++;
        const bool target = inherits(item, "QQuickAbstractButton") || inherits(item, "QQuickComboBox")
                            || inherits(item, "QQuickTextInput") || inherits(item, "QQuickTextEdit")
                            || inherits(item, "QQuickMouseArea") || item->objectName() == QLatin1String("deviceTree");
        // The centre is what gets clicked for most items, so it must lie within the window and
        // must not be clipped away.
        if (target && item->isEnabled() && item->width() > 1 && item->height() > 1) {
            const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
            if (screen.contains(centre) && unclipped(item, centre))
                found.push_back({item, popupDepth});
        }
        // Children of a target are visited as well, so the text input inside an editable combo box
        // is a candidate of its own.
        for (QQuickItem* child : item->childItems())
            walk(child, popupDepth);
    };
    walk(window->contentItem(), -1);
    *topPopup = popups - 1;
    return found;
}

QString Monkey::next(QQuickWindow* window)
{
    // A queued key belongs to the field typed into just before, so it goes out ahead of any new
    // choice.
    if (!m_pending.empty()) {
        const QString action = m_pending.front();
        m_pending.pop_front();
        return action;
    }
    // While a file dialog is open the window's items are left alone and the dialog is answered.
    if (QObject* dialog = openFileDialog(window))
        return nextForFileDialog(dialogName(dialog));

    // One draw is split into bands: up to 0.04 a failure, up to 0.05 the plug, up to 0.10 a wait,
    // up to 0.15 a key. The rest goes to an item of the window.
    const double roll = chance();
    if (roll < 0.04)
        return QStringLiteral("fail ") + pick(kFailures);
    if (roll < 0.05)
        return m_plugged ? QStringLiteral("unplug") : QStringLiteral("plug");
    if (roll < 0.10)
        return QStringLiteral("wait %1").arg(100 + below(1900));
    if (roll < 0.15)
        return QStringLiteral("key ") + pick(kKeys);

    int topPopup = -1;
    std::vector<Candidate> found = candidates(window, &topPopup);
    // Abort at random moments of a bus action.
    for (const Candidate& candidate : found) {
        // A separate draw before the popup filter and the weights, so the button's chance does not
        // shrink when many other items are on show.
        if (candidate.item->objectName() == QLatin1String("abortButton") && chance() < 0.2)
            return nextForItem(candidate);
    }
    // An open popup takes most of the clicks; the rest land anywhere and close it or are
    // refused, as a user's stray clicks are.
    if (topPopup >= 0 && chance() < 0.9) {
        std::vector<Candidate> inPopup;
        for (const Candidate& candidate : found) {
            if (candidate.popupDepth == topPopup)
                inPopup.push_back(candidate);
        }
        // A popup without usable items leaves the full list in place, so there is still something
        // to click.
        if (!inPopup.empty())
            found.swap(inPopup);
    }
    // Plain mouse areas (row backgrounds, the window's own) are hit now and then only.
    std::vector<Candidate> controls;
    for (const Candidate& candidate : found) {
        if (!inherits(candidate.item, "QQuickMouseArea"))
            controls.push_back(candidate);
    }
    // Otherwise the full list stays, and mouse areas compete with the controls by weight.
    if (!controls.empty() && chance() < 0.9)
        found.swap(controls);
    if (found.empty())
        return QStringLiteral("wait 200");
    // Weighted choice: a point on the total length is drawn and the weights are subtracted until
    // it is used up. With weights 4, 1 and 6 and a draw of 0.4, left starts at 4.4, falls to 0.4,
    // then to -0.6, so the second item is taken.
    std::vector<double> weights;
    double total = 0;
    for (const Candidate& candidate : found) {
        weights.push_back(weight(candidate.item));
        total += weights.back();
    }
    double left = chance() * total;
    for (std::size_t i = 0; i < found.size(); ++i) {
        left -= weights[i];
        if (left <= 0)
            return nextForItem(found[i]);
    }
    // Reached when rounding leaves a tiny rest above zero. The list is not empty here, so back()
    // is valid.
    return nextForItem(found.back());
}

// Weights count relative to the other candidates: with both on show, deviceTree at 6 is 120 times
// as likely as exitButton at 0.05.
double Monkey::weight(QQuickItem* item)
{
    // Most time goes to the channel's bus and its devices; leaving the program ends the
    // session's state, so it comes seldom.
    static const QHash<QString, double> named = {
        {QStringLiteral("exitButton"), 0.05},      {QStringLiteral("exitItem"), 0.05},
        {QStringLiteral("newProjectItem"), 0.2},   {QStringLiteral("channelOpenButton"), 4},
        {QStringLiteral("nextButton"), 2},         {QStringLiteral("deviceTree"), 6},
        {QStringLiteral("backButton"), 0.3},
    };
    // The item's own name goes before its place in the window, so newProjectItem keeps 0.2 even
    // below the menu bar.
    if (named.contains(item->objectName()))
        return named.value(item->objectName());
    for (QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (up->objectName() == QLatin1String("menuBar"))
            return 0.3;
        if (up->objectName() == QLatin1String("configurationPage"))
            return 2;
    }
    return 1;
}

QString Monkey::nextForItem(const Candidate& candidate)
{
    QQuickItem* item = candidate.item;
    QPointF point(item->width() / 2, item->height() / 2);
    const bool tree = item->objectName() == QLatin1String("deviceTree");
    // In a tree 400 wide, x is 20 plus a draw below 360, which keeps clear of the edges.
    if (tree)  // a row, or the empty space below the rows
        point = QPointF(20 + below(int(item->width()) - 40), 30 + below(int(item->height()) - 40));
    // Rounded to whole pixels because perform() reads the coordinates with toInt(), which refuses
    // fractions.
    const QPoint at = item->mapToScene(point).toPoint();
    const QString where = QStringLiteral("%1 %2").arg(at.x()).arg(at.y());
    const QString comment = QStringLiteral(" # ") + describe(item);

    const bool editable = (inherits(item, "QQuickTextInput") || inherits(item, "QQuickTextEdit"))
                          && !item->property("readOnly").toBool();
    if (editable && chance() < 0.8) {
        // Return in 0.4 of the cases, Tab and Escape in 0.1 each. In the rest nothing is queued,
        // so the entry is left without a closing key.
        const double after = chance();
        if (after < 0.4)
            m_pending.push_back(QStringLiteral("key Return"));
        else if (after < 0.5)
            m_pending.push_back(QStringLiteral("key Tab"));
        else if (after < 0.6)
            m_pending.push_back(QStringLiteral("key Escape"));
        // Joined with + rather than arg(), so a %1 inside the text stays as it is.
        return QStringLiteral("type ") + where + QLatin1Char(' ') + quoted(textFor(item->objectName())) + comment;
    }
    // The tree gets more right and double clicks: bands of 0.3 and 0.15 against 0.05 and 0.05 for
    // other items.
    const double roll = chance();
    if (roll < (tree ? 0.3 : 0.05))
        return QStringLiteral("rclick ") + where + comment;
    if (roll < (tree ? 0.45 : 0.1))
        return QStringLiteral("dclick ") + where + comment;
    return QStringLiteral("click ") + where + comment;
}

// Chooses input to suit the field's name. One roll serves both decisions: from 0.6 on, a special
// field falls through to the generic texts, and the smaller limits divide the part below 0.6.
QString Monkey::textFor(const QString& objectName)
{
    const double roll = chance();
    if (objectName == QLatin1String("serialManualField") && roll < 0.6)
        return roll < 0.5 ? m_line.port : m_line.port + QStringLiteral("-gone");
    if (objectName.contains(QLatin1String("Key")) && roll < 0.6) {
        // Below 0.2 the key has its right characters in shuffled order, from 0.2 to 0.5 it is a
        // real key, and from 0.5 to 0.6 it is in lower case and cut to at most 31 characters.
        QString key = pick(m_line.keys);
        if (roll < 0.2)
            std::shuffle(key.begin(), key.end(), m_random);
        return roll < 0.5 ? key : key.toLower().left(31);
    }
    if (objectName.contains(QLatin1String("Primary")) && roll < 0.6)
        return QString::number(below(300) - 20);
    // "earch" matches both search and Search. A real id is typed whole or as a beginning of at
    // least one character.
    if ((objectName == QLatin1String("addressField") || objectName.contains(QLatin1String("earch"))) && roll < 0.6) {
        const QString id = pick(m_line.meterIds);
        return roll < 0.3 ? id : id.left(1 + below(id.size()));
    }
    QString longText;
    for (int i = 0; i < 300; ++i)
        longText += QChar(QLatin1Char('A' + char(below(26))));
    // The empty string is a case of its own: perform() then clears the field.
    const QStringList generic = {QString(),
                                 QStringLiteral("Haus 7"),
                                 QStringLiteral("12345678"),
                                 QStringLiteral("FFFFFFFF"),
                                 QStringLiteral("x"),
                                 QStringLiteral("-1"),
                                 QStringLiteral("   "),
                                 longText,
                                 QStringLiteral("Ünïcødé Straße 漢字 Ωμέγα 🏠"),
                                 QStringLiteral("'; DROP TABLE x; -- %1 %2 \\n"),
                                 QStringLiteral("../../etc/passwd")};
    return pick(generic);
}

QString Monkey::nextForFileDialog(const QString& dialog)
{
    if (chance() < 0.2)
        return QStringLiteral("dismiss # ") + dialog;
    return QStringLiteral("choose ") + quoted(randomPath(dialog)) + QStringLiteral(" # ") + dialog;
}

QString Monkey::randomPath(const QString& dialog)
{
    const QDir files(m_files);
    // Sorted by name, so the order does not depend on the file system. The folder is read on each
    // call, so files saved there earlier in the run can be chosen too.
    const QStringList existing = files.entryList(QDir::Files, QDir::Name);
    if (!existing.isEmpty() && chance() < 0.5)
        return files.filePath(pick(existing));
    // The ending follows the dialog's object name; dialogs not named here get .pro.
    const QString suffix = dialog == QLatin1String("keyFileDialog") || dialog == QLatin1String("csvSaveDialog")
                               ? QStringLiteral(".csv")
                               : dialog == QLatin1String("reportSaveDialog") ? QStringLiteral(".pdf") : QStringLiteral(".pro");
    const QStringList names = {QStringLiteral("site") + suffix, QStringLiteral("Ünïcødé Haus") + suffix,
                               QStringLiteral("no-folder/x") + suffix, QString(), QStringLiteral("-dash") + suffix};
    const QString name = pick(names);
    // The empty name stands for the folder itself, offered where a file is expected.
    return name.isEmpty() ? m_files : files.filePath(name);
}

// Carries out one line and returns false, with the reason and the line in error, if it cannot be
// understood or the simulator refuses it. For "click 120 45 # nextButton" the verb is click and
// rest is "120 45".
bool Monkey::perform(QQuickWindow* window, const QString& line, QString* error)
{
    const QString action = line.section(QStringLiteral(" # "), 0, 0).trimmed();
    const QString verb = action.section(QLatin1Char(' '), 0, 0);
    const QString rest = action.section(QLatin1Char(' '), 1);
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why + QStringLiteral(": ") + line;
        return false;
    };
    // Reads the first two words of rest. A missing word is an empty string, which toInt() refuses,
    // so ok turns false.
    const auto point = [&](bool* ok) {
        bool okX = false, okY = false;
        const QPoint at(rest.section(QLatin1Char(' '), 0, 0).toInt(&okX), rest.section(QLatin1Char(' '), 1, 1).toInt(&okY));
        *ok = okX && okY;
        return at;
    };
    if (verb == QLatin1String("click") || verb == QLatin1String("rclick") || verb == QLatin1String("dclick")) {
        bool ok = false;
        const QPoint at = point(&ok);
        if (!ok)
            return fail(QStringLiteral("no position"));
        if (verb == QLatin1String("dclick"))
            QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, at);
        else
            QTest::mouseClick(window, verb == QLatin1String("rclick") ? Qt::RightButton : Qt::LeftButton, Qt::NoModifier, at);
    } else if (verb == QLatin1String("type")) {
        bool ok = false;
        const QPoint at = point(&ok);
        QString text;
        // The text runs from the third word to the end, so spaces within the quotes survive. It is
        // checked before the click, so a malformed line does not touch the window.
        if (!ok || !unquote(rest.section(QLatin1Char(' '), 2), &text))
            return fail(QStringLiteral("no position or text"));
        // The click gives the field focus, and Ctrl+A selects its content so that typing replaces
        // it. Empty text sends no characters, hence the Backspace to delete the selection.
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty())
            QTest::keyClick(window, Qt::Key_Backspace);
        sendText(window, text);
    } else if (verb == QLatin1String("key")) {
        if (!sendKey(window, rest))
            return fail(QStringLiteral("unknown key"));
    } else if (verb == QLatin1String("wait")) {
        bool ok = false;
        const int ms = rest.toInt(&ok);
        if (!ok)
            return fail(QStringLiteral("no time"));
        // qWait() keeps the event loop running, so timers and replies are handled meanwhile.
        QTest::qWait(ms);
    } else if (verb == QLatin1String("fail")) {
        if (!m_line.fail(rest))
            return fail(QStringLiteral("the simulator refuses the failure"));
    } else if (verb == QLatin1String("unplug") || verb == QLatin1String("plug")) {
        // Remembered for next(), which then offers the opposite action.
        m_plugged = verb == QLatin1String("plug");
        m_line.plug(m_plugged);
    } else if (verb == QLatin1String("choose") || verb == QLatin1String("dismiss")) {
        QObject* dialog = openFileDialog(window);
        QString path;
        // Checked before the dialog is looked at, so a malformed line fails even when no dialog is
        // open.
        if (verb == QLatin1String("choose") && !unquote(rest, &path))
            return fail(QStringLiteral("no path"));
        if (!dialog)  // a replay whose dialog did not come up: nothing to answer
            return true;
        if (verb == QLatin1String("choose")) {
            // A name alone is one of the files the run was given (kept findings use them).
            if (QFileInfo(path).isRelative())
                path = QDir(m_files).filePath(path);
            // The file must be set before accepted is emitted, as handlers of that signal read it.
            // Signals can be invoked by name like other meta-methods.
            dialog->setProperty("file", QUrl::fromLocalFile(path));
            QMetaObject::invokeMethod(dialog, "accepted");
        } else {
            QMetaObject::invokeMethod(dialog, "rejected");
        }
        // Emitting the signal alone does not hide the dialog; left visible, it would be found
        // again by the next call of next().
        QMetaObject::invokeMethod(dialog, "close");
        // Brings the window back to the front for the key and text actions that follow.
        window->requestActivate();
    } else {
        return fail(QStringLiteral("unknown action"));
    }
    return true;
}
