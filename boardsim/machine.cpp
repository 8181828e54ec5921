#include "machine.h"

#include <pthread.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <thread>
#include <variant>

#include "fault_decoder.h"
#include "memory_map.h"

namespace boardsim {

namespace {

constexpr std::uint32_t CPSR_I = 1u << 7;

// How often a stop that is due is repeated until the run has ended.
constexpr auto STOP_REPEAT = std::chrono::milliseconds(1);

std::string hex(std::uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%08llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string seconds_text(std::chrono::microseconds d)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g s", double(d.count()) / 1e6);
    return buf;
}

std::chrono::nanoseconds cpu_time(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

const Region& region_of(RegionKind kind)
{
    for (const auto& r : memory_map)
        if (r.kind == kind)
            return r;
    throw std::logic_error("no such region");
}

}  // namespace

std::array<std::uint32_t, 4> ServiceRecord::r0_r3() const
{
    static constexpr Reg ids[3] = {Reg::R1, Reg::R2, Reg::R3};
    std::array<std::uint32_t, 4> r{r0};
    cpu->read(ids, std::span(r).subspan(1));
    return r;
}

Machine::Machine(Board& board, const ProgramImage& image)
    : board_(board), cpu_(board.memory.ram(), board.memory.lcd(), *this), resident_(board, cpu_)
{
    resident_.load(image);
    pc_ = cpu_.reg(Reg::PC);
}

Machine::~Machine() = default;

void Machine::power_on(const ProgramImage& image)
{
    board_.power_on();
    cpu_.power_on();
    resident_.clear();
    resident_.load(image);
    pc_ = cpu_.reg(Reg::PC);
    waiting_.reset();
    result_.reset();
    fault_.reset();
    fault_pc_ = 0;
    seq_ = 0;
    stop_pc_ = 0;
    stop_in_interrupt_ = false;
    watchdog_fired_ = false;
    pause_requested_ = false;
    std::lock_guard lock(stop_mutex_);
    stop_requested_ = false;
    stop_reason_.clear();
}

bool Machine::irq_ready() const
{
    return board_.vic.irq_wanted() && !(cpu_.reg(Reg::CPSR) & CPSR_I);
}

void Machine::fault(std::string message, std::uint32_t pc, FaultKind kind)
{
    if (!fault_) {
        fault_ = std::move(message);
        fault_registers_ = cpu_.registers();
        fault_registers_[15] = pc;
        fault_pc_ = pc;
        fault_kind_ = kind;
    }
    cpu_.stop();
}

void Machine::mmio_fault(const Region& region, bool write, std::uint32_t offset, unsigned size)
{
    const std::uint32_t pc = faulting_access(cpu_.registers(), region.base + offset, write, board_.memory);
    const auto name = region.kind == RegionKind::Gpio ? Gpio::register_name(offset) : Vic::register_name(offset);
    const std::string bytes = std::to_string(size) + (size == 1 ? " byte" : " bytes");
    const std::string device(region.name);
    if (name)
        fault(std::string("guest fault: ") + (write ? "write of " : "read of ") + bytes + (write ? " to " : " from ") +
                  device + " register " + *name + " (" + hex(offset) + "), a word register, at PC " + hex(pc),
              pc, FaultKind::Access);
    else
        fault(std::string("guest fault: ") + (write ? "write to " : "read of ") + "unmodelled " + device +
                  " register " + hex(offset) + " (" + bytes + ") at PC " + hex(pc),
          pc, FaultKind::Access);
}

// Registers are 32-bit words; anything else is reported as a fault.
std::uint32_t Machine::mmio_read(const Region& region, std::uint32_t offset, unsigned size)
{
    std::optional<std::uint32_t> value;
    if (size == 4 && offset % 4 == 0)
        value = region.kind == RegionKind::Gpio ? board_.gpio.read(offset) : board_.vic.read(offset);
    if (!value) {
        mmio_fault(region, false, offset, size);
        return 0;
    }
    return *value;
}

void Machine::mmio_write(const Region& region, std::uint32_t offset, unsigned size, std::uint32_t value)
{
    const bool taken = size == 4 && offset % 4 == 0 &&
                       (region.kind == RegionKind::Gpio ? board_.gpio.write(offset, value)
                                                        : board_.vic.write(offset, value));
    if (!taken) {
        mmio_fault(region, true, offset, size);
        return;
    }
    const std::string name(region.name);
    for (auto* o : observers_)
        o->register_written(name.c_str(), offset, value);
    // An interrupt this write lets through is taken after the next service call.
    board_.update_interrupt_lines();
}

void Machine::invalid_access(int type, std::uint32_t address, int size)
{
    const char* kind = "access";
    switch (type) {
    case UC_MEM_READ_UNMAPPED: kind = "read"; break;
    case UC_MEM_WRITE_UNMAPPED: kind = "write"; break;
    case UC_MEM_FETCH_UNMAPPED: kind = "instruction fetch"; break;
    case UC_MEM_WRITE_PROT: kind = "write to read-only memory"; break;
    case UC_MEM_FETCH_PROT: kind = "instruction fetch from non-executable memory"; break;
    case UC_MEM_READ_PROT: kind = "read of protected memory"; break;
    default: break;
    }
    // A fetch from nowhere happens at the jump's target; for a data access the
    // instruction is found from the registers.
    const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
    const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
    const std::uint32_t pc = fetch ? address : faulting_access(cpu_.registers(), address, write, board_.memory);
    fault(std::string("guest fault: ") + kind + " of " + std::to_string(size) + (size == 1 ? " byte" : " bytes") +
              " at " + hex(address) + ", PC " + hex(pc),
          pc, FaultKind::Access);
}

void Machine::exception(std::uint32_t number)
{
    const auto taken = resident_.take(number, !observers_.empty());
    if (const auto* refused = std::get_if<ResidentSystem::Refused>(&taken)) {
        fault(refused->message, refused->pc,
              refused->undefined_instruction ? FaultKind::UndefinedInstruction : FaultKind::Other);
        return;
    }
    const auto& call = std::get<ResidentSystem::Call>(taken);

    // From here to the end of the call the watchdog does not count the time.
    activity_.enter_host(seq_);
    const std::uint32_t result = resident_.perform(call);
    if (!observers_.empty()) {
        const ServiceRecord rec{seq_,   board_.clock.now(), call.service, call.args,
                                result, call.pc,           resident_.depth() > 0,
                                call.r0, &cpu_};
        for (auto* o : observers_)
            o->service_called(rec);
    }
    ++seq_;
    activity_.enter_guest(seq_);
    if (mode_ == Mode::ServiceCall)
        call_made_ = true;
    // A pause or a stop asked for during the call (the window's, or an
    // expectation's that did not hold) lands right after it.
    if (board_.reset || board_.wait_until || limit_reached() || irq_ready() || call_made_ || pause_requested_ ||
        stop_requested_)
        cpu_.stop();
}

Machine::Stop Machine::ended_from_outside() const
{
    if (stop_requested_.load())
        return Stop::Stopped;
    if (watchdog_fired_.load())
        return Stop::Watchdog;
    return Stop::Returned;
}

Machine::Stop Machine::stopped_at(std::uint32_t pc, Stop s)
{
    stop_pc_ = pc;
    stop_in_interrupt_ = resident_.depth() > 0;
    return s;
}

// The run, as one loop over the innermost level: Main's, or the handler of
// the interrupt taken last. Taking an interrupt pushes the level it
// interrupts (its registers, and the wait it was in, if any); the handler's
// return pops it, so nesting costs the host a few words per level and no
// stack. Each pass starts with the interrupts waiting to be taken: after a
// handler returns, the next one is taken at once. The loop's state (pc_,
// waiting_) lives in the machine, so that a step can end anywhere in it and
// the next go on from there.
std::optional<Machine::Break> Machine::execute(Mode mode, Stop& end)
{
    bool first = true;  // a breakpoint where the step starts is passed
    bool ran = false;   // an instruction ran in this step (a wait it asked for is part of it)
    for (;;) {
        if (pause_requested_.exchange(false))
            return Break::at(Break::Kind::Paused, pc_);
        // Time is up before any interrupt still wanted is taken: its handler
        // would run past the limit.
        if (limit_reached())
            return end = Stop::TimeLimit, std::nullopt;
        if (irq_ready()) {
            if (resident_.depth() >= MAX_NESTING) {
                fault("guest fault: interrupt nesting deeper than " + std::to_string(MAX_NESTING) + " at PC " +
                          hex(pc_),
                      pc_, FaultKind::Other);
                return end = Stop::Fault, std::nullopt;
            }
            const std::uint32_t vector = resident_.enter_irq(waiting_);
            for (auto* o : observers_)
                o->interrupt_taken(board_.clock.now(), vector);
            waiting_.reset();
            pc_ = cpu_.reg(Reg::PC);
            if (mode == Mode::Instruction)
                return Break::at(Break::Kind::Step, pc_);
            continue;
        }
        if (waiting_) {
            // A wait, in virtual time; an interrupt raised by an event on the
            // way is taken at that event's time, and the wait still ends at
            // its own end, however long the handlers take. A run stopped
            // from outside during a wait ends where that stretch began.
            if (Stop s = ended_from_outside(); s != Stop::Returned)
                return end = stopped_at(pc_, s), std::nullopt;
            if (board_.clock.now() >= *waiting_) {
                waiting_.reset();
                if (limit_reached())
                    return end = Stop::TimeLimit, std::nullopt;
                if (mode == Mode::Instruction && ran)
                    return Break::at(Break::Kind::Step, pc_);
                continue;
            }
            if (limit_reached())
                return end = Stop::TimeLimit, std::nullopt;
            const Micros target = limit_ ? std::min(*waiting_, *limit_) : *waiting_;
            activity_.enter_host(seq_);
            for (auto* o : observers_)
                o->waiting(board_.clock.now(), target);
            activity_.enter_guest(seq_);
            if (Stop s = ended_from_outside(); s != Stop::Returned)
                return end = stopped_at(pc_, s), std::nullopt;
            board_.clock.advance_to(target);
            continue;
        }

        if (Stop s = ended_from_outside(); s != Stop::Returned)
            return end = stopped_at(pc_, s), std::nullopt;
        const std::uint32_t until = resident_.depth() == 0 ? MAIN_RETURN : IRQ_RETURN;
        // ... and before guest code can.
        board_.sound.catch_up(board_.clock.now());
        if (first)
            cpu_.pass_once(pc_);
        first = false;
        call_made_ = false;
        const Cpu::Stopped stopped = cpu_.start(pc_, until, mode == Mode::Instruction);
        ran = true;
        if (fault_) {
            // The CPU as the faulting instruction found it, for a debugger.
            cpu_.set_reg(Reg::PC, fault_pc_);
            pc_ = fault_pc_;
            return end = Stop::Fault, std::nullopt;
        }
        if (stopped.error) {
            const std::uint32_t at = cpu_.reg(Reg::PC);
            fault("guest fault: " + stopped.what + " at PC " + hex(at), at,
                  stopped.what == "undefined instruction" ? FaultKind::UndefinedInstruction : FaultKind::Other);
            pc_ = at;
            return end = Stop::Fault, std::nullopt;
        }
        if (board_.reset)
            return end = Stop::Reset, std::nullopt;
        pc_ = cpu_.reg(Reg::PC);
        if (pc_ == until) {
            if (resident_.depth() == 0)
                return end = Stop::Returned, std::nullopt;
            waiting_ = resident_.leave_irq();
            pc_ = cpu_.reg(Reg::PC);
            if (mode == Mode::Instruction && !waiting_)
                return Break::at(Break::Kind::Step, pc_);
            continue;
        }
        if (board_.wait_until) {
            waiting_ = board_.wait_until;
            board_.wait_until.reset();
        }
        if (stopped.breakpoint)
            return Break::at(Break::Kind::Breakpoint, pc_);
        const bool call_made = call_made_;
        if (stopped.watched)
            return Break{Break::Kind::Watchpoint, pc_, stopped.watched, stopped.watch_kind};
        if (Stop s = ended_from_outside(); s != Stop::Returned)
            return end = stopped_at(pc_, s), std::nullopt;
        if (call_made)
            return Break::at(Break::Kind::Step, pc_);
        // One instruction ran; a wait it asked for is part of it.
        if (mode == Mode::Instruction && !waiting_ && !irq_ready())
            return Break::at(Break::Kind::Step, pc_);
        if (limit_reached())
            return end = Stop::TimeLimit, std::nullopt;
    }
}

void Machine::request_stop(std::string reason)
{
    {
        std::lock_guard lock(stop_mutex_);
        if (stop_requested_)
            return;
        stop_reason_ = std::move(reason);
        stop_requested_ = true;
    }
    stop_changed_.notify_all();
}

void Machine::pause()
{
    {
        std::lock_guard lock(stop_mutex_);
        pause_requested_ = true;
    }
    stop_changed_.notify_all();
}

bool Machine::sleep_until(std::chrono::steady_clock::time_point t) const
{
    std::unique_lock lock(stop_mutex_);
    return !stop_changed_.wait_until(lock, t, [this] { return stop_requested_.load(); });
}

void Machine::watch(std::stop_token run_ended, clockid_t cpu_clock)
{
    Watchdog dog(watchdog_);
    const auto stop_wanted = [this] { return stop_requested_.load() || pause_requested_.load(); };
    std::unique_lock lock(stop_mutex_);
    while (!run_ended.stop_requested()) {
        if (stop_requested_ || watchdog_fired_ || pause_requested_) {
            // Unicorn forgets a stop that comes while no uc_emu_start runs,
            // and the run's thread may be about to start one: repeat it
            // until the run has ended.
            cpu_.stop();
            stop_changed_.wait_for(lock, run_ended, STOP_REPEAT, [] { return false; });
            continue;
        }
        const auto interval = dog.interval();
        if (interval == Watchdog::Duration::zero()) {
            stop_changed_.wait(lock, run_ended, stop_wanted);
            continue;
        }
        if (stop_changed_.wait_for(lock, run_ended, interval, stop_wanted))
            continue;
        if (dog.sample(activity_.read(), cpu_time(cpu_clock)))
            watchdog_fired_ = true;
    }
}

RunResult Machine::ended(Stop s)
{
    board_.sound.catch_up(board_.clock.now());
    switch (s) {
    case Stop::Reset: return {Outcome::Reset, "program called Reset"};
    case Stop::TimeLimit: return {Outcome::TimeLimit, "time limit reached"};
    case Stop::Returned: return {Outcome::MainReturned, "Main returned"};
    case Stop::Watchdog:
        return {Outcome::Watchdog,
                "no service call for " + seconds_text(watchdog_) +
                    (stop_in_interrupt_ ? " while taking interrupts" : "") + ", PC " + hex(stop_pc_),
                stop_pc_};
    case Stop::Stopped: {
        std::lock_guard lock(stop_mutex_);
        return {Outcome::Stopped, stop_reason_};
    }
    case Stop::Fault: break;
    }
    if (!fault_)
        return {Outcome::GuestFault, "guest fault"};
    return {Outcome::GuestFault, *fault_, fault_pc_, fault_registers_, fault_kind_};
}

Machine::Break Machine::proceed(Mode mode)
{
    if (result_)
        return Break::at(Break::Kind::Ended, pc_);
    mode_ = mode;
    clockid_t cpu_clock{};
    if (pthread_getcpuclockid(pthread_self(), &cpu_clock) != 0)
        throw std::runtime_error("cannot read the CPU time of the run's thread");
    activity_.enter_guest(seq_);
    Stop end = Stop::Returned;
    std::optional<Break> br;
    {
        // Joined before the step returns, so that no stop of its lands later.
        // One instruction cannot run away, and a thread for each would make
        // stepping (a debugger's, a profile's check) cost a thread start an
        // instruction.
        std::optional<std::jthread> watchdog;
        if (mode != Mode::Instruction)
            watchdog.emplace([this, cpu_clock](std::stop_token done) { watch(done, cpu_clock); });
        br = execute(mode, end);
    }
    mode_ = Mode::Run;
    pause_requested_ = false;
    if (br)
        return *br;
    result_ = ended(end);
    return Break::at(Break::Kind::Ended, pc_);
}

Machine::Break Machine::resume()
{
    return proceed(Mode::Run);
}

Machine::Break Machine::step_instruction()
{
    return proceed(Mode::Instruction);
}

Machine::Break Machine::step_service_call()
{
    return proceed(Mode::ServiceCall);
}

RunResult Machine::run()
{
    while (!result_)
        resume();
    return *result_;
}

void Machine::set_register(std::size_t index, std::uint32_t value)
{
    if (index > 16)
        return;
    cpu_.set_reg(Reg(index), value);
    if (index == 15)
        pc_ = value;
}

bool Machine::read_memory(std::uint32_t addr, std::span<std::uint8_t> out) const
{
    if (out.empty())
        return true;
    if (auto bytes = board_.memory.bytes(addr, std::uint32_t(out.size()))) {
        std::copy(bytes->begin(), bytes->end(), out.begin());
        return true;
    }
    const Region& resident = region_of(RegionKind::Resident);
    if (addr - resident.base < resident.size && out.size() <= resident.base + resident.size - addr)
        return cpu_.read_memory(addr, out);
    // Device registers, word by word, as the program would read them.
    for (const auto kind : {RegionKind::Gpio, RegionKind::Vic0}) {
        const Region& region = region_of(kind);
        if (addr - region.base >= region.size || out.size() > region.base + region.size - addr)
            continue;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::uint32_t offset = addr + std::uint32_t(i) - region.base;
            const auto word = kind == RegionKind::Gpio ? board_.gpio.read(offset & ~3u) : board_.vic.read(offset & ~3u);
            out[i] = std::uint8_t(word.value_or(0) >> (8 * (offset & 3)));
        }
        return true;
    }
    return false;
}

bool Machine::write_memory(std::uint32_t addr, std::span<const std::uint8_t> bytes)
{
    auto target = board_.memory.bytes(addr, std::uint32_t(bytes.size()));
    if (!target)
        return false;
    std::copy(bytes.begin(), bytes.end(), target->begin());
    cpu_.forget_code(addr, addr + std::uint32_t(bytes.size()));
    return true;
}

}  // namespace boardsim
