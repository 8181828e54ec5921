/*
 * Turns the machine's callbacks into text lines, either at once or when the run ends. Without a
 * ring, instruction() and mark() format and write straight away; with one set by keep_last(), they
 * store only addresses and markers, and finish() formats both, merged by instruction count. Both
 * ways end in put(), which enforces the byte limit and sets cut_. Instructions take their Thumb
 * bit from the last block() call, so that call has to come before them.
 */
#include "instruction_trace.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "elf32.h"

namespace boardsim {

namespace {

// A hex address, with or without 0x; nothing for anything else.
std::optional<std::uint64_t> hex_address(std::string_view text)
{
    // from_chars() knows no 0x prefix: it would read the 0 and stop at the x.
    if (text.starts_with("0x") || text.starts_with("0X"))
        text.remove_prefix(2);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // from_chars() stops quietly at the first character that is no hex digit, so the end is
    // checked too. The value is parsed in 64 bits, so 100000000 parses and is turned down here.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 0xFFFFFFFFu)
        return std::nullopt;
    return value;
}

// A call's argument or result: small numbers as a reader counts them,
// addresses and masks in hex.
std::string number(std::uint32_t v)
{
    char buf[16];
    // 65535 prints as 65535, and 65536 as 0x10000.
    std::snprintf(buf, sizeof buf, v < 0x10000 ? "%u" : "0x%x", v);
    return buf;
}

std::string seconds(Micros t)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", double(t) / 1e6);
    return buf;
}

}  // namespace

std::optional<AddressRange> parse_address_range(std::string_view text, const std::string& symbols,
                                                std::string& error)
{
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        error = "not FROM:TO: " + std::string(text);
        return std::nullopt;
    }
    // The symbols are read only when a name needs them.
    std::optional<std::vector<elf32::Symbol>> table;
    // The table stays loaded for the second lookup, and the returned pointer points into it. The
    // error parameter hides the outer one, so that a caller can discard the message.
    auto function = [&](std::string_view name, std::string& error) -> const elf32::Symbol* {
        if (!table) {
            std::ifstream in(symbols, std::ios::binary);
            const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
            std::string why;
            // Reading through the buffer iterator leaves the stream's state alone, so `in` still
            // tells whether the file opened.
            const auto elf = in ? elf32::File::parse(bytes, why) : std::nullopt;
            if (!elf) {
                error = "cannot read function names from " + symbols + ": " + (in ? why : "no such file");
                return nullptr;
            }
            table = elf->symbols();
        }
        for (const auto& s : *table)
            if (s.type == elf32::STT_FUNC && s.name == name)
                return &s;
        error = "no function named " + std::string(name) + " in " + symbols;
        return nullptr;
    };
    auto end = [&](std::string_view part, bool is_to) -> std::optional<std::uint64_t> {
        if (part.empty()) {
            error = std::string("no ") + (is_to ? "TO" : "FROM") + " in " + std::string(text);
            return std::nullopt;
        }
        const auto address = hex_address(part);
        if (part.starts_with("0x") || part.starts_with("0X")) {
            if (!address)
                error = "not a 32-bit hex address: " + std::string(part);
            return address;
        }
        // A function's name before bare hex: Add or Fade is a name to the
        // reader, and an address only when no function has it.
        std::string not_a_name;
        // When the part is also valid hex, a failed lookup is no error: 20000040 works even if the
        // symbols cannot be read.
        const elf32::Symbol* s = function(part, address ? not_a_name : error);
        if (!s)
            return address;
        const std::uint64_t start = s->value & ~1u;  // bit 0 marks Thumb code
        // Thumb code with value 0x20000101 and size 0x20 gives 0x20000100 as FROM and 0x20000120
        // as TO, so NAME:NAME covers the whole function.
        return is_to ? start + s->size : start;
    };
    const auto from = end(text.substr(0, colon), false);
    if (!from)
        return std::nullopt;
    const auto to = end(text.substr(colon + 1), true);
    if (!to)
        return std::nullopt;
    if (*to <= *from) {
        error = "empty range " + std::string(text) + " (TO must lie above FROM)";
        return std::nullopt;
    }
    return AddressRange{std::uint32_t(*from), *to};
}

InstructionTrace::InstructionTrace(const std::string& path, Machine& machine)
    : machine_(machine), out_(OutputFile::create(path, error_))
{
    if (out_ && cs_open(CS_ARCH_ARM, CS_MODE_ARM, &disassembler_) != CS_ERR_OK) {
        // Zero stands for no open handle: ok() is then false and the destructor skips cs_close().
        disassembler_ = 0;
        error_ = "cannot start the disassembler";
    }
}

InstructionTrace::~InstructionTrace()
{
    if (attached_)
        machine_.remove_code_observer(*this);
    if (disassembler_)
        cs_close(&disassembler_);
}

void InstructionTrace::keep_last(std::size_t count)
{
    // An empty ring means writing at once, so a count of 0 becomes 1 instead of turning the ring
    // off. next_ and kept_ are not reset, so this belongs before the run.
    ring_.assign(std::max<std::size_t>(count, 1), 0);
}

