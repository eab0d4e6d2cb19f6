// Conversions between UTF-8 (the sources, the terminal, JSON, Qt) and GBK
// (the tool's character set: the module name, the log). iconv of the C
// library (code page 936 on Windows); invalid or cut sequences become U+FFFD
// on the way to UTF-8 and '?' on the way to GBK.
#ifndef QUILLON_GBKTEXT_H
#define QUILLON_GBKTEXT_H

#include <string>
#include <string_view>

namespace quillon {

std::string utf8ToGbk(std::string_view utf8);
std::string gbkToUtf8(std::string_view gbk);

}  // namespace quillon

#endif  // QUILLON_GBKTEXT_H
