// libFuzzer target: typed secondary addresses, identification numbers, manufacturer codes and
// keys. What is accepted is well-formed and reads back the same.
#include "FuzzSupport.h"

#include "address/Manufacturer.h"
#include "address/SecondaryAddress.h"
#include "address/Validators.h"
#include "app/Helpers.h"
#include "project/KeyStore.h"

#include <QRegularExpression>

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    // Invalid UTF-8 becomes replacement characters here, so any input gives a text to test.
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(bytes), int(size));

    parseSecondaryAddress(text, [](MbusSecondaryAddress address) {
        // The comparison sits in a callback, which does not run if the parser refuses the text
        // toHexString wrote; the flag makes that refusal fail too.
        bool again = false;
        parseSecondaryAddress(toHexString(uint64_t(address)), [&](MbusSecondaryAddress back) {
            FUZZ_CHECK(back == address);
            again = true;
        });
        FUZZ_CHECK(again);
    });
    FUZZ_CHECK(!removeWhitespace(text).contains(QRegularExpression(QStringLiteral("\\s"))));

    KeyRecord record;
    KeyStore::setKeyText(record, text);
    KeyStore::setIdText(record, text);
    KeyStore::setManufacturerText(record, text);
    // The validator gets a copy, and the stored key is compared with that copy as the validator
    // leaves it, not with the raw text.
    QString key = text;
    FUZZ_CHECK(record.hasKey == isValidKey(key));
    if (record.hasKey)
        FUZZ_CHECK(record.key.size() == 32 && record.key == key);
    QString id = text;
    FUZZ_CHECK(record.hasId == isValidId(id));
    if (record.hasId)
        FUZZ_CHECK(toHexString(record.id) == id);
    QString manufacturer = text;
    FUZZ_CHECK(record.hasManufacturer == isValidManufacturer(manufacturer));
    // Letter case may differ: an accepted "abc" has to read back as "ABC".
    if (record.hasManufacturer)
        FUZZ_CHECK(manufacturerToString(record.manufacturer) == manufacturer.toUpper());

    // Any eight bytes decode to something printable, never out of the tables.
    if (size >= 8) {
        uint64_t address = 0;
        std::memcpy(&address, bytes, 8);
        const DecodedSecondaryAddress decoded = decodeSecondaryAddress(address);
        FUZZ_CHECK(decoded.manufacturer.size() <= 3);
        // Only the low 16 bits are passed and the result is dropped, so this call can fail only by
        // crashing.
        manufacturerToString(uint16_t(address));
    }
    return 0;
}
