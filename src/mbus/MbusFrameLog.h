#pragma once

#include <QString>

#include <cstddef>

// Text of a raw frame for the frame log: every byte as "%02X", separated by
// spaces, except the key bytes of a key-writing command (CI 0x51 with a
// variable-length record VIF FD, VIFE 19), which read "**" so that AES keys
// never reach the log file or the log panel.
QString frameLogText(const unsigned char* frame, size_t length);

