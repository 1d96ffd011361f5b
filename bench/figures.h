#pragma once
// What the benchmarks measure a run by beside the clock: this process's peak
// resident size, the median and spread of several runs, the machine's load,
// and a file dropped from the page cache as one not opened for a while is.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace qb::bench {

// This process's peak resident size in MB since the last reset_peak_memory.
inline double peak_memory_mb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0;
}

// Starts the peak resident size again from what the process holds now;
// false where the system doesn't allow it.
inline bool reset_peak_memory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// 0 for no values.
inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The median, the least and the most of some figures (all 0 for none).
struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};

inline Spread spread(const std::vector<double>& values) {
    if (values.empty()) return {};
    const auto [low, high] = std::ranges::minmax(values);
    return {median(values), low, high};
}

// Sets the counters `name` (the median), `name`_min and `name`_max.
inline void report(benchmark::State& state, const std::string& name, const Spread& figures) {
    state.counters[name] = figures.median;
    state.counters[name + "_min"] = figures.min;
    state.counters[name + "_max"] = figures.max;
}

// Runs the two sides of pair number `pair` in turn, which goes first
// alternating, so neither always meets the machine's drift first; false
// when either failed (the second is then not run).
template <class First, class Second>
bool in_turn(int pair, First&& first, Second&& second) {
    if (pair % 2 == 0) return first() && second();
    return second() && first();
}

// The figures of alternated pairs: each side's time and each pair's ratio.
struct Pairs {
    std::vector<double> ours{};
    std::vector<double> bare{};
    std::vector<double> ratios{};

    void add(double ours_time, double bare_time) {
        ours.push_back(ours_time);
        bare.push_back(bare_time);
        ratios.push_back(bare_time > 0 ? ours_time / bare_time : 0);
    }
    // The counters `ours_name` and `bare_name` (times scaled by `unit`) and
    // "ratio", each with its _min and _max.
    void report_to(benchmark::State& state, const std::string& ours_name, const std::string& bare_name,
                   double unit = 1e3) const {
        const auto scaled = [unit](std::vector<double> values) {
            for (auto& value : values) value *= unit;
            return values;
        };
        report(state, ours_name, spread(scaled(ours)));
        report(state, bare_name, spread(scaled(bare)));
        report(state, "ratio", spread(ratios));
    }
};

// The machine's load over the last minute (0 when unreadable): the machines
// are shared, and a figure means little without it.
inline double load_average() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

// Flushes the file and drops its pages from the page cache, as for a file
// nobody has opened for a while (no root needed: the kernel drops what no
// one else holds). False when the file can't be opened.
inline bool drop_from_page_cache(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    return true;
}

// The share of the file's pages in the page cache, 0 to 1 (-1 unknown):
// to check that a cold run began cold.
inline double cached_share(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const auto size = static_cast<std::size_t>(::lseek(fd, 0, SEEK_END));
    double share = -1;
    if (size > 0) {
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
            std::vector<unsigned char> resident((size + page - 1) / page);
            if (::mincore(map, size, resident.data()) == 0) {
                const auto in = std::ranges::count_if(resident, [](unsigned char c) { return (c & 1) != 0; });
                share = static_cast<double>(in) / static_cast<double>(resident.size());
            }
            ::munmap(map, size);
        }
    }
    ::close(fd);
    return share;
}

}  // namespace qb::bench
