#pragma once

#include <QObject>

// The enumerations exposed to QML. Lives with the engine because the engine and
// the gateway layer need TransmissionMode and may not include the view-models.
class TaveloEnums : public QObject
{
    Q_OBJECT

public:
    // Wireless M-Bus reception mode of a gateway. The gateway's one-byte codes
    // (1, 3, 5, 6) are converted by Mbus::transmissionModeToCode() and back.
    // Fixed to int: a mode from a file or from QML may be any number, and holding one outside
    // the four would otherwise be undefined before it can be refused.
    enum TransmissionMode : int {
        TransmissionModeS = 0,
        TransmissionModeT = 1,
        TransmissionModeC = 2,
        TransmissionModeCaT = 3,
    };
    Q_ENUM(TransmissionMode)

    enum ComInteractionMode {
        DIAGNOSTIC = 0,
        CONFIGURATION = 1,
    };
    Q_ENUM(ComInteractionMode)

    enum ModelRoles {
        BindingRole = 257,
    };
    Q_ENUM(ModelRoles)

    enum KeyFilterMode {
        KeyFilterModeAll = 0,
        KeyFilterModeUnencrypted = 1,
        KeyFilterModeEncryptedWithoutKey = 2,
        KeyFilterModeEncryptedWithValidKey = 3,
        KeyFilterModeEncryptedWithInValidKey = 4,
    };
    Q_ENUM(KeyFilterMode)

    enum WhitelistedFilterMode {
        WhitelistedFilterModeAll = 0,
        WhitelistedFilterModeTrue = 1,
        WhitelistedFilterModeFalse = 2,
    };
    Q_ENUM(WhitelistedFilterMode)

    // TransmissionMode + 1; also the numbering of a gateway's mode property.
    enum TransmissionFilterMode {
        TransmissionFilterModeAll = 0,
        TransmissionFilterModeS = 1,
        TransmissionFilterModeT = 2,
        TransmissionFilterModeC = 3,
        TransmissionFilterModeCaT = 4,
    };
    Q_ENUM(TransmissionFilterMode)

    enum TAVELO_LANGUAGE {
        TAVELO_LANGUAGE_DEBUG = 0,
        TAVELO_LANGUAGE_DE = 1,
        TAVELO_LANGUAGE_EN = 2,
    };
    Q_ENUM(TAVELO_LANGUAGE)

    // Gateway and bus operations; the engine dispatches by request class, not by this.
    enum TAVELO_COMMAND {
        TAVELO_COMMAND_RSL_READ = 0,
        TAVELO_COMMAND_RSL_DELETE = 1,
        TAVELO_COMMAND_READ_METER = 2,
        TAVELO_COMMAND_WHITELIST_READ = 3,
        TAVELO_COMMAND_WHITELIST_ADD = 4,
        TAVELO_COMMAND_WHITELIST_DELETE = 5,
        TAVELO_COMMAND_WHITELIST_DELETE_ENTRY = 6,
        TAVELO_COMMAND_READ_METER_INFO = 7,
        TAVELO_COMMAND_CHANGE_TRANSMISSION_MODE = 8,
        TAVELO_COMMAND_READ_GATEWAY = 9,
        TAVELO_COMMAND_SCAN_PRIMARY = 10,
        TAVELO_COMMAND_SCAN_SECONDARY = 11,
    };
    Q_ENUM(TAVELO_COMMAND)

    enum TAVELO_STATUS {
        TAVELO_STATUS_DATA_UNKNOWN = 0,
        TAVELO_STATUS_DATA_RETRIEVED = 1,
        TAVELO_STATUS_DATA_DECRYPTION_ERROR = 2,
        TAVELO_STATUS_DATA_RECEIVE_ERROR = 3,
        TAVELO_STATUS_DATA_REQUIRED_KEY_MISSING = 4,
        TAVELO_STATUS_DATA_NO_RESPONSE_YET = 5,
        TAVELO_STATUS_DATA_NOT_WHITELISTED = 6,
        TAVELO_STATUS_DATA_NOT_IN_SYNC = 7,
        TAVELO_STATUS_KEY_UNKNOWN = 8,
        TAVELO_STATUS_KEY_PROVIDED_UNENCRYPTED = 9,
        TAVELO_STATUS_KEY_PROVIDED_ENCRYPTED = 10,
        TAVELO_STATUS_KEY_PROVIDED_UNKNOWN = 11,
        TAVELO_STATUS_KEY_MISSING_UNENCRYPTED = 12,
        TAVELO_STATUS_KEY_MISSING_ENCRYPTED = 13,
        TAVELO_STATUS_KEY_MISSING_UNKNOWN = 14,
    };
    Q_ENUM(TAVELO_STATUS)

    explicit TaveloEnums(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
};

