// SPDX-License-Identifier: MIT
// wordWait.h on Windows: WaitOnAddress on the word (Windows 8 and later).
#include <windows.h>

#include "wordWait.h"

namespace quillon {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the address waited on is the word itself");

void wordWait(const std::atomic<std::uint32_t>& word, std::uint32_t seen, std::chrono::microseconds timeout)
{
    if (timeout <= std::chrono::microseconds::zero()) return;
    // Whole milliseconds, rounded up, below INFINITE.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    const DWORD wait = ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
    std::uint32_t compare = seen;
    WaitOnAddress(const_cast<std::atomic<std::uint32_t>*>(&word), &compare, sizeof compare, wait);
}

void wordWakeAll(std::atomic<std::uint32_t>& word)
{
    WakeByAddressAll(&word);
}

}  // namespace quillon
