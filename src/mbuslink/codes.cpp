// Manufacturer codes and the per-thread error text.
#include "mbuslink/mbus.h"

#include <cstdarg>
#include <cstdio>

namespace {
thread_local char g_error[256] = "no error";
thread_local char g_manufacturer[4];
thread_local int g_errno = 0;
}

unsigned int mbus_manufacturer_id(const char* manufacturer)
{
    if (!manufacturer)
        return 0;
    unsigned int id = 0;
    for (int i = 0; i < 3; ++i) {
        char c = manufacturer[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        // Also catches the terminator of a string shorter than three characters, so nothing past
        // its end is read.
        if (c < 'A' || c > 'Z')
            return 0;
        // Each letter takes five bits, A as 1 up to Z as 26: "ABC" gives 1, then 34, then 1091
        // (0x0443).
        id = id * 32 + static_cast<unsigned int>(c - 64);
    }
    if (manufacturer[3] != '\0')
        return 0;
    return id;
}

const char* mbus_decode_manufacturer(unsigned char byte1, unsigned char byte2)
{
    const unsigned int id = static_cast<unsigned int>(byte1) | (static_cast<unsigned int>(byte2) << 8);
    // Undoes the packing five bits at a time: bytes 0x43 and 0x04 make 0x0443 and so "ABC". A
    // group outside 1 to 26 yields a non-letter, such as '@' for 0.
    g_manufacturer[0] = static_cast<char>(((id >> 10) & 0x1F) + 64);
    g_manufacturer[1] = static_cast<char>(((id >> 5) & 0x1F) + 64);
    g_manufacturer[2] = static_cast<char>((id & 0x1F) + 64);
    g_manufacturer[3] = '\0';
    return g_manufacturer;
}

const char* mbus_error_str(void)
{
    return g_error;
}

void mbus_error_str_set(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Longer text is cut to 255 characters plus the terminator.
    std::vsnprintf(g_error, sizeof g_error, format, args);
    va_end(args);
    g_errno = 0;
}

int mbus_error_errno(void)
{
    return g_errno;
}

void mbus_error_errno_set(int error)
{
    g_errno = error;
}
