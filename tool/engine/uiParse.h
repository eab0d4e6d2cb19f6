/* SPDX-License-Identifier: MIT */
// The window's small conversions, free of any toolkit: the rate and port of a
// list selection, the emergency code field and the hexadecimal entry of an
// identity write. The runner reads its actions' values with them too.
#ifndef QUILLON_UIPARSE_H
#define QUILLON_UIPARSE_H

#include <array>
#include <cstddef>
#include <string_view>

#include "kvTypes.h"

namespace quillon {

// Rate in bit/s of a rate-list selection: the low 8 bits of the index (-1,
// no selection, is 255); 0..6 are 1200..57600, everything else 115200.
INT32U baudRateOf(int selectedIndex);
// The index byte a baud change sends for a selection.
INT8U baudIndexOf(int selectedIndex);
// Port number of a port-list selection: index + 1 as 8 bits (none gives 0).
INT8U portNumberOf(int selectedIndex);

// Reads five bytes from the first 15 bytes of `text`: each one to two
// hexadecimal digits, blanks before a field skipped, reading stops at the
// first field that cannot be read; bytes not read are 0. No sign, no 0x.
// `fields`, when given, gets the number of fields read (0 to 5) and `end`
// the position after the last of them.
std::array<INT8U, 5> emergencyCodeParse(std::string_view text, int* fields = nullptr,
                                        std::size_t* end = nullptr);

// The identity-write conversion of `text` (at most its first 9 bytes are
// looked at, as the caller cuts them): empty is 0; every byte must be a
// hexadecimal digit, else false. The first of 9 digits adds nothing (its
// weight is shifted out of 32 bits).
bool hexValueParse(std::string_view text, INT32U& value);

}  // namespace quillon

#endif  // QUILLON_UIPARSE_H