void InstructionTrace::attach()
{
    machine_.add_code_observer(*this, true);
    machine_.add_observer(*this);
    attached_ = true;
}

void InstructionTrace::block(std::uint32_t, std::uint32_t)
{
    // A block is all of one state: Unicorn ends one at every BX.
    thumb_ = machine_.thumb() ? 1 : 0;
}

void InstructionTrace::instruction(std::uint32_t address)
{
    // Skipped instructions do not count in kept_, so the ring holds the last N within the range.
    if (!range_.contains(address))
        return;
    if (!ring_.empty()) {
        // ARM and Thumb instructions lie at even addresses, which leaves bit 0 free for the state.
        ring_[next_] = address | thumb_;
        if (++next_ == ring_.size())
            next_ = 0;
        ++kept_;
        return;
    }
    if (!cut_)
        put(line(address | thumb_));
}

void InstructionTrace::service_called(const ServiceRecord& r)
{
    if (range_.contains(r.pc))
        mark({kept_, r.time, r.service, r.args, r.result});
}

void InstructionTrace::interrupt_taken(Micros at, std::uint32_t vector)
{
    mark({kept_, at, nullptr, {}, vector});
}

void InstructionTrace::mark(const Marker& m)
{
    if (ring_.empty()) {
        if (!cut_)
            put(marker_line(m));
        return;
    }
    // Markers older than the ring's oldest instruction can no longer be written.
    while (!markers_.empty() && markers_.front().after + ring_.size() < kept_)
        markers_.pop_front();
    // Markers stay in order of `after`, since kept_ never falls, and finish() relies on that. With
    // a ring of 4 and kept_ at 10, a marker with `after` 5 is dropped above, while 6 stays:
    // instruction 6 is the oldest one left.
    markers_.push_back(m);
}

std::string InstructionTrace::marker_line(const Marker& m)
{
    if (!m.service) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "-- interrupt: vector 0x%08x at %s s\n", m.value, seconds(m.time).c_str());
        return buf;
    }
    std::string text = "-- service " + std::string(m.service->name) + "(";
    for (int i = 0; i < m.service->arg_count; ++i)
        text += (i ? ", " : "") + number(m.args[std::size_t(i)]);
    return text + ") = " + number(m.value) + " at " + seconds(m.time) + " s\n";
}

std::string InstructionTrace::line(std::uint32_t address)
{
    const bool thumb = address & 1;
    address &= ~1u;
    const std::size_t size = thumb ? 2 : 4;
    std::uint8_t code[4] = {};
    char head[32];
    if (!machine_.read_memory(address, std::span(code, size))) {
        std::snprintf(head, sizeof head, "%08x %s (not readable)\n", address, thumb ? "????" : "????????");
        return head;
    }
    // Lowest byte first: 10 40 2d e9 becomes e92d4010.
    const std::uint32_t word = thumb ? std::uint32_t(code[0] | code[1] << 8)
                                     : std::uint32_t(code[0] | code[1] << 8 | code[2] << 16 | code[3] << 24);
    std::snprintf(head, sizeof head, thumb ? "%08x %04x " : "%08x %08x ", address, word);
    std::string text = head;
    // One handle serves both states, so the mode has to be set before each disassembly.
    cs_option(disassembler_, CS_OPT_MODE, thumb ? CS_MODE_THUMB : CS_MODE_ARM);
    cs_insn* insn = nullptr;
    const std::size_t count = cs_disasm(disassembler_, code, size, address, 1, &insn);
    if (count == 0) {
        text += "(undefined)";
    } else {
        text += insn->mnemonic;
        if (insn->op_str[0])
            text += std::string(" ") + insn->op_str;
        // Capstone allocates the instruction only when it decodes one, so there is nothing to free
        // in the other branch.
        cs_free(insn, count);
    }
    return text + "\n";
}

void InstructionTrace::put(std::string_view text)
{
    // Tested before writing, so the file never ends inside a line. Callers check cut_ first;
    // otherwise a later, shorter line could still slip in after the gap.
    if (out_->size() + text.size() > limit_) {
        cut_ = true;
        return;
    }
    out_->write(text);
}

bool InstructionTrace::finish()
{
    if (finished_ || !out_)
        return bool(out_);
    finished_ = true;
    if (!ring_.empty()) {
        const std::uint64_t count = std::min<std::uint64_t>(kept_, ring_.size());
        const std::uint64_t first = kept_ - count;  // the number of the first instruction written
        auto marker = markers_.begin();
        // Runs one step past the last instruction, for markers that came after it. With a ring of
        // 4 and kept_ at 6, first is 2, instructions 2 to 5 come from slots 2, 3, 0, 1, and n = 6
        // writes only markers.
        for (std::uint64_t n = first; n <= kept_ && !cut_; ++n) {
            // Markers from before the first kept instruction are stepped over unwritten.
            for (; marker != markers_.end() && marker->after <= n && !cut_; ++marker)
                if (marker->after == n)
                    put(marker_line(*marker));
            if (n < kept_ && !cut_)
                put(line(ring_[n % ring_.size()]));
        }
    }
    return out_->commit(error_);
}

}  // namespace boardsim
