// An animated PNG (APNG) as boardsim's capture writes it, read back
// independently of the board's code: chunk by chunk, every CRC checked, and
// its frames composed onto an RGB canvas as a player would.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace harness {

struct Apng {
    struct Frame {
        std::uint32_t w, h, x, y;
        std::uint16_t delay_num, delay_den;
        std::vector<std::uint8_t> zdata;
    };
    std::uint32_t width = 0, height = 0, num_frames = 0, num_plays = 0;
    std::vector<Frame> frames;
    std::vector<std::uint32_t> sequence;  // of fcTL and fdAT, in file order

    static std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

    explicit Apng(const std::vector<std::uint8_t>& file)
    {
        static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        if (file.size() < 8 || std::memcmp(file.data(), sig, 8) != 0)
            throw std::runtime_error("not a PNG");
        bool ended = false;
        for (std::size_t at = 8; at < file.size();) {
            if (at + 12 > file.size())
                throw std::runtime_error("truncated chunk");
            const std::uint32_t len = be32(&file[at]);
            const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
            const std::uint8_t* data = &file[at + 8];
            if (at + 12 + len > file.size())
                throw std::runtime_error("chunk past the end");
            if (crc32(0, &file[at + 4], uInt(len + 4)) != be32(data + len))
                throw std::runtime_error("bad CRC in " + type);
            if (type == "IHDR") {
                width = be32(data);
                height = be32(data + 4);
            } else if (type == "acTL") {
                num_frames = be32(data);
                num_plays = be32(data + 4);
            } else if (type == "fcTL") {
                sequence.push_back(be32(data));
                frames.push_back({be32(data + 4), be32(data + 8), be32(data + 12), be32(data + 16),
                                  std::uint16_t(data[20] << 8 | data[21]), std::uint16_t(data[22] << 8 | data[23]),
                                  {}});
                if (data[24] != 0 || data[25] != 0)
                    throw std::runtime_error("unexpected dispose or blend op");
            } else if (type == "IDAT") {
                if (frames.size() != 1)
                    throw std::runtime_error("IDAT is not the first frame");
                frames.back().zdata.insert(frames.back().zdata.end(), data, data + len);
            } else if (type == "fdAT") {
                sequence.push_back(be32(data));
                frames.back().zdata.insert(frames.back().zdata.end(), data + 4, data + len);
            } else if (type == "IEND") {
                ended = true;
            }
            at += 12 + len;
        }
        if (!ended)
            throw std::runtime_error("no IEND");
    }

    // Draws frame i onto an RGB canvas of width x height.
    void apply(std::size_t i, std::vector<std::uint8_t>& canvas) const
    {
        const Frame& f = frames.at(i);
        const std::size_t stride = 1 + std::size_t(f.w) * 3;
        std::vector<std::uint8_t> raw(stride * f.h);
        uLongf size = uLongf(raw.size());
        if (uncompress(raw.data(), &size, f.zdata.data(), uLong(f.zdata.size())) != Z_OK || size != raw.size())
            throw std::runtime_error("bad frame data");
        std::vector<std::uint8_t> prev(stride - 1, 0), row(stride - 1);
        for (std::uint32_t y = 0; y < f.h; ++y) {
            const std::uint8_t filter = raw[y * stride];
            for (std::size_t k = 0; k + 1 < stride; ++k) {
                const int a = k >= 3 ? row[k - 3] : 0, b = prev[k], c = k >= 3 ? prev[k - 3] : 0;
                int p = a + b - c, pred = 0;
                switch (filter) {
                case 0: pred = 0; break;
                case 1: pred = a; break;
                case 2: pred = b; break;
                case 3: pred = (a + b) / 2; break;
                case 4: pred = (std::abs(p - a) <= std::abs(p - b) && std::abs(p - a) <= std::abs(p - c)) ? a
                               : std::abs(p - b) <= std::abs(p - c)                                    ? b
                                                                                                       : c;
                    break;
                default: throw std::runtime_error("bad filter");
                }
                row[k] = std::uint8_t(raw[y * stride + 1 + k] + pred);
            }
            std::memcpy(&canvas[((f.y + y) * width + f.x) * 3], row.data(), row.size());
            prev = row;
        }
    }
};

}  // namespace harness
