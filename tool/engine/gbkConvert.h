/* SPDX-License-Identifier: MIT */
// Inside the GBK conversions: the converter of the platform
// (gbkConvertIconv.cpp: iconv of the C library; gbkConvertWin32.cpp: code
// page 936), called only for texts that hold a byte outside ASCII.
#ifndef QUILLON_GBKCONVERT_H
#define QUILLON_GBKCONVERT_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::gbk {

enum class Direction { toGbk, toUtf8 };

struct Converted {
    std::string text;
    // The converter could not be opened; text is empty.
    bool unavailable = false;
    // Offsets in the input of the sequences that are no character of the
    // source set or have no form in the target set; each was replaced.
    std::vector<std::size_t> bad;
};

// Converts `in`; a sequence that does not convert is replaced ('?' in GBK,
// U+FFFD in UTF-8) and skipped one byte at a time.
Converted convert(Direction direction, std::string_view in);

// The length of the whole UTF-8 character that starts at `at` (2 to 4), 0
// when no whole multi-byte character starts there.
std::size_t utf8CharLength(std::string_view in, std::size_t at);

// For tests: while set, the converter behaves as one that cannot be opened
// (a C library without its GBK module).
void converterWithhold(bool withheld);

}  // namespace quillon::gbk

#endif  // QUILLON_GBKCONVERT_H
