#include "gbkText.h"

#include <algorithm>

#include "gbkConvert.h"

namespace quillon {
namespace {

// Both sets hold ASCII as itself: most texts (every hexadecimal cell) need no
// converter at all.
bool isAscii(std::string_view in)
{
    return std::all_of(in.begin(), in.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string utf8ToGbk(std::string_view utf8)
{
    if (isAscii(utf8)) return std::string(utf8);
    return gbk::convert(gbk::Direction::toGbk, utf8);
}

std::string gbkToUtf8(std::string_view gbk)
{
    if (isAscii(gbk)) return std::string(gbk);
    return gbk::convert(gbk::Direction::toUtf8, gbk);
}

}  // namespace quillon
