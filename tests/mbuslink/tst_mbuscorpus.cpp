// Telegram corpus: every frame parses to the expected frame, header and records.
#include "mbuslink/mbus.h"

#include <QtTest>

namespace {

// The macro has to expand to a string literal, because the compiler joins it with the suffix.
// Below this directory, frames holds the telegrams as hex text and expected holds one JSON file
// per telegram.
const QString kDir = QStringLiteral(TAVELO_TEST_DATA_DIR "/telegrams");

QByteArray bytesOf(const unsigned char* data, size_t len)
{
    return QByteArray(reinterpret_cast<const char*>(data), int(len));
}

// Upper case without separators, so bytes 0A E9 give "0AE9". The comparison with the JSON strings
// is case-sensitive, so the expected files must use the same form.
QString hexOf(const unsigned char* data, size_t len)
{
    return QString::fromLatin1(bytesOf(data, len).toHex().toUpper());
}

// Builds numbers rather than hex text, so the result compares element by element with a JSON
// array. With len 0 it returns an empty array, which also equals what toArray() gives for an
// absent key.
QJsonArray byteList(const unsigned char* data, size_t len)
{
    QJsonArray a;
    for (size_t i = 0; i < len; ++i)
        a.append(int(data[i]));
    return a;
}

} // namespace

// Qt Test runs corpus once for each row that corpus_data adds; the two are paired by the _data
// suffix.
class TestMbusCorpus : public QObject {
    Q_OBJECT
private slots:
    void corpus_data();
    void corpus();
};

void TestMbusCorpus::corpus_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QJsonObject>("expected");

    // Sorting by name keeps the row order the same on every file system.
    const QStringList names = QDir(kDir + "/frames").entryList({"*.hex"}, QDir::Files, QDir::Name);
    // A wrong data path yields an empty list, so without this lower bound the test could lose its
    // telegrams unnoticed.
    QVERIFY(names.size() >= 70);
    for (const QString& name : names) {
        QFile hexFile(kDir + "/frames/" + name);
        QVERIFY(hexFile.open(QIODevice::ReadOnly));
        // simplified() turns line breaks and runs of blanks into single spaces, so the hex files
        // may be wrapped freely. An empty text still splits into one empty piece, which the loop
        // skips.
        const QByteArray text = hexFile.readAll().simplified();
        QByteArray wire;
        for (const QByteArray& pair : text.split(' ')) {
            if (!pair.isEmpty())
                wire += QByteArray::fromHex(pair);
        }
        // completeBaseName() drops only the last suffix, so a.b.hex is matched with a.b.json.
        QFile jsonFile(kDir + "/expected/" + QFileInfo(name).completeBaseName() + ".json");
        QVERIFY2(jsonFile.open(QIODevice::ReadOnly), qPrintable(jsonFile.fileName()));
        // Malformed JSON gives a null document and therefore an empty object, which the next check
        // turns into a failure.
        const QJsonObject expected = QJsonDocument::fromJson(jsonFile.readAll()).object();
        QVERIFY(!expected.isEmpty());
        QTest::newRow(qPrintable(name)) << wire << expected;
    }
}

