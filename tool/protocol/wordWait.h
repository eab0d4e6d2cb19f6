/* SPDX-License-Identifier: MIT */
// A wait on a 32-bit word: the system's own sleep on an address (a futex on
// Linux, WaitOnAddress on Windows), with no mutex around it, so that the
// waker and the woken make no system call but the sleep and the wake. One
// file per platform (wordWaitLinux.cpp, wordWaitWin32.cpp).
#ifndef QUILLON_WORDWAIT_H
#define QUILLON_WORDWAIT_H

#include <atomic>
#include <chrono>
#include <cstdint>

namespace quillon {

// Sleeps while `word` holds `seen`, for at most about `timeout`. It may
// return sooner, the word unchanged: the caller looks at the word and its
// own deadline again.
void wordWait(const std::atomic<std::uint32_t>& word, std::uint32_t seen, std::chrono::microseconds timeout);
// Wakes every thread sleeping in wordWait on `word`.
void wordWakeAll(std::atomic<std::uint32_t>& word);

}  // namespace quillon

#endif  // QUILLON_WORDWAIT_H
