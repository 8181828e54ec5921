/*
 * Turns packet bodies into wire bytes and wire bytes back into events, and converts the numbers,
 * byte strings and binary data that bodies carry. The encoders share one hex writer, and the
 * decoders return an empty optional on bad input, so a caller can reject a packet before acting on
 * it. PacketReader keeps its state between calls, so a packet may arrive split at any byte; it
 * sums the body as it comes in and compares once both checksum digits are there.
 */
#include "gdb_packets.h"

#include <charconv>

namespace boardsim::gdb {

namespace {

constexpr char DIGITS[] = "0123456789abcdef";

// Gives 0 to 15, or -1 for a character that is no hex digit; callers must test for that before
// they shift or combine the result.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void append_hex_byte(std::string& out, std::uint8_t b)
{
    out += DIGITS[b >> 4];
    out += DIGITS[b & 0xf];
}

}  // namespace

std::uint8_t checksum(std::string_view body)
{
    std::uint8_t sum = 0;
    for (const char c : body)
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    return sum;
}

// The four extra bytes reserved are '$', '#' and two digits. The body "OK" sums to 0x4f + 0x4b =
// 0x9a and becomes "$OK#9a"; an empty body gives "$#00". The body is copied as it is, so binary
// data must be escaped beforehand.
std::string frame(std::string_view body)
{
    std::string out;
    out.reserve(body.size() + 4);
    out += '$';
    out += body;
    out += '#';
    append_hex_byte(out, checksum(body));
    return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes)
        append_hex_byte(out, b);
    return out;
}

std::string to_hex(std::string_view text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (const char c : text)
        append_hex_byte(out, static_cast<std::uint8_t>(c));
    return out;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_digit(hex[i]);
        const int lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

std::optional<std::uint32_t> parse_hex_u32(std::string_view hex)
{
    std::uint32_t value = 0;
    // from_chars takes no sign, space or 0x prefix, and fails on empty text or a value over
    // 0xffffffff. It stops at the first other character, so the end pointer is compared too:
    // "10,4" is refused, not read as 0x10.
    const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    if (ec != std::errc{} || end != hex.data() + hex.size())
        return std::nullopt;
    return value;
}

std::string le32_hex(std::uint32_t value)
{
    // Lowest byte first, whatever the host's own order: 0x12345678 becomes "78563412".
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return to_hex(bytes);
}

std::optional<std::uint32_t> parse_le32_hex(std::string_view hex)
{
    if (hex.size() != 8)
        return std::nullopt;
    const auto bytes = from_hex(hex);
    if (!bytes)
        return std::nullopt;
    const auto& b = *bytes;
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

std::string escape_binary(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        if (c == '#' || c == '$' || c == '}' || c == '*') {
            // '}' must be escaped as well, or the reader would take it for the start of an escape:
            // 0x7d goes out as 0x7d 0x5d.
            out += '}';
            out += static_cast<char>(c ^ 0x20);
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> unescape_binary(std::string_view data)
{
    std::vector<std::uint8_t> out;
    out.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '}') {
            if (++i == data.size())
                return std::nullopt;
            out.push_back(static_cast<std::uint8_t>(data[i] ^ 0x20));
        } else {
            out.push_back(static_cast<std::uint8_t>(data[i]));
        }
    }
    return out;
}

// Breaking out of the outer switch means a '$' was read and leads to the reset at the end; every
// other path returns from inside.
std::optional<WireEvent> PacketReader::feed(char byte)
{
    switch (state_) {
    case State::Idle:
        switch (byte) {
        case '$':
            break;
        case '+':
            return WireEvent{WireEvent::Kind::Ack};
        case '-':
            return WireEvent{WireEvent::Kind::Nack};
        case '\x03':
            return WireEvent{WireEvent::Kind::Interrupt};
        default:
            return std::nullopt;  // noise between packets
        }
        break;
    case State::Body:
        if (byte == '#') {
            state_ = State::Checksum1;
            return std::nullopt;
        }
        if (byte != '$') {
            sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(byte));
            if (body_.size() < max_body_)
                body_ += byte;
            else
                too_long_ = true;
            return std::nullopt;
        }
        break;  // a packet started again
    case State::Checksum1:
    case State::Checksum2: {
        const int digit = hex_digit(byte);
        if (digit < 0) {
            // The packet is lost; a '$' is the start of the next one.
            const bool restart = byte == '$';
            state_ = State::Idle;
            if (restart) {
                state_ = State::Body;
                body_.clear();
                too_long_ = false;
                sum_ = 0;
            }
            return WireEvent{WireEvent::Kind::BadChecksum};
        }
        if (state_ == State::Checksum1) {
            received_sum_ = digit << 4;
            state_ = State::Checksum2;
            return std::nullopt;
        }
        state_ = State::Idle;
        if ((received_sum_ | digit) != sum_)
            return WireEvent{WireEvent::Kind::BadChecksum};
        if (too_long_)
            return WireEvent{WireEvent::Kind::TooLong};
        // The move leaves body_ with unspecified content, so the clear at the next '$' is needed
        // even after a complete packet.
        return WireEvent{WireEvent::Kind::Packet, std::move(body_)};
    }
    }
    // A packet starts.
    state_ = State::Body;
    body_.clear();
    too_long_ = false;
    sum_ = 0;
    return std::nullopt;
}

}  // namespace boardsim::gdb