void TestMbusCorpus::corpus()
{
    QFETCH(QByteArray, wire);
    QFETCH(QJsonObject, expected);

    QCOMPARE(wire.size(), expected["bytes"].toInt());
    const QJsonObject ef = expected["frame"].toObject();

    mbus_frame* frame = mbus_frame_new(MBUS_FRAME_TYPE_ANY);
    const int pr = mbus_parse(frame, reinterpret_cast<const unsigned char*>(wire.constData()),
                              size_t(wire.size()));
    // For an invalid telegram a result asking for more bytes is as good as a rejection; only a
    // complete parse fails the test.
    if (!ef["valid"].toBool()) {
        QVERIFY2(pr != MBUS_PARSE_COMPLETE, "invalid frame accepted");
        mbus_frame_free(frame);
        return;
    }
    QCOMPARE(pr, MBUS_PARSE_COMPLETE);
    QCOMPARE(mbus_frame_type(frame), ef["type"].toInt());
    QCOMPARE(int(frame->control), ef["control"].toInt());
    QCOMPARE(int(frame->address), ef["address"].toInt());
    QCOMPARE(int(frame->control_information), ef["ci"].toInt());
    QCOMPARE(int(frame->data_size), ef["data_size"].toInt());

    const QJsonObject ed = expected["data"].toObject();
    // Left uninitialised, so the null check after a failed parse holds only if the parser itself
    // clears the record pointer.
    mbus_frame_data data;
    const int dr = mbus_frame_data_parse(frame, &data);
    if (!ed["parsed"].toBool()) {
        QCOMPARE(dr, -1);
        QVERIFY(data.data_var.record == nullptr);
        mbus_frame_free(frame);
        return;
    }
    QCOMPARE(dr, 0);
    QCOMPARE(data.type, ed["type"].toInt());

    // data.type tells which part of the result was filled in, so the fields of the other kinds
    // must not be read.
    if (data.type == MBUS_DATA_TYPE_ERROR) {
        QCOMPARE(data.error, ed["error"].toInt());
    } else if (data.type == MBUS_DATA_TYPE_FIXED) {
        const QJsonObject fx = ed["fixed"].toObject();
        const mbus_data_fixed& f = data.data_fix;
        QCOMPARE(hexOf(f.id_bcd, 4), fx["id_bcd"].toString());
        QCOMPARE(int(f.tx_cnt), fx["tx_cnt"].toInt());
        QCOMPARE(int(f.status), fx["status"].toInt());
        QCOMPARE(int(f.cnt1_type), fx["cnt1_type"].toInt());
        QCOMPARE(int(f.cnt2_type), fx["cnt2_type"].toInt());
        QCOMPARE(hexOf(f.cnt1_val, 4), fx["cnt1_val"].toString());
        QCOMPARE(hexOf(f.cnt2_val, 4), fx["cnt2_val"].toString());
    } else {
        const QJsonObject eh = ed["header"].toObject();
        const mbus_data_variable_header& h = data.data_var.header;
        QCOMPARE(hexOf(h.id_bcd, 4), eh["id_bcd"].toString());
        QCOMPARE(hexOf(h.manufacturer, 2), eh["manufacturer"].toString());
        QCOMPARE(int(h.version), eh["version"].toInt());
        QCOMPARE(int(h.medium), eh["medium"].toInt());
        QCOMPARE(int(h.access_no), eh["access_no"].toInt());
        QCOMPARE(int(h.status), eh["status"].toInt());
        QCOMPARE(hexOf(h.signature, 2), eh["signature"].toString());
        QCOMPARE(QString::fromLatin1(mbus_decode_manufacturer(h.manufacturer[0], h.manufacturer[1])),
                 ed["manufacturer_text"].toString());
        // The address is derived from the raw frame, not from the parsed data, so it is checked
        // separately from the header fields above.
        const char* secondary = mbus_frame_get_secondary_address(frame);
        QVERIFY(secondary);
        QCOMPARE(QString::fromLatin1(secondary), ed["secondary_address"].toString());
        QCOMPARE(data.data_var.more_records_follow, ed["more_records_follow"].toInt());

        const QJsonArray records = ed["records"].toArray();
        QCOMPARE(int(data.data_var.nrecords), records.size());
        const mbus_data_record* r = data.data_var.record;
        // The loop is driven by the expected records. A list that ends early fails on the null
        // check before r is dereferenced, and one that runs on fails on the null check after the
        // loop.
        for (int i = 0; i < records.size(); ++i, r = r->next) {
            QVERIFY2(r, qPrintable(QString("record %1 missing").arg(i)));
            const QJsonObject er = records[i].toObject();
            // Names the record in the failure message, since all records of a telegram share one
            // test row.
            const QByteArray where = QByteArray("record ") + QByteArray::number(i);
            QVERIFY2(int(r->drh.dib.dif) == er["dif"].toInt(), where);
            QVERIFY2(byteList(r->drh.dib.dife, r->drh.dib.ndife) == er["dife"].toArray(), where);
            QVERIFY2(int(r->drh.vib.vif) == er["vif"].toInt(), where);
            QVERIFY2(byteList(r->drh.vib.vife, r->drh.vib.nvife) == er["vife"].toArray(), where);
            QCOMPARE(QString::fromLatin1(r->drh.vib.custom_vif), er["custom_vif"].toString());
            QCOMPARE(hexOf(r->data, r->data_len), er["data"].toString());
        }
        QVERIFY(r == nullptr);
    }
    // The records are released separately from the frame they were parsed from.
    mbus_data_record_free(data.data_var.record);
    mbus_frame_free(frame);
}

QTEST_GUILESS_MAIN(TestMbusCorpus)
#include "tst_mbuscorpus.moc"
