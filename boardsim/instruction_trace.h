// The instruction trace: one line for every guest instruction that runs,
//
//   20000040 e92d4010 push {r4, lr}
//
// its address, its encoding (8 hex digits, or 4 for Thumb, as the CPSR's
// T bit says) and its disassembly by Capstone, with a line of its own for
// each service call, right after its software interrupt, and for each
// interrupt taken, right before its handler's first instruction:
//
//   -- service Put_Pixel(10, 20, 255) = 0 at 0.000002 s
//   -- interrupt: vector 0x200000d4 at 0.300000 s
//
// (arguments and results under 65536 in decimal, the rest in hex).
//
// A range keeps only the instructions whose address lies in it (the
// service lines of their calls, and every interrupt line, stay). Keeping
// only the last N instructions holds their addresses in a ring, with the
// Thumb state in bit 0, and writes the lines when the run ends, with the
// encodings read from memory then: per instruction it stores one word, so
// that the run goes at near its full speed.
#pragma once

#include <capstone/capstone.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine.h"
#include "output_file.h"

namespace boardsim {

// Addresses from `from` up to, not including, `to`.
struct AddressRange {
    std::uint32_t from = 0;
    std::uint64_t to = std::uint64_t(1) << 32;
    bool contains(std::uint32_t a) const { return a >= from && a < to; }
};

// "FROM:TO", each a hex address or a function's name, read from the linked
// ELF `symbols` (a name as TO: the end of that function). Without 0x, a
// part that is hex digits only is a function's name when one has it.
// Nothing, with the reason in `error`, for a range that is malformed,
// empty, or names what `symbols` does not define.
std::optional<AddressRange> parse_address_range(std::string_view text, const std::string& symbols,
                                                std::string& error);

class InstructionTrace : public CodeObserver, public MachineObserver {
public:
    // The trace goes to `path` through an OutputFile: ok() says whether it
    // could be created, error() why not.
    InstructionTrace(const std::string& path, Machine& machine);
    ~InstructionTrace() override;
    InstructionTrace(const InstructionTrace&) = delete;
    InstructionTrace& operator=(const InstructionTrace&) = delete;
    bool ok() const { return out_ && disassembler_; }
    const std::string& error() const { return error_; }

    void set_range(AddressRange range) { range_ = range; }
    // Only the last `count` instructions (at least 1), written by finish().
    void keep_last(std::size_t count);
    // At most this many bytes, cut at the last whole line; reached() then.
    void set_limit(std::uint64_t bytes) { limit_ = bytes; }
    bool reached() const { return cut_; }

    // Starts watching the machine's code and its service calls.
    void attach();
    // Writes what is kept, closes and puts the file in place; false, with
    // the reason in error(), when a write failed.
    bool finish();

    // CodeObserver
    void block(std::uint32_t address, std::uint32_t size) override;
    void instruction(std::uint32_t address) override;
    // MachineObserver
    void service_called(const ServiceRecord& r) override;
    void interrupt_taken(Micros at, std::uint32_t vector) override;

private:
    // A service call or an interrupt, as it is kept until its line is
    // written: salute makes a million calls, most of them never written.
    struct Marker {
        std::uint64_t after;     // how many instructions had been kept before it
        Micros time;
        const Service* service;  // nullptr for an interrupt
        ServiceArgs args;
        std::uint32_t value;     // the call's result, or the interrupt's vector
    };
    static std::string marker_line(const Marker& m);
    // The line of the instruction at `address` (bit 0: Thumb).
    std::string line(std::uint32_t address);
    void put(std::string_view line);
    void mark(const Marker& m);

    Machine& machine_;
    std::optional<OutputFile> out_;
    std::string error_;
    csh disassembler_ = 0;
    AddressRange range_;
    std::uint32_t thumb_ = 0;  // 1 while the block running is Thumb code
    std::uint64_t limit_ = UINT64_MAX;
    bool cut_ = false;
    bool finished_ = false;
    bool attached_ = false;

    // Keeping the last N: the ring of addresses, and the markers among them.
    std::vector<std::uint32_t> ring_;
    std::size_t next_ = 0;       // where the next address goes in the ring
    std::uint64_t kept_ = 0;     // instructions kept so far
    std::deque<Marker> markers_;
};

}  // namespace boardsim
