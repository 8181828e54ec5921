/*
 * Writes service calls and interrupts as lines of JSON while the machine runs. Each callback
 * counts its event first, then builds a line unless the service is omitted or writing has stopped,
 * and hands it to put, which enforces the size limit. finish adds the summary and commits the
 * file. omit affects only the calls that come after it.
 */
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

// Trims spaces at both ends of a name and drops empty ones: "Put_Pixel, ,Delay" gives Put_Pixel
// and Delay.
std::vector<std::string> split_names(std::string_view list)
{
    std::vector<std::string> out;
    while (!list.empty()) {
        const auto comma = list.find(',');
        auto name = list.substr(0, comma);
        while (!name.empty() && name.front() == ' ')
            name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ')
            name.remove_suffix(1);
        if (!name.empty())
            out.emplace_back(name);
        // npos + 1 wraps to 0, so without this break remove_prefix would take nothing off and the
        // loop would not end.
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return out;
}

TraceWriter::TraceWriter(const std::string& path, Board& board)
    : out_(OutputFile::create(path, error_)), board_(board)
{
}

TraceWriter::~TraceWriter()
{
    finish();
}

bool TraceWriter::omit(const std::vector<std::string>& names, std::string& error)
{
    // Every name is looked up before one is marked, so an unknown name leaves the omissions as
    // they were.
    std::vector<const Service*> found;
    for (const auto& name : names) {
        const Service* match = nullptr;
        for (const auto& s : service_table())
            if (s.name == name)
                match = &s;
        if (!match) {
            error = "no service named " + name;
            return false;
        }
        found.push_back(match);
    }
    for (const Service* s : found) {
        omitted_[s->number] = true;
        omitted_numbers_.emplace(s->name, s->number);
    }
    return true;
}

bool TraceWriter::finish()
{
    // A second call, such as the destructor's after an explicit finish, commits nothing and only
    // reports whether an error is stored. The same holds after discard.
    if (finished_ || !out_)
        return error_.empty();
    finished_ = true;
    if (!omitted_numbers_.empty()) {
        std::string line = "{\"summary\":{\"calls\":" + std::to_string(calls_) +
                           ",\"interrupts\":" + std::to_string(interrupts_) + ",\"omitted\":{";
        bool first = true;
        for (const auto& [name, number] : omitted_numbers_) {
            line += (first ? "" : ",") + json_string(name) + ':' + std::to_string(omitted_calls_[number]);
            first = false;
        }
        put(line + "}}}\n");
    }
    std::string error;
    if (!out_->commit(error))
        error_ = error;
    return error_.empty();
}

void TraceWriter::put(const std::string& line)
{
    // Once a line is refused, cut_ keeps out shorter ones after it too, so the trace has no gap:
    // at 95 bytes with a limit of 100, a line of 6 is dropped, and so is a later one of 3. The
    // summary line is held to the same limit.
    if (!out_ || cut_ || out_->size() + line.size() > limit_) {
        cut_ = true;
        return;
    }
    if (!out_->write(line))
        failed_ = true;
}

void TraceWriter::service_called(const ServiceRecord& r)
{
    ++calls_;
    if (omitted_[r.service->number]) {
        ++omitted_calls_[r.service->number];
        return;
    }
    // Past its limit, or after a failed write, no line of the trace will be
    // written: none is made (salute makes a million calls).
    if (cut_ || failed_)
        return;
    std::string line = "{\"seq\":" + std::to_string(r.seq) + ",\"time_us\":" + std::to_string(r.time) +
                       ",\"service\":" + std::to_string(r.service->number) + ",\"name\":\"" +
                       std::string(r.service->name) + "\",\"args\":[";
    for (int i = 0; i < r.service->arg_count; ++i)
        line += (i ? "," : "") + std::to_string(r.args[std::size_t(i)]);
    line += "],\"result\":" + std::to_string(r.result) + ",\"pc\":" + std::to_string(r.pc) +
            ",\"r0_r3\":[";
    const auto r0_r3 = r.r0_r3();
    for (int i = 0; i < 4; ++i)
        line += (i ? "," : "") + std::to_string(r0_r3[std::size_t(i)]);
    line += "]";
    if (r.service->text_arg >= 0) {
        // The text is read from guest memory during the callback, since the program may overwrite
        // it later.
        auto text = board_.memory.c_string(r.args[std::size_t(r.service->text_arg)]);
        line += ",\"text\":" + (text ? json_string(*text) : std::string("null"));
    }
    if (r.in_interrupt)
        line += ",\"in_interrupt\":true";
    line += "}\n";
    put(line);
}

void TraceWriter::interrupt_taken(Micros at, std::uint32_t vector)
{
    ++interrupts_;
    if (cut_ || failed_)
        return;
    put("{\"time_us\":" + std::to_string(at) + ",\"irq\":16,\"vector\":" + std::to_string(vector) + "}\n");
}

}  // namespace boardsim
