// A per-function profile of a run, written in callgrind's format (as
// valgrind's documentation of the format describes it), for callgrind_annotate or
// KCachegrind to read. Two events: Ir, the guest instructions run, and us,
// the virtual time that service calls took (their SERVICE_CALL_TIME and any
// wait they asked for).
//
// The costs come from the blocks the CPU runs (a block's instructions once
// per run of it) and from the calls between functions, which a shadow call
// stack follows: a block that starts after one that ended in a call (BL,
// BLX, or ARMv4T's mov lr, pc and a branch) is the callee's entry, and one
// that starts at a return address on the stack returns to that frame (also
// past frames a longjmp skips). A service is a function of its own,
// "service NAME", called by the function that made the software interrupt.
// An interrupt pushes a frame "(interrupt)" that calls its handler, so that
// the handler's cost is not the interrupted code's; it is popped when the
// machine has left the interrupt.
//
// Everything written is sorted (functions by name, lines by address), so a
// run gives the same file byte for byte.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cpu.h"
#include "machine.h"
#include "source_map.h"

namespace boardsim {

class Profile : public CodeObserver, public MachineObserver {
public:
    // Attaches itself to `machine` (as its code observer and an observer),
    // for as long as the machine runs: `machine` and `map` must outlive the
    // runs. `map` names the code, and may know nothing.
    Profile(Machine& machine, const SourceMap& map);
    ~Profile() override;
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    // The run has ended so: a block cut short by a fault counts only the
    // instructions before the one at result.pc. Closes every frame.
    void finish(const RunResult& result);
    // The profile in callgrind's format; `command` for its "cmd:" line.
    std::string text(const std::string& command) const;
    // Writes text() to `path` through an OutputFile; false and why in `error`.
    bool write(const std::string& path, const std::string& command, std::string& error) const;

    // Instructions counted in all.
    std::uint64_t instructions() const { return total_.ir; }

    // CodeObserver
    void block(std::uint32_t address, std::uint32_t size) override;
    // MachineObserver
    void service_called(const ServiceRecord& record) override;
    void waiting(Micros from, Micros until) override;
    void interrupt_taken(Micros at, std::uint32_t vector) override;

private:
    struct Cost {
        std::uint64_t ir = 0;
        std::uint64_t us = 0;
    };
    static constexpr std::uint32_t NONE = ~std::uint32_t(0);
    struct Arc;
    struct ArcKey;
    struct Block {
        std::uint32_t address;
        std::uint32_t size;
        std::uint32_t instructions;
        std::uint32_t function;  // index in functions_
        bool ends_in_call;  // ARM code only
        bool thumb = false;
        std::uint64_t runs = 0;
        std::uint32_t next = NONE;  // the block that ran after it last
        std::pair<const ArcKey, Arc>* service_arc = nullptr;  // its software interrupt's call, last time
    };
    struct Function {
        std::string name;
        std::string file;  // of its entry, "" when unknown
        std::uint64_t service_us = 0;  // a service's own time
    };
    struct Arc {
        std::uint64_t calls = 0;
        Cost inclusive;
    };
    // caller function, call site (address of the call), callee function
    struct ArcKey {
        std::uint32_t caller;
        std::uint32_t site;
        std::uint32_t callee;
        auto operator<=>(const ArcKey&) const = default;
    };
    struct Frame {
        std::uint32_t return_address;  // 0: none (the bottom, an interrupt)
        bool interrupt;
        bool has_arc;  // entered by a call (from code, or an interrupt)
        std::uint32_t entry;  // where the frame's code began
        ArcKey arc;
        std::size_t level;  // interrupt frames open, this one's among them
        Cost at_entry;      // level_[level] then
    };

    std::uint32_t block_at(std::uint32_t address, std::uint32_t size);
    std::uint32_t function_of(std::uint32_t address, std::uint32_t frame_entry);
    std::uint32_t function_named(const std::string& name, const std::string& file);
    void push(std::uint32_t return_address, bool interrupt, std::uint32_t entry, ArcKey arc);
    void pop();
    void add(Cost cost, std::size_t level);
    void leave_interrupts(std::size_t open);
    void end_wait(Micros now);
    bool call_instruction(std::uint32_t address) const;
    std::uint32_t word(std::uint32_t address) const;

    Machine& machine_;
    const SourceMap& map_;
    std::vector<Block> blocks_;
    std::unordered_map<std::uint64_t, std::uint32_t> block_index_;
    std::vector<Function> functions_;
    std::unordered_map<std::string, std::uint32_t> function_index_;
    std::unordered_map<std::uint32_t, std::uint32_t> entry_function_;  // function entry -> function
    std::unordered_map<std::uint32_t, std::optional<std::uint32_t>> entry_at_;  // address -> its function's entry
    std::map<ArcKey, Arc> arcs_;
    std::unordered_map<const Service*, std::uint32_t> service_function_;
    std::vector<Frame> stack_;
    std::size_t interrupts_open_ = 0;
    Cost total_{};
    std::vector<Cost> level_;  // the costs run at each interrupt level
    // The block run last, and whether it ended in a call.
    std::uint32_t last_ = NONE;  // index in blocks_
    // For each interrupt level, the service arc that a wait belongs to.
    std::vector<std::optional<ArcKey>> waits_for_;
    struct Wait {
        ArcKey arc;
        Micros from;
        std::size_t level;
    };
    std::optional<Wait> wait_;  // the wait going on
    // Blocks cut short by a fault: (address, instructions run) -> runs.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> partial_;
    bool pending_interrupt_ = false;  // the next block is a handler's entry
    bool finished_ = false;
};

}  // namespace boardsim
