// taveloconf-decode: decodes one M-Bus reply frame, given as hexadecimal byte pairs (as the log
// writes them), into its header and records as JSON.
#include "mbusdecode/MbusDecodeJson.h"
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
const std::streamsize kMaxInput = 64 * 1024;   // far more than one frame's hex text

void usage(std::ostream& out)
{
    out << "Usage: " << kName << " [FILE]\n"
        << "Decodes one M-Bus reply frame given as hexadecimal byte pairs (\"68 1F 1F 68 08 ...\"),\n"
        << "read from FILE or, without FILE or with \"-\", from standard input, and prints its\n"
        << "header and records as JSON. Each record has quantity, unit, value, storage, tariff,\n"
        << "subunit, function and raw.\n\n"
        << "  -h, --help   show this help\n\n"
        << "Exit status: 0 decoded, 1 the input is not a decodable frame or a record could not\n"
        << "be decoded (its reason is under \"errors\"), 2 wrong arguments.\n";
}

int fail(const std::string& message)
{
    std::cerr << kName << ": " << message << "\n";
    return 1;
}

bool readAll(std::istream& in, std::string& text)
{
    std::vector<char> buf(static_cast<size_t>(kMaxInput) + 1);
    in.read(buf.data(), kMaxInput + 1);
    const std::streamsize n = in.gcount();
    if (n > kMaxInput)
        return false;
    text.assign(buf.data(), static_cast<size_t>(n));
    return true;
}

const char* frameKind(int type)
{
    switch (type) {
    case MBUS_FRAME_TYPE_ACK: return "an acknowledgement";
    case MBUS_FRAME_TYPE_SHORT: return "a short frame";
    default: return "a control frame";
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            usage(std::cout);
            return 0;
        }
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
    if (parsed > 0)
        return fail("incomplete frame: at least " + std::to_string(parsed) + " more bytes expected");
    if (parsed != MBUS_PARSE_COMPLETE)
        return fail(std::string("not a valid M-Bus frame: ") + mbus_error_str());
    const int length = mbus_frame_length(&frame);
    if (length > 0 && static_cast<size_t>(length) < bytes.size()) {
        const size_t extra = bytes.size() - static_cast<size_t>(length);
        return fail(std::to_string(extra) + (extra == 1 ? " byte follows" : " bytes follow")
                    + " the frame; give one frame only");
    }
    if (frame.type != MBUS_FRAME_TYPE_LONG)
        return fail(std::string("the frame is ") + frameKind(frame.type) + " and carries no records");

    MbusDecodedFrame decoded;
    if (!mbusDecodeFrame(frame, decoded, error))
        return fail("cannot decode the frame's data: " + error);
    std::cout << mbusDecodedFrameJson(decoded);

    int status = 0;
    for (size_t i = 0; i < decoded.records.size(); ++i) {
        if (!decoded.records[i].ok()) {
            std::cerr << kName << ": record " << i << ": " << decoded.records[i].error << "\n";
            status = 1;
        }
    }
    return status;
}
