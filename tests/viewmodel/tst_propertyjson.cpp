/*
 * Checks how an editable property is written to JSON and read back, with its current value, its
 * backup and its dirty flag. A helper template builds a property of a given type, reads an object
 * into it, counts the change signals and writes it out again as compact text. One table drives
 * this for the int, bool and string types, including objects with absent or wrongly typed members.
 * Reading must be silent and must take the dirty flag as it is, while setValue is what raises it
 * in normal use.
 */
#include "viewmodel/AcceptableProperties.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

// The file form of the editable properties: three members, read back exactly as stored.
class TestPropertyJson : public QObject
{
    Q_OBJECT

private slots:
    void writesThreeMembers();
    void readsAsStoredWithoutSignals_data();
    void readsAsStoredWithoutSignals();
};

namespace {
// QJsonObject keeps its keys sorted, so the compact text has one fixed member order and can be
// compared byte for byte whatever order the input had.
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

template <typename P>
QByteArray roundTrip(const QJsonObject& in, int* emitted)
{
    // The property starts from the default of its type, so any other value in the output can only
    // have come from the JSON.
    auto property = makeAcceptable<P>(typename P::ValueType());
    // The spies must exist before deserialize runs, or a signal sent while reading would go
    // uncounted.
    QSignalSpy values(property.get(), &P::valueChanged);
    QSignalSpy dirties(property.get(), &P::dirtyChanged);
    property->deserialize(in);
    *emitted = values.count() + dirties.count();
    QJsonObject out;
    property->serialize(out);
    return compact(out);
}
}

void TestPropertyJson::writesThreeMembers()
{
    auto mode = makeAcceptable<AcceptableIntProperty>(4);
    // Moving from 4 to 2 keeps 4 as the backup and sets the dirty flag, which the untouched text
    // property below leaves false.
    mode->setValue(2);
    QJsonObject out;
    mode->serialize(out);
    QCOMPARE(compact(out), QByteArray(R"({"backup":4,"dirty":true,"value":2})"));

    auto text = makeAcceptable<AcceptableStringProperty>(QStringLiteral("17"));
    QJsonObject textOut;
    text->serialize(textOut);
    QCOMPARE(compact(textOut), QByteArray(R"({"backup":"17","dirty":false,"value":"17"})"));
}

void TestPropertyJson::readsAsStoredWithoutSignals_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("int") << "int" << QByteArray(R"({"dirty":true,"value":3,"backup":1})")
                         << QByteArray(R"({"backup":1,"dirty":true,"value":3})");
    // Kept as stored, not recomputed: the user saved it that way.
    QTest::newRow("dirty flag kept") << "int" << QByteArray(R"({"dirty":true,"value":1,"backup":1})")
                                     << QByteArray(R"({"backup":1,"dirty":true,"value":1})");
    QTest::newRow("bool") << "bool" << QByteArray(R"({"dirty":false,"value":true,"backup":true})")
                          << QByteArray(R"({"backup":true,"dirty":false,"value":true})");
    QTest::newRow("string") << "string" << QByteArray(R"({"dirty":true,"value":"A0","backup":""})")
                            << QByteArray(R"({"backup":"","dirty":true,"value":"A0"})");
    // Absent members fall back to an empty string and false; reading does not fail.
    QTest::newRow("missing members") << "string" << QByteArray("{}")
                                     << QByteArray(R"({"backup":"","dirty":false,"value":""})");
    // Nothing is converted: the text "3" is not an int, "yes" is not a bool and 2.5 is not a whole
    // number, so each falls back to its default.
    QTest::newRow("mistyped members") << "int" << QByteArray(R"({"dirty":"yes","value":"3","backup":2.5})")
                                      << QByteArray(R"({"backup":0,"dirty":false,"value":0})");
}

void TestPropertyJson::readsAsStoredWithoutSignals()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, written);
    const QJsonObject in = QJsonDocument::fromJson(stored).object();
    int emitted = -1;
    QByteArray out;
    // The type column is only text, while the template needs its type at compile time, hence the
    // branch.
    if (type == "int")
        out = roundTrip<AcceptableIntProperty>(in, &emitted);
    else if (type == "bool")
        out = roundTrip<AcceptableBoolProperty>(in, &emitted);
    else
        out = roundTrip<AcceptableStringProperty>(in, &emitted);
    QCOMPARE(out, written);
    QCOMPARE(emitted, 0);
}

// These tests need no display, so a plain QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestPropertyJson)
#include "tst_propertyjson.moc"
