// GBK conversions through iconv of the C library.
#include <iconv.h>

#include <cerrno>

#include "gbkConvert.h"

namespace quillon::gbk {

std::string convert(Direction direction, std::string_view in)
{
    const bool toGbk = direction == Direction::toGbk;
    const char* to = toGbk ? "GBK" : "UTF-8";
    const char* from = toGbk ? "UTF-8" : "GBK";
    const std::string_view replacement = toGbk ? "?" : "\xEF\xBF\xBD";
    std::string out;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return out;
    out.reserve(in.size() * 2);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char chunk[256];
    while (srcLeft > 0) {
        char* dst = chunk;
        size_t dstLeft = sizeof chunk;
        const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(chunk, static_cast<size_t>(dst - chunk));
        if (rc != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ (not a character of the set) or EINVAL (cut at the end).
        out.append(replacement);
        ++src;
        --srcLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = chunk;
    size_t dstLeft = sizeof chunk;
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(chunk, static_cast<size_t>(dst - chunk));
    iconv_close(cd);
    return out;
}

}  // namespace quillon::gbk
