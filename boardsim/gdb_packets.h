// The gdb remote serial protocol's wire format: packets framed as
// "$body#cs" (cs the modulo-256 sum of the body's bytes, two hex digits),
// the one-byte acks '+' and '-', the interrupt byte 0x03, hex numbers and
// hex-encoded bytes, and the escapes of binary data ('}' then the byte
// xor 0x20, for '#', '$', '}' and '*').
//
// The reader is a small state machine fed one byte at a time, since the
// wire is not to be trusted: noise between packets is skipped, a '$'
// inside a packet starts it again (the sender resent it), a packet longer
// than the reader keeps is still framed and checked, then reported as too
// long, and a checksum that is wrong or not hex is reported as such, so
// that the server answers each with what the protocol asks for.
//
// Escapes are not undone by the reader: the framing needs no knowledge of
// them ('#' and '$' never appear raw inside a body), and only the packets
// that carry binary data (X) undo them, on their data alone. gdb sends no
// run-length encoding, so none is decoded; none is written either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim::gdb {

std::uint8_t checksum(std::string_view body);
// "$body#cs".
std::string frame(std::string_view body);

std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view text);
// Pairs of hex digits, either case; nothing on an odd length or a non-hex digit.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex);
// A hex number that fits 32 bits, at least one digit, nothing else.
std::optional<std::uint32_t> parse_hex_u32(std::string_view hex);
// A 32-bit value as the target's memory holds it (little-endian), in hex.
std::string le32_hex(std::uint32_t value);
// Eight hex digits of a little-endian 32-bit value.
std::optional<std::uint32_t> parse_le32_hex(std::string_view hex);

std::string escape_binary(std::string_view bytes);
// Nothing when the data ends inside an escape.
std::optional<std::vector<std::uint8_t>> unescape_binary(std::string_view data);

struct WireEvent {
    enum class Kind {
        Packet,       // body: the packet's body, its checksum right
        BadChecksum,  // a packet whose checksum is wrong or not hex
        TooLong,      // a packet, its checksum right, longer than the reader keeps
        Ack,          // '+'
        Nack,         // '-'
        Interrupt,    // 0x03 between packets
    };
    Kind kind;
    std::string body = {};
};

class PacketReader {
public:
    explicit PacketReader(std::size_t max_body) : max_body_(max_body) {}

    std::optional<WireEvent> feed(char byte);

private:
    enum class State { Idle, Body, Checksum1, Checksum2 };
    std::size_t max_body_;
    State state_ = State::Idle;
    std::string body_;
    bool too_long_ = false;
    std::uint8_t sum_ = 0;
    int received_sum_ = 0;
};

}  // namespace boardsim::gdb
