// 24-bit BMP files made on the host, for the tests and the benchmark of
// picview's conversion: the little-endian header words and a plain file.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace harness::bmp {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t get32(const Bytes& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

inline void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// A row's bytes, padded to whole words.
inline unsigned stride_of(unsigned w)
{
    return (3 * w + 3) / 4 * 4;
}

struct Bgr {
    std::uint8_t b, g, r;
};

// A plain bottom-up 24-bit file: 14-byte file header, 40-byte information
// header, the padded rows of `pixel(x, y)` (y = 0 the top row), then `tail`.
// The pad bytes are not zero, so that a row read across them shows.
inline Bytes make_bmp(unsigned w, unsigned h, const std::function<Bgr(unsigned, unsigned)>& pixel,
                      const Bytes& tail = {})
{
    const unsigned stride = stride_of(w);
    Bytes f(54, 0);
    f[0] = 'B';
    f[1] = 'M';
    put32(f, 2, std::uint32_t(54 + std::size_t(stride) * h + tail.size()));
    put32(f, 10, 54);
    put32(f, 14, 40);
    put32(f, 18, w);
    put32(f, 22, h);
    f[26] = 1;
    f[28] = 24;
    put32(f, 34, stride * h);
    for (unsigned row = 0; row < h; ++row) {
        const unsigned y = h - 1 - row;
        for (unsigned x = 0; x < w; ++x) {
            const Bgr p = pixel(x, y);
            f.insert(f.end(), {p.b, p.g, p.r});
        }
        f.insert(f.end(), stride - 3 * w, 0xA5);
    }
    f.insert(f.end(), tail.begin(), tail.end());
    return f;
}

}  // namespace harness::bmp
