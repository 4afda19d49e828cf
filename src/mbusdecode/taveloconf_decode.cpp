// taveloconf-decode: decodes one M-Bus reply frame, given as hexadecimal byte pairs (as the log
// writes them), into its header and records as JSON; with a key, an encrypted one too.
#include "mbusdecode/MbusDecodeJson.h"
#include "mbusdecode/MbusDecryption.h"
#include "mbusdecode/MbusFrameDecoder.h"
#include "mbusdecode/MbusHexInput.h"
#include "mbuslink/mbus.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kName = "taveloconf-decode";
// Applies to the text as read, blanks and line ends included.
const std::streamsize kMaxInput = 64 * 1024;   // far more than one frame's hex text
const std::streamsize kMaxKeyFile = 4 * 1024;  // a key, blanks and a comment or two

void usage(std::ostream& out)
{
    out << "Usage: " << kName << " [--key-file KEYFILE] [FILE]\n"
        << "Decodes one M-Bus reply frame given as hexadecimal byte pairs (\"68 1F 1F 68 08 ...\"),\n"
        << "read from FILE or, without FILE or with \"-\", from standard input, and prints its\n"
        << "header and records as JSON. Each record has quantity, unit, value, storage, tariff,\n"
        << "subunit, function and raw.\n\n"
        << "  --key-file KEYFILE  decrypt the frame with the meter's AES key, kept in KEYFILE as\n"
        << "                      32 hexadecimal digits (blanks allowed; lines starting with #\n"
        << "                      are comments): the container of encrypted data a gateway\n"
        << "                      forwards when it cannot decrypt (DIF 0D, VIF FD 3B), or the\n"
        << "                      blocks of a reply whose configuration field names mode 5.\n"
        << "                      The records of the decrypted telegram are printed. The key\n"
        << "                      is read from a file so that it never shows in the process\n"
        << "                      list or the shell history, and it is never printed.\n"
        << "  -h, --help          show this help\n\n"
        << "Exit status: 0 decoded, 1 the input is not a decodable frame, the key does not\n"
        << "open it (the check that failed is named) or a record could not be decoded (its\n"
        << "reason is under \"errors\"), 2 wrong arguments.\n";
}

// Returns the exit status 1 so that main can report and leave in one statement. Messages go to
// standard error, which keeps standard output for the JSON.
int fail(const std::string& message)
{
    std::cerr << kName << ": " << message << "\n";
    return 1;
}

// False means only that the input is longer than the limit; text is then left as it was.
bool readAll(std::istream& in, std::string& text, std::streamsize limit = kMaxInput)
{
    // One byte more than allowed is asked for, which tells an input of exactly the limit from a
    // longer one: with 65536, a count of 65537 is refused.
    std::vector<char> buf(static_cast<size_t>(limit) + 1);
    in.read(buf.data(), limit + 1);
    // A short input ends the read with the stream in a failed state, which is normal here; the
    // count says how much arrived.
    const std::streamsize n = in.gcount();
    if (n > limit)
        return false;
    text.assign(buf.data(), static_cast<size_t>(n));
    return true;
}

// The key in a key file. False with the reason, which never quotes the file's text.
bool readKeyFile(const std::string& path, MbusAesKey& key, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open the key file \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    std::string text;
    if (!readAll(file, text, kMaxKeyFile)) {
        error = "the key file \"" + path + "\" is too long for one key";
        return false;
    }
    std::istringstream lines(text);
    std::string line;
    std::string digits;
    while (std::getline(lines, line)) {
        // The carriage return counts as a blank because getline removes only the line feed, so an
        // empty line of a CRLF file is skipped too.
        const size_t first = line.find_first_not_of(" \t\r");
        // Digits from several lines are joined with a blank between them, so a key may be split
        // over lines. Only a # that comes first makes a comment; after digits it stays in the text
        // and reaches setHex.
        if (first != std::string::npos && line[first] != '#')
            digits += line + " ";
    }
    if (!key.setHex(digits)) {
        error = "the key file \"" + path + "\" does not hold one key of 32 hexadecimal digits";
        return false;
    }
    return true;
}

// Called only for frames that are not long ones; whatever is neither an acknowledgement nor a
// short frame gets the default text.
const char* frameKind(int type)
{
    switch (type) {
    case MBUS_FRAME_TYPE_ACK: return "an acknowledgement";
    case MBUS_FRAME_TYPE_SHORT: return "a short frame";
    default: return "a control frame";
    }
}

} // namespace

