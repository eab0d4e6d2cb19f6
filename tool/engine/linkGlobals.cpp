// SPDX-License-Identifier: MIT
// The names of the window link's state, commLock, commPortNumber and
// readBuf: references into the window station's link, so that they keep the
// syntax of the objects they were. Binding them makes the window's station
// as the program starts, so they are a file of their own, linked only into
// the programs that use them.
#include "station.h"
#include "uartLink.h"

namespace quillon {

std::recursive_mutex& commLock = windowStation().link().commLock();
std::atomic<INT8U>& commPortNumber = windowStation().link().portNumber();
INT8U (&readBuf)[kReadMax] = windowStation().link().readBuf();

}  // namespace quillon
