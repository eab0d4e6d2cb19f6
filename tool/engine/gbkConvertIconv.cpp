// GBK conversions through iconv of the C library.
#include <iconv.h>

#include <atomic>
#include <cerrno>

#include "gbkConvert.h"

namespace quillon::gbk {
namespace {

std::atomic<bool> withheldForTests{false};

}  // namespace

void converterWithhold(bool withheld)
{
    withheldForTests.store(withheld);
}

Converted convert(Direction direction, std::string_view in)
{
    const bool toGbk = direction == Direction::toGbk;
    const char* to = toGbk ? "GBK" : "UTF-8";
    const char* from = toGbk ? "UTF-8" : "GBK";
    const std::string_view replacement = toGbk ? "?" : "\xEF\xBF\xBD";
    Converted out;
    iconv_t cd = withheldForTests.load() ? reinterpret_cast<iconv_t>(-1) : iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        out.unavailable = true;
        return out;
    }
    out.text.reserve(in.size() * 2);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char chunk[256];
    while (srcLeft > 0) {
        char* dst = chunk;
        size_t dstLeft = sizeof chunk;
        const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.text.append(chunk, static_cast<size_t>(dst - chunk));
        if (rc != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ (not a character of the set, or none of the target) or
        // EINVAL (cut at the end).
        const std::size_t at = static_cast<std::size_t>(src - in.data());
        out.bad.push_back(at);
        out.text.append(replacement);
        // A whole character GBK has no form for goes as one; a byte that
        // starts no character, alone.
        const std::size_t whole = toGbk ? utf8CharLength(in, at) : 0;
        const std::size_t skip = whole > 0 ? whole : 1;
        src += skip;
        srcLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = chunk;
    size_t dstLeft = sizeof chunk;
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.text.append(chunk, static_cast<size_t>(dst - chunk));
    iconv_close(cd);
    return out;
}

}  // namespace quillon::gbk