// Works in a fixed order: arguments, hex text, frame, optional decryption, records. Each step
// before the output leaves at its first failure, so JSON is printed only for a frame that was
// decoded. Wrong arguments return 2, and later failures return 1.
int main(int argc, char** argv)
{
    std::string path;
    std::string keyPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            usage(std::cout);
            return 0;
        }
        // Caught by name, and answered without repeating the argument, because the general message
        // further down quotes what it refuses and would print the key. The equals sign in the
        // prefix keeps --key-file from matching.
        if (arg == "--key" || arg.rfind("--key=", 0) == 0) {
            std::cerr << kName << ": --key is not taken: a key on the command line shows in the process list and the "
                      << "shell history; put it in a file and give --key-file FILE\n";
            return 2;
        }
        if (arg == "--key-file" || arg.rfind("--key-file=", 0) == 0) {
            // Takes the name from the next argument, which ++i also skips in the loop, or from
            // after the equals sign. A missing or empty name ends as an empty string and is
            // refused; if the option is repeated, the last name counts.
            keyPath = arg == "--key-file" ? (i + 1 < argc ? argv[++i] : "") : arg.substr(std::strlen("--key-file="));
            if (keyPath.empty()) {
                std::cerr << kName << ": --key-file needs the name of a file holding the key\n";
                return 2;
            }
            continue;
        }
        // A lone "-" has size 1 and passes as a path, meaning standard input. A second path is
        // refused.
        if ((arg.size() > 1 && arg[0] == '-') || !path.empty()) {
            std::cerr << kName << ": unexpected argument \"" << arg << "\"\n";
            usage(std::cerr);
            return 2;
        }
        path = arg;
    }

    std::string text;
    if (path.empty() || path == "-") {
        if (!readAll(std::cin, text))
            return fail("input too long for one frame");
    } else {
        std::ifstream file(path, std::ios::binary);
        if (!file)
            return fail("cannot open \"" + path + "\": " + std::strerror(errno));
        if (!readAll(file, text))
            return fail("\"" + path + "\" is too long for one frame");
    }

    std::vector<unsigned char> bytes;
    std::string error;
    if (!mbusParseHexBytes(text, bytes, error))
        return fail(error);

    mbus_frame frame;
    std::memset(&frame, 0, sizeof frame);
    const int parsed = mbus_parse(&frame, bytes.data(), bytes.size());
    // A positive result is the number of bytes still missing, so it must be told apart before the
    // general error test below, which would call a cut-off frame invalid.
    if (parsed > 0)
        return fail("incomplete frame: at least " + std::to_string(parsed) + " more bytes expected");
    if (parsed != MBUS_PARSE_COMPLETE)
        return fail(std::string("not a valid M-Bus frame: ") + mbus_error_str());
    const int length = mbus_frame_length(&frame);
    // The length must be known to be positive before the cast, since a negative one would become a
    // huge size_t. Bytes after the frame are refused rather than ignored: 40 given for a frame of
    // 38 reports 2 extra.
    if (length > 0 && static_cast<size_t>(length) < bytes.size()) {
        const size_t extra = bytes.size() - static_cast<size_t>(length);
        return fail(std::to_string(extra) + (extra == 1 ? " byte follows" : " bytes follow")
                    + " the frame; give one frame only");
    }
    // Checked before the key is read, so a frame without records is reported as such whatever the
    // key file holds.
    if (frame.type != MBUS_FRAME_TYPE_LONG)
        return fail(std::string("the frame is ") + frameKind(frame.type) + " and carries no records");

    if (!keyPath.empty()) {
        MbusAesKey key;
        if (!readKeyFile(keyPath, key, error))
            return fail(error);
        mbus_frame opened;
        std::memset(&opened, 0, sizeof opened);
        const MbusDecryptResult result = mbusDecryptReply(frame, key, opened);
        if (result == MbusDecryptResult::Opened) {
            std::cerr << kName << ": decrypted with the key in \"" << keyPath << "\"\n";
            // From here on the decrypted telegram takes the place of the one read, and the
            // decoding below needs no second path.
            frame = opened;
        } else if (result == MbusDecryptResult::NotEncrypted) {
            // Not a failure: the frame is decoded as it came, and the exit status depends on its
            // records alone.
            std::cerr << kName << ": the frame holds nothing encrypted; the key in \"" << keyPath << "\" is not used\n";
        } else {
            return fail("the key in \"" + keyPath + "\" does not open the frame: " + mbusDecryptResultText(result));
        }
    }

    MbusDecodedFrame decoded;
    if (!mbusDecodeFrame(frame, decoded, error))
        return fail("cannot decode the frame's data: " + error);
    // Printed before the records are checked, so one bad record does not hide the others; the
    // status still becomes 1.
    std::cout << mbusDecodedFrameJson(decoded);

    int status = 0;
    // Goes on past the first bad record, so each gets its own message; the numbers count from 0.
    for (size_t i = 0; i < decoded.records.size(); ++i) {
        if (!decoded.records[i].ok()) {
            std::cerr << kName << ": record " << i << ": " << decoded.records[i].error << "\n";
            status = 1;
        }
    }
    return status;
}
