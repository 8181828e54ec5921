#include "trace.h"

#include <cstdio>

namespace boardsim {

std::string json_string(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

TraceWriter::TraceWriter(const std::string& path, Board& board) : out_(path), board_(board) {}

void TraceWriter::service_called(const ServiceRecord& r)
{
    std::string line = "{\"seq\":" + std::to_string(r.seq) + ",\"time_us\":" + std::to_string(r.time) +
                       ",\"service\":" + std::to_string(r.service->number) + ",\"name\":\"" +
                       std::string(r.service->name) + "\",\"args\":[";
    for (int i = 0; i < r.service->arg_count; ++i)
        line += (i ? "," : "") + std::to_string(r.args[std::size_t(i)]);
    line += "],\"result\":" + std::to_string(r.result) + ",\"pc\":" + std::to_string(r.pc) +
            ",\"r0_r3\":[";
    for (int i = 0; i < 4; ++i)
        line += (i ? "," : "") + std::to_string(r.r0_r3[std::size_t(i)]);
    line += "]";
    if (r.service->text_arg >= 0) {
        auto text = board_.memory.c_string(r.args[std::size_t(r.service->text_arg)]);
        line += ",\"text\":" + (text ? json_string(*text) : std::string("null"));
    }
    if (r.in_interrupt)
        line += ",\"in_interrupt\":true";
    line += "}\n";
    out_ << line;
}

void TraceWriter::interrupt_taken(Micros at, std::uint32_t vector)
{
    out_ << "{\"time_us\":" << at << ",\"irq\":16,\"vector\":" << vector << "}\n";
}

}  // namespace boardsim
