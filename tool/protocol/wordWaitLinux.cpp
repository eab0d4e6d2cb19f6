// SPDX-License-Identifier: MIT
// wordWait.h on Linux: the process-private futex of the word.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

#include "wordWait.h"

namespace quillon {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "a futex is the word itself");

void wordWait(const std::atomic<std::uint32_t>& word, std::uint32_t seen, std::chrono::microseconds timeout)
{
    if (timeout <= std::chrono::microseconds::zero()) return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec relative{static_cast<time_t>(seconds.count()),
                            static_cast<long>((timeout - seconds).count() * 1000)};
    // The kernel sleeps only while the word still holds `seen`; a wake, a
    // signal or the timeout ends the sleep (EAGAIN, EINTR, ETIMEDOUT: the
    // caller looks again).
    syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, seen, &relative, nullptr, 0);
}

void wordWakeAll(std::atomic<std::uint32_t>& word)
{
    syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace quillon
