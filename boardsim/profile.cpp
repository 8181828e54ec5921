#include "profile.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "output_file.h"
#include "services.h"

namespace boardsim {

namespace {

std::string hex(std::uint32_t value)
{
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

constexpr const char* INTERRUPT = "(interrupt)";

}  // namespace

Profile::Profile(Machine& machine, const SourceMap& map) : machine_(machine), map_(map)
{
    machine_.add_code_observer(*this, false);
    machine_.add_observer(*this);
}

Profile::~Profile() { machine_.remove_code_observer(*this); }

std::uint32_t Profile::word(std::uint32_t address) const
{
    std::array<std::uint8_t, 4> bytes{};
    if (!machine_.read_memory(address, bytes))
        return 0;
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

// The same calls that a backtrace takes return addresses after (backtrace.h).
bool Profile::call_instruction(std::uint32_t address) const
{
    const std::uint32_t call = word(address);
    const bool bl = call >> 28 != 0xF && (call & 0x0F000000) == 0x0B000000;
    const bool blx = (call & 0x0FFFFFF0) == 0x012FFF30;
    if (bl || blx)
        return true;
    const bool bx = (call & 0x0FFFFFF0) == 0x012FFF10;
    const bool mov_pc = (call & 0x0FFFFFF0) == 0x01A0F000;
    const bool ldr_pc = (call & 0x0C50F000) == 0x0410F000;
    return (bx || mov_pc || ldr_pc) && (word(address - 4) & 0x0FFFFFFF) == 0x01A0E00F;
}

std::uint32_t Profile::function_named(const std::string& name, const std::string& file)
{
    const auto [at, added] = function_index_.try_emplace(name, std::uint32_t(functions_.size()));
    if (added)
        functions_.push_back({name, file, {}});
    return at->second;
}

// The function whose code holds `address`: by the map's function symbols,
// or, for code it does not know, the code the frame entered at.
std::uint32_t Profile::function_of(std::uint32_t address, std::uint32_t frame_entry)
{
    // Asked of the map once an address: calls and services repeat millions of times.
    auto [cached, added] = entry_at_.try_emplace(address);
    if (added)
        cached->second = map_.function_entry(address);
    const std::optional<std::uint32_t> entry = cached->second;
    const std::uint32_t start = entry ? *entry : frame_entry;
    const auto known = entry_function_.find(start);
    if (known != entry_function_.end())
        return known->second;
    // The out-of-line function, not one inlined at its entry.
    const auto calls = entry ? map_.inlined_calls(start) : std::vector<SourcePlace>();
    const SourcePlace place = calls.empty() ? SourcePlace{} : calls.back();
    const std::string name = place.function.empty() ? hex(start) : place.function;
    const std::uint32_t f = function_named(name, place.file);
    entry_function_.emplace(start, f);
    return f;
}

std::uint32_t Profile::block_at(std::uint32_t address, std::uint32_t size)
{
    const std::uint64_t key = std::uint64_t(address) << 32 | size;
    const auto found = block_index_.find(key);
    if (found != block_index_.end())
        return found->second;
    const std::uint32_t entry = stack_.empty() ? address : stack_.back().entry;
    // Asked once a block: the CPU's state, read from a hook, costs.
    const bool thumb = machine_.thumb();
    const std::uint32_t instructions = size / (thumb ? 2 : 4);
    Block b{address, size, instructions, function_of(address, entry),
            !thumb && instructions > 0 && call_instruction(address + size - 4)};
    b.thumb = thumb;
    const auto index = std::uint32_t(blocks_.size());
    block_index_.emplace(key, index);
    blocks_.push_back(b);
    return index;
}

// Costs of the code at interrupt level `level`: the frames of that level
// count them, the ones an interrupt entered above it do not.
void Profile::add(Cost cost, std::size_t level)
{
    total_.ir += cost.ir;
    total_.us += cost.us;
    if (level_.size() <= level)
        level_.resize(level + 1);
    level_[level].ir += cost.ir;
    level_[level].us += cost.us;
}

void Profile::push(std::uint32_t return_address, bool interrupt, std::uint32_t entry, ArcKey arc)
{
    if (interrupt)
        ++interrupts_open_;
    if (level_.size() <= interrupts_open_)
        level_.resize(interrupts_open_ + 1);
    stack_.push_back({return_address, interrupt, false, entry, arc, interrupts_open_, level_[interrupts_open_]});
}

void Profile::pop()
{
    const Frame& f = stack_.back();
    if (f.interrupt)
        --interrupts_open_;
    if (f.has_arc) {
        Arc& arc = arcs_[f.arc];
        ++arc.calls;
        arc.inclusive.ir += level_[f.level].ir - f.at_entry.ir;
        arc.inclusive.us += level_[f.level].us - f.at_entry.us;
    }
    stack_.pop_back();
}

// Closes the interrupt frames beyond the `open` outermost ones: the
// machine has left them (their handlers return to the resident page, where
// no block of the program's runs).
void Profile::leave_interrupts(std::size_t open)
{
    while (interrupts_open_ > open) {
        while (!stack_.back().interrupt)
            pop();
        pop();
    }
}

// A wait ends with the next thing that happens after it: its time goes to
// the service that asked for it, and to every frame open.
void Profile::end_wait(Micros now)
{
    if (!wait_)
        return;
    const std::uint64_t us = now > wait_->from ? now - wait_->from : 0;
    arcs_[wait_->arc].inclusive.us += us;
    functions_[wait_->arc.callee].service_us += us;
    add({0, us}, wait_->level);
    wait_.reset();
}

void Profile::block(std::uint32_t address, std::uint32_t size)
{
    if (wait_)
        end_wait(machine_.board().clock.now());
    leave_interrupts(machine_.interrupt_depth());
    const Block* caller = last_ == NONE ? nullptr : &blocks_[last_];
    bool entered = true;  // a frame is pushed for this block, its callee still to be named
    if (stack_.empty()) {
        push(0, false, address, {});
        entered = false;
    } else if (pending_interrupt_) {
        pending_interrupt_ = false;
        push(0, false, address, {function_named(INTERRUPT, ""), 0, 0});
    } else if (caller && caller->ends_in_call && address != caller->address + caller->size) {
        const std::uint32_t site = caller->address + caller->size - 4;
        push(caller->address + caller->size, false, address, {caller->function, site, 0});
    } else {
        entered = false;
        // A return: to the frame whose return address this is, above the
        // interrupt (if any) that the code runs in.
        for (std::size_t i = stack_.size(); i-- > 0 && !stack_[i].interrupt;)
            if (stack_[i].return_address == address) {
                while (stack_.size() > i)
                    pop();
                break;
            }
    }
    // The block that followed this one last time is most often the one now.
    std::uint32_t index = caller ? caller->next : NONE;
    if (index == NONE || blocks_[index].address != address || blocks_[index].size != size) {
        index = block_at(address, size);
        if (caller)
            blocks_[last_].next = index;
    }
    Block& b = blocks_[index];
    if (entered) {
        stack_.back().arc.callee = b.function;
        stack_.back().has_arc = true;
    }
    ++b.runs;
    add({b.instructions, 0}, interrupts_open_);
    last_ = index;
}

void Profile::service_called(const ServiceRecord& record)
{
    end_wait(record.time);
    leave_interrupts(machine_.interrupt_depth());
    // The software interrupt ended the block run last.
    Block* swi = last_ != NONE && record.pc - blocks_[last_].address < blocks_[last_].size ? &blocks_[last_] : nullptr;
    std::uint32_t caller = 0;
    if (swi) {
        caller = swi->function;
    } else {
        caller = function_of(record.pc, stack_.empty() ? record.pc : stack_.back().entry);
    }
    auto [named, added] = service_function_.try_emplace(record.service);
    if (added)
        named->second = function_named("service " + std::string(record.service->name), "");
    const std::uint32_t service = named->second;
    const ArcKey key{caller, record.pc, service};
    // Each block that ends in a software interrupt keeps its call's arc.
    std::pair<const ArcKey, Arc>* arc = swi ? swi->service_arc : nullptr;
    if (!arc || arc->first != key) {
        arc = &*arcs_.try_emplace(key).first;
        if (swi)
            swi->service_arc = arc;
    }
    ++arc->second.calls;
    arc->second.inclusive.us += SERVICE_CALL_TIME;
    functions_[service].service_us += SERVICE_CALL_TIME;
    add({0, SERVICE_CALL_TIME}, interrupts_open_);
    const std::size_t level = machine_.interrupt_depth();
    if (waits_for_.size() <= level)
        waits_for_.resize(level + 1);
    waits_for_[level] = key;
}

// The wait of the innermost level, which asked for it by its last service
// call; it goes on (with a call again) after each interrupt it lets in.
void Profile::waiting(Micros from, Micros)
{
    end_wait(from);
    const std::size_t level = machine_.interrupt_depth();
    leave_interrupts(level);
    if (level < waits_for_.size() && waits_for_[level])
        wait_ = Wait{*waits_for_[level], from, interrupts_open_};
}

void Profile::interrupt_taken(Micros at, std::uint32_t)
{
    end_wait(at);
    // One taken as soon as the handler before it returned: that one is over.
    const std::size_t depth = machine_.interrupt_depth();
    leave_interrupts(depth > 0 ? depth - 1 : 0);
    push(0, true, 0, {});
    // The handler's first block is entered by a call from "(interrupt)".
    last_ = NONE;
    pending_interrupt_ = true;
}

void Profile::finish(const RunResult& result)
{
    if (finished_)
        return;
    finished_ = true;
    end_wait(machine_.board().clock.now());
    if (result.pc && last_ != NONE && *result.pc - blocks_[last_].address < blocks_[last_].size) {
        // The last block ran up to the instruction at pc, not past it.
        Block& b = blocks_[last_];
        const std::uint32_t ran = (*result.pc - b.address) / (b.thumb ? 2 : 4);
        --b.runs;
        total_.ir -= b.instructions - ran;
        level_[interrupts_open_].ir -= b.instructions - ran;
        ++partial_[{std::uint32_t(&b - blocks_.data()), ran}];
    }
    while (!stack_.empty())
        pop();
}

std::string Profile::text(const std::string& command) const
{
    // Self Ir of each function, by instruction address.
    std::vector<std::map<std::uint32_t, std::uint64_t>> lines(functions_.size());
    const auto count = [&](const Block& b, std::uint32_t instructions, std::uint64_t runs) {
        for (std::uint32_t i = 0; i < instructions; ++i)
            lines[b.function][b.address + (b.thumb ? 2 : 4) * i] += runs;
    };
    for (const Block& b : blocks_)
        if (b.runs)
            count(b, b.instructions, b.runs);
    for (const auto& [at, runs] : partial_)
        count(blocks_[at.first], at.second, runs);

    std::vector<std::uint32_t> order(functions_.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return functions_[a].name < functions_[b].name; });
    const auto file_of = [](const std::string& file) { return file.empty() ? std::string("???") : file; };

    std::string out = "# callgrind format\nversion: 1\ncreator: boardsim\n";
    out += "cmd: " + command + "\n";
    out += "positions: instr line\nevents: Ir us\n";
    out += "summary: " + std::to_string(total_.ir) + " " + std::to_string(total_.us) + "\n";
    for (const std::uint32_t f : order) {
        const Function& function = functions_[f];
        const bool service = function.service_us > 0;
        bool calls = false;
        for (const auto& [key, arc] : arcs_)
            calls = calls || key.caller == f;
        if (lines[f].empty() && !service && !calls)
            continue;
        out += "\nfl=" + file_of(function.file) + "\nfn=" + function.name + "\n";
        std::string file = function.file;
        std::map<std::uint32_t, int> line_of;
        const auto place_line = [&](std::uint32_t address) {
            const auto place = map_.find(address);
            const std::string at = place && !place->file.empty() ? place->file : function.file;
            if (at != file) {
                out += (at == function.file ? "fe=" : "fi=") + file_of(at) + "\n";
                file = at;
            }
            return place ? place->line : 0;
        };
        for (const auto& [address, ir] : lines[f])
            out += hex(address) + " " + std::to_string(place_line(address)) + " " + std::to_string(ir) + "\n";
        if (service)
            out += "0 0 0 " + std::to_string(function.service_us) + "\n";
        for (const auto& [key, arc] : arcs_) {
            if (key.caller != f)
                continue;
            const Function& callee = functions_[key.callee];
            const int line = key.site ? place_line(key.site) : 0;
            out += "cfi=" + file_of(callee.file) + "\ncfn=" + callee.name + "\n";
            out += "calls=" + std::to_string(arc.calls) + " 0 0\n";
            out += hex(key.site) + " " + std::to_string(line) + " " + std::to_string(arc.inclusive.ir) + " " +
                   std::to_string(arc.inclusive.us) + "\n";
        }
    }
    return out;
}

bool Profile::write(const std::string& path, const std::string& command, std::string& error) const
{
    auto file = OutputFile::create(path, error);
    if (!file)
        return false;
    file->write(text(command));
    return file->commit(error);
}

}  // namespace boardsim
