// The device list as semicolon-separated text: one row per meter of every gateway.
#include "viewmodel/GuiGateway.h"
#include "viewmodel/GuiMbus.h"
#include "viewmodel/GuiMeter.h"

#include "app/CsvWriter.h"
#include "app/FileFailure.h"
#include "app/LocalFileName.h"

#include <QDebug>
#include <QSaveFile>

#include <iostream>

namespace {
// Slot 0 means that the meter has no slot, so the field stays empty instead of showing a 0.
QString slotText(MbusSlot slot)
{
    return slot == 0 ? QString() : QString::number(slot);
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

void writeHeader(CsvWriter& csv)
{
    // The order must match the writes in writeMeter(): 13 names here, 13 fields there.
    static const char* const columns[] = {"Gateway", "Meter", "Manufacturer", "Version", "Device Type", "RSSI", "Age",
                                          "RSL", "Whitelist", "Key", "Data", "Name", "Primary Address"};
    for (const char* column : columns)
        csv.writeText(QLatin1String(column));
    csv.endRow();
}

void writeMeter(CsvWriter& csv, const GuiGateway& gateway, const GuiMeter& meter)
{
    const QString primary = meter.primaryId()->value();
    qDebug().noquote() << "Pri Adr.: " << primary;
    // A primary address of blanks only becomes an empty field.
    const QString trimmed = primary.trimmed();
    csv.writeText(gateway.id());
    csv.writeText(meter.id());
    csv.writeText(meter.manufacturer());
    csv.writeNumber(meter.version());
    csv.writeText(meter.medium());
    csv.writeNumber(meter.signalStrength());
    csv.writeNumber(meter.age());
    csv.writeText(slotText(meter.radioScanListSlot()));
    csv.writeText(slotText(meter.whiteListSlot()));
    csv.writeText(boolText(meter.keyIsSet()));
    // The Data column is true only when a message has arrived and could also be decrypted.
    csv.writeText(boolText(meter.receivedMessage() && meter.couldDecrypt()));
    csv.writeUserText(meter.name());
    // Empty when the meter has none: 0 is an address of its own.
    csv.writeUserText(trimmed);
    csv.endRow();
}

FileFailure reportFailure(const QString& path, const QString& reason)
{
    qDebug() << "Exporting csv failed.";
    std::cout << "Exception was thrown: " << reason.toStdString() << std::endl;
    return writeFailure(path, reason);
}
}

// Writes one row per pair of gateway and meter: a meter listed by two gateways appears twice, a
// gateway without meters not at all. Success and failure both come back as a FileFailure map.
QVariantMap GuiMbus::exportAsCSV(QString location)
{
    // Only a drive path loses its leading "/"; a POSIX path stays absolute.
    const QString path = localFileName(location);
    // The new list replaces an existing file only once it is complete.
    QSaveFile file(path);
    // Where no temporary file can be created beside the target, Qt then writes straight into the
    // target; in that case the old content is not kept if the export fails.
    file.setDirectWriteFallback(true);
    // An empty path is caught before open() and gets a reason of its own.
    if (path.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Text))
        return reportFailure(path, path.isEmpty() ? QStringLiteral("no file name") : file.errorString()).toVariantMap();
    CsvWriter csv(&file);
    writeHeader(csv);
    for (GuiGateway* gateway : gateways()) {
        for (GuiMeter* meter : gateway->meters())
            writeMeter(csv, *gateway, *meter);
    }
    if (!csv.ok()) {
        // Read before cancelWriting(), which sets an error of its own on the file.
        const QString reason = csv.errorString();
        file.cancelWriting();
        return reportFailure(path, reason).toVariantMap();
    }
    // The temporary file takes the target's name here, so errors that appear only on flushing or
    // renaming are still reported.
    if (!file.commit())
        return reportFailure(path, file.errorString()).toVariantMap();
    qDebug() << "exported the device list to" << path;
    return FileFailure{path, QString(), QString()}.toVariantMap();
}
