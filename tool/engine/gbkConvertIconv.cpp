// SPDX-License-Identifier: MIT
// GBK conversions through iconv of the C library.
#include <iconv.h>

#include <atomic>
#include <cerrno>

#include "gbkConvert.h"

namespace quillon::gbk {
namespace {

std::atomic<bool> withheldForTests{false};

// The converters of one thread, opened at its first conversion in each
// direction and closed when the thread ends: opening one loads the
// character set's module, which would cost every text again.
class ThreadConverters {
public:
    ThreadConverters() = default;
    ThreadConverters(const ThreadConverters&) = delete;
    ThreadConverters& operator=(const ThreadConverters&) = delete;
    ~ThreadConverters()
    {
        for (iconv_t cd : cds_)
            if (cd != kNone) iconv_close(cd);
    }
    // The converter for `direction` in its initial state; kNone when the
    // C library has none (asked again next time).
    iconv_t get(Direction direction)
    {
        iconv_t& cd = cds_[direction == Direction::toGbk ? 0 : 1];
        if (cd == kNone)
            cd = direction == Direction::toGbk ? iconv_open("GBK", "UTF-8") : iconv_open("UTF-8", "GBK");
        if (cd != kNone) iconv(cd, nullptr, nullptr, nullptr, nullptr);
        return cd;
    }
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

private:
    iconv_t cds_[2] = {kNone, kNone};
};

}  // namespace

void converterWithhold(bool withheld)
{
    withheldForTests.store(withheld);
}

Converted convert(Direction direction, std::string_view in)
{
    const bool toGbk = direction == Direction::toGbk;
    const std::string_view replacement = toGbk ? "?" : "\xEF\xBF\xBD";
    Converted out;
    thread_local ThreadConverters converters;
    iconv_t cd = withheldForTests.load() ? ThreadConverters::kNone : converters.get(direction);
    if (cd == ThreadConverters::kNone) {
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
    return out;
}

}  // namespace quillon::gbk
