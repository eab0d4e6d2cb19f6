// Inside the GBK conversions: the converter of the platform
// (gbkConvertIconv.cpp: iconv of the C library; gbkConvertWin32.cpp: code
// page 936), called only for texts that hold a byte outside ASCII.
#ifndef QUILLON_GBKCONVERT_H
#define QUILLON_GBKCONVERT_H

#include <string>
#include <string_view>

namespace quillon::gbk {

enum class Direction { toGbk, toUtf8 };

// Converts `in`; a byte sequence the source set does not allow is replaced
// and skipped one byte at a time.
std::string convert(Direction direction, std::string_view in);

}  // namespace quillon::gbk

#endif  // QUILLON_GBKCONVERT_H
