// SPDX-License-Identifier: MIT
// Writes the window's images as the files of the Win32 resources: the two
// lamp bitmaps (24-bit BMP) and the application icon (ICO, 48, 32 and 16
// pixels, 32-bit with alpha), from the drawings the Qt window shows too.
//   quillon-images DIR
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dialogImages.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& out, unsigned v)
{
    out.push_back(v & 0xFF);
    out.push_back((v >> 8) & 0xFF);
}

// Low half first, and put16 puts the low byte first, so the order is little-endian on any host:
// 2835 (0x0B13) is written as 13 0B 00 00.
void put32(Bytes& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// BITMAPINFOHEADER of a bottom-up image; `height` doubled for an icon's
// colour and mask planes.
void infoHeader(Bytes& out, int width, int height, int bits, std::uint32_t imageBytes)
{
    put32(out, 40);
    put32(out, width);
    put32(out, height);
    put16(out, 1);
    put16(out, bits);
    put32(out, 0);  // BI_RGB
    put32(out, imageBytes);
    put32(out, 2835);  // 72 dots per inch
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
}

Bytes bitmapFile(const quillon::RgbaImage& image)
{
    // Each row is padded to a multiple of four bytes: 16 pixels take 48 bytes and need none, 17
    // would take 51 and be rounded up to 52.
    const int stride = (image.width * 3 + 3) & ~3;
    Bytes pixels;
    // The last row goes first, since a positive height in the header means a bottom-up image.
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = &image.pixels[(y * image.width + x) * 4];
            // The drawing holds red, green, blue, alpha; the file wants blue first and has no
            // place for alpha.
            pixels.insert(pixels.end(), {p[2], p[1], p[0]});
        }
        pixels.resize(pixels.size() + stride - image.width * 3, 0);
    }
    Bytes out{'B', 'M'};
    // The size counts both headers: a 16 x 16 image gives 14 + 40 + 768 = 822 bytes.
    put32(out, 14 + 40 + pixels.size());
    put32(out, 0);
    put32(out, 14 + 40);
    infoHeader(out, image.width, image.height, 24, pixels.size());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

Bytes iconEntry(const quillon::RgbaImage& image)
{
    Bytes colour, mask;
    // One bit per pixel, rounded up to whole 32-bit words: widths of 16 and 32 take 4 bytes a row,
    // 48 takes 8.
    const int maskStride = ((image.width + 31) / 32) * 4;
    for (int y = image.height - 1; y >= 0; --y) {
        Bytes maskRow(maskStride, 0);
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = &image.pixels[(y * image.width + x) * 4];
            colour.insert(colour.end(), {p[2], p[1], p[0], p[3]});
            // The leftmost pixel is the highest bit, so x = 10 sets 0x20 in byte 1. A set bit
            // means transparent; a partly transparent pixel leaves it clear and relies on its
            // alpha.
            if (p[3] == 0) maskRow[x / 8] |= 0x80 >> (x % 8);
        }
        mask.insert(mask.end(), maskRow.begin(), maskRow.end());
    }
    Bytes out;
    infoHeader(out, image.width, image.height * 2, 32, colour.size() + mask.size());
    out.insert(out.end(), colour.begin(), colour.end());
    out.insert(out.end(), mask.begin(), mask.end());
    return out;
}

Bytes iconFile()
{
    const int sizes[] = {48, 32, 16};
    std::vector<Bytes> entries;
    for (int size : sizes) entries.push_back(iconEntry(quillon::appIconImage(size)));
    Bytes out;
    put16(out, 0);
    put16(out, 1);  // an icon
    put16(out, entries.size());
    // The first image follows the 6-byte header and the 16-byte directory entries: 6 + 3 * 16 =
    // 54. Each offset assumes that the images are appended below in the same order.
    std::uint32_t offset = 6 + 16 * entries.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Width and height have one byte each, so a size above 255 would be cut off here.
        out.push_back(sizes[i]);
        out.push_back(sizes[i]);
        out.push_back(0);  // no palette
        out.push_back(0);
        put16(out, 1);
        put16(out, 32);
        put32(out, entries[i].size());
        put32(out, offset);
        offset += entries[i].size();
    }
    for (const Bytes& entry : entries) out.insert(out.end(), entry.begin(), entry.end());
    return out;
}

bool fileWrite(const std::string& path, const Bytes& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The file is closed even after a short write, and a failed close counts as failure too,
    // because buffered bytes may reach the disk only then.
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillon-images DIR\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    // The first failure skips the files after it and leaves those before it in place. The
    // directory must exist already.
    const bool ok = fileWrite(dir + "lampRed.bmp", bitmapFile(quillon::lampImage(false))) &&
                    fileWrite(dir + "lampGreen.bmp", bitmapFile(quillon::lampImage(true))) &&
                    fileWrite(dir + "quillon.ico", iconFile());
    if (!ok) std::fprintf(stderr, "quillon-images: cannot write into %s\n", argv[1]);
    return ok ? 0 : 1;
}
