// The trace: one JSON object per line for every service call, and one for
// every interrupt taken. Service records carry seq, time_us, service, name,
// args, result, pc and r0_r3 (the argument registers of the call as the
// stub left them), plus text where an argument is a text; interrupt records
// carry time_us, irq and vector.
//
// A text is the guest's bytes up to its NUL, each as the code point of its
// value (bytes from 0x80 up as \u0080 to \u00ff, as Latin-1 reads them):
// whatever a program passes, every line is plain ASCII and valid JSON, and
// a reader gets the bytes back by encoding the string as Latin-1. It is
// null when the argument does not lead to a NUL within 4096 bytes of one
// memory block (RAM or the frame buffer).
//
// Services can be left out by name (salute's million Put_Pixel calls would
// make a trace of hundreds of megabytes). Their calls still count for seq,
// and when anything is left out the trace ends with one summary line:
//   {"summary":{"calls":N,"interrupts":I,"omitted":{"Put_Pixel":K}}}
// where N counts every service call, traced or not.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "machine.h"
#include "output_file.h"

namespace boardsim {

class TraceWriter : public MachineObserver {
public:
    // The trace goes to a temporary file beside `path` and takes its place
    // when finished (OutputFile): ok() says whether it could be created,
    // error() why not.
    TraceWriter(const std::string& path, Board& board);
    ~TraceWriter() override;
    bool ok() const { return bool(out_); }
    const std::string& error() const { return error_; }

    // The trace holds at most this many bytes: past it, it ends at the last
    // whole line that fits, and reached() says so.
    void set_limit(std::uint64_t bytes) { limit_ = bytes; }
    bool reached() const { return cut_; }

    // Leaves these services out of the trace. Returns false, and changes
    // nothing, when a name is not a service of the board.
    bool omit(const std::vector<std::string>& names, std::string& error);
    // Writes the summary line (when anything is omitted), closes the file
    // and puts it in place. False when a write failed, with the reason in
    // error(); the file that stood there before then stays.
    bool finish();
    // Drops the trace: the temporary file goes, and whatever stood at the
    // path stays (a run that never began leaves no trace).
    void discard()
    {
        finished_ = true;
        out_.reset();
    }

    void service_called(const ServiceRecord& r) override;
    void interrupt_taken(Micros at, std::uint32_t vector) override;

private:
    void put(const std::string& line);

    std::optional<OutputFile> out_;
    std::string error_;
    std::uint64_t limit_ = UINT64_MAX;
    bool cut_ = false;
    bool failed_ = false;  // a write failed: finish() says why
    Board& board_;
    std::array<bool, SERVICE_NUMBERS> omitted_{};
    std::array<std::uint64_t, SERVICE_NUMBERS> omitted_calls_{};  // by service number
    // The omitted services by name, for the summary in name order.
    std::map<std::string_view, std::uint32_t> omitted_numbers_;
    std::uint64_t calls_ = 0;
    std::uint64_t interrupts_ = 0;
    bool finished_ = false;
};

// A text as a JSON string literal, its bytes as code points 0 to 255.
std::string json_string(std::string_view text);

// The services named in a comma-separated list ("Put_Pixel,Delay").
std::vector<std::string> split_names(std::string_view list);

}  // namespace boardsim
