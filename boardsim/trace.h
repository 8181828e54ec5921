// The trace: one JSON object per line for every service call, and one for
// every interrupt taken. Service records carry seq, time_us, service, name,
// args, result, pc and r0_r3 (the argument registers of the call as the
// stub left them), plus text where an argument is a text; interrupt records
// carry time_us, irq and vector.
#pragma once

#include <fstream>
#include <string>

#include "machine.h"

namespace boardsim {

class TraceWriter : public MachineObserver {
public:
    TraceWriter(const std::string& path, Board& board);
    bool ok() const { return bool(out_); }

    void service_called(const ServiceRecord& r) override;
    void interrupt_taken(Micros at, std::uint32_t vector) override;

private:
    std::ofstream out_;
    Board& board_;
};

// A text as a JSON string literal.
std::string json_string(std::string_view text);

}  // namespace boardsim
