// Editable properties: which signals each edit, accept and reset emits.
#include "viewmodel/AcceptableProperties.h"

#include <QSignalSpy>
#include <QtTest>

class TestAcceptableProperty : public QObject
{
    Q_OBJECT

private slots:
    // An unchanged value is not an edit, so writing 5 over 5 must leave both signals silent.
    void sameValueEmitsNothing()
    {
        auto p = makeAcceptable<AcceptableIntProperty>(5);
        QSignalSpy value(p.get(), &AcceptableIntProperty::valueChanged);
        QSignalSpy dirty(p.get(), &AcceptableIntProperty::dirtyChanged);
        p->setValue(5);
        QCOMPARE(value.count(), 0);
        QCOMPARE(dirty.count(), 0);
        QVERIFY(!p->dirty());
    }

    // Dirty is judged against the backup, not against the previous value. Going 17, 18, 19, 17
    // changes the value three times, but the flag flips only at the first step and the last, hence
    // three value signals and two dirty signals.
    void editAndEditBack()
    {
        auto p = makeAcceptable<AcceptableStringProperty>(QStringLiteral("17"));
        QSignalSpy value(p.get(), &AcceptableStringProperty::valueChanged);
        QSignalSpy dirty(p.get(), &AcceptableStringProperty::dirtyChanged);
        p->setValue(QStringLiteral("18"));
        QVERIFY(p->dirty());
        QCOMPARE(dirty.count(), 1);
        p->setValue(QStringLiteral("19"));
        QCOMPARE(dirty.count(), 1); // still dirty: no second signal
        p->setValue(QStringLiteral("17"));
        QVERIFY(!p->dirty());
        QCOMPARE(dirty.count(), 2);
        QCOMPARE(value.count(), 3);
        QCOMPARE(p->backup(), QStringLiteral("17"));
    }

    void acceptAndResetOnCleanEmitNothing()
    {
        auto p = makeAcceptable<AcceptableBoolProperty>(true);
        QSignalSpy value(p.get(), &AcceptableBoolProperty::valueChanged);
        QSignalSpy dirty(p.get(), &AcceptableBoolProperty::dirtyChanged);
        // Value and backup are both true already, so accepting, resetting or accepting the same
        // value finds nothing to change.
        p->accept();
        p->reset();
        p->accept(true);
        QCOMPARE(value.count(), 0);
        QCOMPARE(dirty.count(), 0);
    }

    void acceptWithNewValueEmitsValueThenDirtyTwice()
    {
        auto p = makeAcceptable<AcceptableIntProperty>(1);
        QSignalSpy value(p.get(), &AcceptableIntProperty::valueChanged);
        QStringList dirtyStates;
        // A lambda stands in for a spy because the flag has to be read while each signal is being
        // delivered; a count would not show the order of the states.
        connect(p.get(), &AcceptableIntProperty::dirtyChanged, this,
                [&]() { dirtyStates << (p->dirty() ? "dirty" : "clean"); });
        // The value becomes 4 while the backup is still 1, which is dirty; then the backup follows
        // and the property is clean again.
        p->accept(4);
        QCOMPARE(value.count(), 1);
        QCOMPARE(dirtyStates, QStringList({"dirty", "clean"}));
        QCOMPARE(p->value(), 4);
        QCOMPARE(p->backup(), 4);
    }

    void resetRestoresBackup()
    {
        auto p = makeAcceptable<AcceptableStringProperty>(QStringLiteral("a"));
        p->setValue(QStringLiteral("b"));
        // The spies start after the edit, so they count only what reset() emits.
        QSignalSpy value(p.get(), &AcceptableStringProperty::valueChanged);
        QSignalSpy dirty(p.get(), &AcceptableStringProperty::dirtyChanged);
        p->reset();
        QCOMPARE(p->value(), QStringLiteral("a"));
        QVERIFY(!p->dirty());
        QCOMPARE(value.count(), 1);
        QCOMPARE(dirty.count(), 1);
    }

    void forceDirtyKeepsValueAndBackup()
    {
        auto p = makeAcceptable<AcceptableStringProperty>(QStringLiteral("12"));
        QSignalSpy dirty(p.get(), &AcceptableStringProperty::dirtyChanged);
        p->forceDirty();
        // The flag is already up, so the repeated call adds no signal.
        p->forceDirty();
        QVERIFY(p->dirty());
        QCOMPARE(dirty.count(), 1);
        QCOMPARE(p->value(), QStringLiteral("12"));
        QCOMPARE(p->backup(), QStringLiteral("12"));
        // An edit back to the backup recomputes the flag: clean again.
        p->setValue(QStringLiteral("13"));
        p->setValue(QStringLiteral("12"));
        QVERIFY(!p->dirty());
    }

    void qmlWritesGoThroughTheSetter()
    {
        auto p = makeAcceptable<AcceptableIntProperty>(0);
        QSignalSpy dirty(p.get(), &AcceptableIntProperty::dirtyChanged);
        // QObject::setProperty returns true only for a declared property, so a value that had
        // become merely dynamic would fail here.
        QVERIFY(p->setProperty("value", 3));
        QCOMPARE(p->property("dirty").toBool(), true);
        QCOMPARE(dirty.count(), 1);
        // With C++ ownership the QML garbage collector leaves the object alone when QML gets hold
        // of it.
        QCOMPARE(QQmlEngine::objectOwnership(p.get()), QQmlEngine::CppOwnership);
    }
};

QTEST_GUILESS_MAIN(TestAcceptableProperty)
#include "tst_acceptableproperty.moc"
