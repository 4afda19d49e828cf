#include "project/KeyFileImport.h"

#include "address/DelimitedFile.h"
#include "address/Validators.h"
#include "project/KeyStore.h"

#include <QDebug>

namespace {
bool isBlank(const QString& cell)
{
    return cell.trimmed().isEmpty();
}
}

void importKeyLine(KeyStore& store, const QStringList& fields)
{
    KeyRecord record;
    const int count = fields.size();
    if (count >= 3) {
        KeyStore::setManufacturerText(record, fields.at(0));
        KeyStore::setIdText(record, fields.at(1));
        KeyStore::setKeyText(record, fields.at(2));
        // An empty manufacturer or id cell widens the key on purpose; a malformed one must not
        // turn a device's key into the key of every device of its maker or id.
        if ((!record.hasManufacturer && !isBlank(fields.at(0))) || (!record.hasId && !isBlank(fields.at(1))))
            record = KeyRecord();
    } else if (count == 2) {
        KeyStore::setKeyText(record, fields.at(1));
        // The first cell is tested on copies: the validators normalise their argument.
        QString manufacturer = fields.at(0);
        QString id = fields.at(0);
        if (isValidManufacturer(manufacturer))
            KeyStore::setManufacturerText(record, fields.at(0));
        else if (isValidId(id))
            KeyStore::setIdText(record, fields.at(0));
        else
            qDebug() << "unknown cell value:" << cellForLog(fields.at(0));
    } else {
        qDebug() << "not enough entries in line:" << count;
    }
    store.addKey(record);
}

void importKeyFile(KeyStore& store, const QString& path)
{
    // The reader refuses devices, FIFOs and huge files as a whole: nothing of them is imported.
    readDelimitedFile(path, [&store](const QStringList& fields) { importKeyLine(store, fields); }, kMaxKeyFileSize);
    store.printKeys();
}
