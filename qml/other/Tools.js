.pragma library
.import Tavelo.Backend 1.0 as Backend

// Small helpers shared by the pages.

// Symbols used in texts.
var checkMark = "\u2713"
var cross = "\u274C"
var ballot = cross
var thunderbolt = "\u26A1"
var key = "\uD83D\uDD11"
var hourglass = "\u231B"

// Gateway list slots count from 8; anything below means "not listed".
function slotIsValid(slot) {
    return slot >= 8
}

function isGateway(device) {
    return !!device && device.deviceType === "receiver"
}

function isMeter(device) {
    return !!device && device.deviceType === "meter"
}

function isInWhitelist(meter) {
    return slotIsValid(meter.whiteListSlot)
}

function isInRsl(meter) {
    return slotIsValid(meter.radioScanListSlot)
}

function getBindingData(model, index) {
    if (!model || !index || !index.valid)
        return undefined
    return model.data(index, Backend.TaveloEnums.BindingRole)
}

// The local path of a file URL from a file dialog: "file://" removed, then URL-decoded. On Linux
// the path keeps its leading "/"; on Windows a "/" stays before the drive letter, which the
// backend removes where it matters.
function fileUrlToPath(url) {
    var text = url === undefined || url === null ? "" : url.toString()
    if (text.indexOf("file://") === 0)
        text = text.substring(7)
    try {
        return decodeURIComponent(text)
    } catch (e) {
        console.warn("malformed file URL", text)
        return text
    }
}

// A file name without its folder, for the window title.
function fileName(path) {
    var text = path === undefined || path === null ? "" : path.toString()
    var slash = Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\"))
    return text.substring(slash + 1)
}

// What the tree shows for a meter's key status.
function keyStatusSymbol(status) {
    var E = Backend.TaveloEnums
    switch (status) {
    case E.TAVELO_STATUS_KEY_UNKNOWN: return "?"
    case E.TAVELO_STATUS_KEY_PROVIDED_ENCRYPTED: return checkMark
    case E.TAVELO_STATUS_KEY_MISSING_ENCRYPTED: return cross
    case E.TAVELO_STATUS_KEY_PROVIDED_UNKNOWN: return "(" + checkMark + ")"
    case E.TAVELO_STATUS_KEY_MISSING_UNKNOWN: return "(" + cross + ")"
    case E.TAVELO_STATUS_KEY_PROVIDED_UNENCRYPTED: return thunderbolt
    case E.TAVELO_STATUS_KEY_MISSING_UNENCRYPTED: return ""
    }
    return "???"
}

// What the tree shows for a meter's data status.
function dataStatusSymbol(status) {
    var E = Backend.TaveloEnums
    switch (status) {
    case E.TAVELO_STATUS_DATA_UNKNOWN: return "?"
    case E.TAVELO_STATUS_DATA_RETRIEVED: return checkMark
    case E.TAVELO_STATUS_DATA_DECRYPTION_ERROR: return key + thunderbolt
    case E.TAVELO_STATUS_DATA_REQUIRED_KEY_MISSING: return key + "?"
    case E.TAVELO_STATUS_DATA_RECEIVE_ERROR: return cross
    case E.TAVELO_STATUS_DATA_NO_RESPONSE_YET: return hourglass
    case E.TAVELO_STATUS_DATA_NOT_WHITELISTED: return ""
    case E.TAVELO_STATUS_DATA_NOT_IN_SYNC: return "?"
    }
    return "???"
}

// The translation key of the text for a meter's key status; "" for a value without text.
function keyStatusTextKey(status) {
    var E = Backend.TaveloEnums
    switch (status) {
    case E.TAVELO_STATUS_KEY_MISSING_ENCRYPTED: return "statusKeyMissingEncrypted"
    case E.TAVELO_STATUS_KEY_MISSING_UNENCRYPTED: return "statusKeyMissingUnencrypted"
    case E.TAVELO_STATUS_KEY_MISSING_UNKNOWN: return "statusKeyMissingUnknown"
    case E.TAVELO_STATUS_KEY_PROVIDED_ENCRYPTED: return "statusKeyProvidedEncrypted"
    case E.TAVELO_STATUS_KEY_PROVIDED_UNENCRYPTED: return "statusKeyProvidedUnencrypted"
    case E.TAVELO_STATUS_KEY_PROVIDED_UNKNOWN: return "statusKeyProvidedUnknown"
    case E.TAVELO_STATUS_KEY_UNKNOWN: return "statusKeyUnknown"
    }
    return ""
}

// The translation key of the text for a meter's data status; "" for a value without text.
function dataStatusTextKey(status) {
    var E = Backend.TaveloEnums
    switch (status) {
    case E.TAVELO_STATUS_DATA_DECRYPTION_ERROR: return "statusDataDecryptionError"
    case E.TAVELO_STATUS_DATA_NOT_IN_SYNC: return "statusDataNotInSync"
    case E.TAVELO_STATUS_DATA_NOT_WHITELISTED: return "statusDataNotWhitelisted"
    case E.TAVELO_STATUS_DATA_NO_RESPONSE_YET: return "statusDataNoResponseYet"
    case E.TAVELO_STATUS_DATA_RECEIVE_ERROR: return "statusDataReceiveError"
    case E.TAVELO_STATUS_DATA_REQUIRED_KEY_MISSING: return "statusDataRequiredKeyMissing"
    case E.TAVELO_STATUS_DATA_RETRIEVED: return "statusDataReceived"
    case E.TAVELO_STATUS_DATA_UNKNOWN: return "statusDataUnknown"
    }
    return ""
}

// The colour of texts that say what went wrong, readable on each theme's background.
function errorColor(theme) {
    return theme.name === "Terminal" ? "#ff6060" : "#c00000"
}

// Seconds since the gateway last heard the meter are known once read: an age of 0 beside no
// message received is what a meter shows before anything was read.
function ageKnown(meter) {
    return meter.age !== 0 || meter.receivedMessage
}

// A message of text keys: the first opens it, the others are its parts, joined by commas;
// %1, %2... are replaced by args (each by its own number, so a part left out leaves no gap).
function noticeText(translateKey, keys, args) {
    var text = translateKey(keys[0])
    var parts = []
    for (var i = 1; i < keys.length; ++i)
        parts.push(translateKey(keys[i]))
    if (parts.length > 0)
        text += " " + parts.join(", ")
    for (var n = args.length; n >= 1; --n)
        text = text.split("%" + n).join(args[n - 1])
    return text
}
