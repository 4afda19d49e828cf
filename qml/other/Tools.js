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
