#pragma once

#include "address/MbusTypes.h"
#include "project/KeyStore.h"
#include "viewmodel/KeyProof.h"

#include <QString>

#include <vector>

class GuiMbus;
class SetupData;

// What stands between a channel's meters and readable data, key-wise, with the step that
// resolves each finding. Keys themselves never leave this file: a finding names the meter or
// the store entry, not the key.
struct KeyIssue
{
    enum Kind
    {
        MissingKey,  // whitelisted, needs a key, the gateway has none
        WrongKey,    // the last test read says the gateway cannot decrypt
        StaleKey,    // a store entry that no meter of the project uses
        KeyMismatch, // the store's key differs from the one this program last wrote
    };
    enum Action
    {
        SetKey,    // write the store's key into the meter's whitelist slot
        ReadAgain, // test-read the meter again
        RemoveKey, // drop the store entry (stale, or proven wrong: it may be replaced instead)
        NoAction,  // needs the user: no key in the store
    };

    Kind kind = MissingKey;
    Action action = NoAction;
    MbusSecondaryAddress gateway = 0; // meter findings
    MbusSecondaryAddress meter = 0;   // meter findings
    QString gatewayId;
    QString meterId;
    QString manufacturer;
    KeyStore::Scope scope = KeyStore::Scope::Device; // stale entries, and store keys proven wrong
    MbusSecondaryAddress storeName = 0;              // the same: the entry's name in the store
    QString subject; // what the line is about: the meter's id, or the stale entry ("ABC 12345678")
    // Meters whose last test read this session came back undecrypted: what the store's key
    // does with that telegram, the entry it comes from ("ABC 12345678", "12345678" or "ABC",
    // by scope) and, when it does not open it, the check that failed.
    KeyProof::Verdict proof = KeyProof::NoTelegram;
    QString keyName;
    MbusDecryptResult failedCheck = MbusDecryptResult::Opened;
};

// A store entry as people name it: "ABC 12345678" (device), "12345678" (id) or "ABC".
QString keyEntryName(KeyStore::Scope scope, MbusSecondaryAddress name);
// The same with what kind of entry it is: "device key ABC 12345678".
QString keyEntrySource(KeyStore::Scope scope, MbusSecondaryAddress name);

// Keys compare without blanks and in either letter case.
QString normalizedKey(const QString& key);

// The findings of one channel (bus) against the setup's key store; stale entries are judged
// against every meter of every channel of the setup. GUI thread.
std::vector<KeyIssue> collectKeyIssues(const GuiMbus& bus, const SetupData& setup);
