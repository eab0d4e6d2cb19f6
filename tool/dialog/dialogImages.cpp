// SPDX-License-Identifier: MIT
#include "dialogImages.h"

#include <algorithm>
#include <cmath>

namespace quillon {

// Computes the window's images pixel by pixel, with no drawing library and no shared state. The
// lamp is filled from a table of column spans with hard edges. The icon instead tests sample
// points inside each pixel against geometric shapes scaled from its size, and turns the counts
// into colour and alpha.
RgbaImage lampImage(bool green)
{
    // First and last coloured column of rows 0..7; rows 8..15 mirror them.
    static constexpr int kSpan[8][2] = {{-1, -2}, {5, 10}, {4, 11}, {3, 12},
                                        {2, 13},  {1, 14}, {1, 14}, {1, 14}};
    RgbaImage image{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 255)};
    for (int y = 0; y < 16; ++y) {
        // Row 15 uses entry 0, whose last column lies before its first, so the loop below runs
        // zero times and the row stays white.
        const auto& span = kSpan[y < 8 ? y : 15 - y];
        for (int x = span[0]; x <= span[1]; ++x) {
            std::uint8_t* pixel = &image.pixels[(y * 16 + x) * 4];
            pixel[0] = green ? 0 : 255;
            pixel[1] = green ? 255 : 0;
            pixel[2] = 0;
        }
    }
    return image;
}

namespace {

// Distance from p to the segment a-b.
double segmentDistance(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax, dy = by - ay;
    // Clamping t to the segment gives the tail round ends. a and b must differ, or this divides by
    // zero.
    const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

}  // namespace

RgbaImage appIconImage(int size)
{
    RgbaImage image{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4, 0)};
    const double s = size;
    // At size 48 these are 8, 13.44, 6 and 24.
    const double corner = s / 6.0, ring = s * 0.28, pen = s / 8.0, centre = s / 2.0;
    constexpr int kSamples = 4;  // per axis, for smooth edges
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            int tile = 0, mark = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double px = x + (sx + 0.5) / kSamples, py = y + (sy + 0.5) / kSamples;
                    // The tile: a square with rounded corners.
                    const double qx = std::max(std::abs(px - centre) - (centre - corner - 0.5), 0.0);
                    const double qy = std::max(std::abs(py - centre) - (centre - corner - 0.5), 0.0);
                    if (std::hypot(qx, qy) > corner) continue;
                    ++tile;
                    // The "Q": a ring and its tail.
                    const bool onRing = std::abs(std::hypot(px - centre, py - centre) - ring) <= pen / 2;
                    const bool onTail = segmentDistance(px, py, centre + ring * 0.4, centre + ring * 0.4,
                                                        centre + ring * 1.2, centre + ring * 1.2) <= pen / 2;
                    if (onRing || onTail) ++mark;
                }
            }
            std::uint8_t* pixel = &image.pixels[(static_cast<std::size_t>(y) * size + x) * 4];
            // Such a pixel stays fully transparent, and the division below never sees a zero.
            if (tile == 0) continue;
            // Blue tile, green mark, blended by how much of the pixel each covers.
            const double m = double(mark) / tile;
            // The colour depends only on the samples inside the tile and is not multiplied by
            // alpha. With half of them marked, m is 0.5 and the pixel becomes 16, 149, 70.
            pixel[0] = static_cast<std::uint8_t>(std::lround(0x1f * (1 - m)));
            pixel[1] = static_cast<std::uint8_t>(std::lround(0x4e * (1 - m) + 220 * m));
            pixel[2] = static_cast<std::uint8_t>(std::lround(0x8c * (1 - m)));
            // A pixel in the middle of a side at size 48 has 8 of its 16 samples in the tile,
            // giving alpha 128.
            pixel[3] = static_cast<std::uint8_t>(std::lround(255.0 * tile / (kSamples * kSamples)));
        }
    }
    return image;
}

}  // namespace quillon
