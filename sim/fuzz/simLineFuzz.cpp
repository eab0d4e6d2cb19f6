// SPDX-License-Identifier: MIT
// The module's receiver and command handling under arbitrary line input,
// in arbitrary chunks and pauses. Every answer must be a frame the codec can
// carry, for the command and mode that asked.
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>

#include "frameCodec.h"
#include "simLine.h"
#include "simModule.h"

using namespace orvan;
using namespace orvan::sim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static constexpr std::chrono::milliseconds kPause[] = {
        std::chrono::milliseconds(0), std::chrono::milliseconds(1), std::chrono::milliseconds(99),
        std::chrono::milliseconds(250)};
    LineReceiver rx(std::chrono::milliseconds(100));
    SimModule module;
    Clock::time_point now{};
    size_t i = 0;
    while (i < size) {
        // A chunk header: low 6 bits the chunk length, high 2 bits the pause
        // before it; bit 0 of the pause byte also decides injected refusals.
        const uint8_t h = data[i++];
        now += kPause[h >> 6];
        const size_t n = std::min<size_t>(h & 0x3F, size - i);
        Clock::time_point at[64];
        for (size_t k = 0; k < n; ++k) at[k] = now;
        rx.feed(data + i, n, at);
        i += n;
        LineReceiver::Event ev;
        while (rx.next(now, ev)) {
            if (ev.rawLen > LineReceiver::kRawMax) abort();
            if (ev.kind != LineReceiver::Kind::frame) continue;
            COMMFORAT ans{};
            const TimeOfDay tod{static_cast<uint32_t>(h) * 1000u, static_cast<uint16_t>(h)};
            if (module.handle(ev.rec, (h & 1) != 0, tod, ans) != Verdict::answer) continue;
            INT8U frame[kFrameMax];
            const size_t len = frameEncode(ans, frame, sizeof frame);
            if (len == 0 || frame[1] != ev.rec.ucCmd || frame[4] != ev.rec.ucDatBuf[0]) abort();
            COMMFORAT back{};
            if (frameDecode(frame, len, back).status != DecodeStatus::ok) abort();
        }
    }
    return 0;
}
