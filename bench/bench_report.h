// Shared by the benchmarks: timing (wall clock and thread CPU time) and the
// report line format that scripts/bench collects.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <time.h>

namespace bench {

// CPU time of the calling thread: unlike the wall clock, it does not count
// the time other processes on a busy machine take from this one.
inline double thread_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A figure over several rounds: the least and the median.
struct Figure {
    double min = 0;
    double median = 0;
};

inline Figure figure_of(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    const double median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    return {samples.front(), median};
}

// `rounds` runs of each function, taken in turn (a, b, c, a, b, c, ...) so
// that all see the same machine load; each returns the seconds it measured.
inline std::vector<Figure> alternate(int rounds, const std::vector<std::function<double()>>& runs)
{
    std::vector<std::vector<double>> samples(runs.size());
    for (int i = 0; i < rounds; ++i)
        for (std::size_t r = 0; r < runs.size(); ++r)
            samples[r].push_back(runs[r]());
    std::vector<Figure> out;
    for (auto& s : samples)
        out.push_back(figure_of(std::move(s)));
    return out;
}

// "min / median" of a figure scaled by `scale`, with `decimals` decimals.
inline std::string min_median(Figure f, double scale, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f / %.*f", decimals, f.min * scale, decimals, f.median * scale);
    return buf;
}

inline double seconds_of(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One line per measurement: "GOAL <name>: <detail> -> <value> (goal <goal>) met|MISSED".
// Returns whether the goal is met.
inline bool report(const std::string& name, const std::string& detail, double value, double goal,
                   const char* unit)
{
    const bool met = value >= goal;
    std::printf("GOAL %-28s %s -> %.2f%s (goal >= %g%s) %s\n", (name + ":").c_str(), detail.c_str(),
                value, unit, goal, unit, met ? "met" : "MISSED");
    return met;
}

// As report(), for a goal that is a ceiling: "... (goal <= G) met|MISSED".
inline bool report_at_most(const std::string& name, const std::string& detail, double value, double goal,
                           const char* unit)
{
    const bool met = value <= goal;
    std::printf("GOAL %-28s %s -> %.2f%s (goal <= %g%s) %s\n", (name + ":").c_str(), detail.c_str(), value,
                unit, goal, unit, met ? "met" : "MISSED");
    return met;
}

inline void info(const std::string& name, const std::string& detail)
{
    std::printf("INFO %-28s %s\n", (name + ":").c_str(), detail.c_str());
}

}  // namespace bench
