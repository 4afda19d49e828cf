#pragma once

// What every bus completion receives. A result that is not a success carries a
// default value (null pointer, zero, empty text or list).
//
// status: 0 failure (no or no valid answer, sending failed, request discarded,
//           unexpected content)
//         1 success, value is valid
//         2 the meter answered without any data record
//         3 the reply holds an encrypted container the gateway could not decrypt
//         4 a reply arrived but could not be parsed as M-Bus data
template <typename T>
struct MbusResult
{
    int status = 0;
    T value{};
};
