/*
 * Measures how much memory the process can have, turns memory sizes from text to bytes and back,
 * and counts the bytes that hits and alignments take. The limits start from physical memory and
 * are only ever lowered: by the control group's files, by what is free now or by an address-space
 * limit. A limit file that is absent or holds no number leaves the figure as it was.
 */
#include "search/MemoryBudget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

uint64_t usableMemory()
{
    uint64_t bytes = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    std::ifstream limit("/sys/fs/cgroup/memory.max");
    uint64_t groupLimit = 0;
    // A group without a limit has the word "max" in this file; the extraction then fails and the
    // machine's figure stands.
    if (limit >> groupLimit && groupLimit > 0)
        bytes = std::min(bytes, groupLimit);
    return bytes;
}

uint64_t availableMemory()
{
    uint64_t bytes = usableMemory();
    std::ifstream info("/proc/meminfo");
    std::string key;
    uint64_t kilobytes = 0;
    while (info >> key >> kilobytes)
    {
        if (key == "MemAvailable:")
            bytes = std::min(bytes, kilobytes * 1024);
        // Drops the rest of the line, such as the kB unit, so that the next turn starts at a name.
        info.ignore(64, '\n');
    }
    std::ifstream limit("/sys/fs/cgroup/memory.max"), current("/sys/fs/cgroup/memory.current");
    uint64_t groupLimit = 0, groupUsed = 0;
    // Usage at or above the limit counts as 0 left, since the unsigned difference would wrap to a
    // huge number.
    if (limit >> groupLimit && current >> groupUsed)
        bytes = std::min(bytes, groupLimit > groupUsed ? groupLimit - groupUsed : 0);
    return bytes;
}

uint64_t defaultMemoryBudget()
{
    uint64_t usable = usableMemory();
    struct rlimit space;
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        usable = std::min<uint64_t>(usable, space.rlim_cur);
    // With 8 GB usable the budget is 2 GB; from 16 GB up it stays at 4 GB.
    return std::min<uint64_t>(uint64_t(4) << 30, usable / 4);
}

bool parseSize(char const * text, uint64_t & bytes)
{
    char * end = nullptr;
    errno = 0;
    double const number = std::strtod(text, &end);
    // The negated comparison refuses NaN along with zero and negative numbers.
    if (end == text || errno != 0 || !(number > 0))
        return false;
    double scale = 1;
    std::string const unit(end);
    if (unit == "K" || unit == "k")
        scale = 1024.0;
    else if (unit == "M" || unit == "m")
        scale = 1024.0 * 1024;
    else if (unit == "G" || unit == "g")
        scale = 1024.0 * 1024 * 1024;
    else if (unit == "T" || unit == "t")
        scale = 1024.0 * 1024 * 1024 * 1024;
    else if (!unit.empty())
        return false;
    double const value = number * scale;
    // Converting a double too large for 64 bits is undefined, so values close to 2^64 (about
    // 1.845e19) and infinity stop here.
    if (value >= 1.8e19)
        return false;
    bytes = static_cast<uint64_t>(value);
    return true;
}

bool parseMemorySize(char const * text, uint64_t & bytes)
{
    uint64_t parsed = 0;
    // A text such as "0.5" passes parseSize but truncates to 0 bytes, hence the last check. The
    // caller's value is written on success only.
    if (text[0] == '-' || text[0] == '+' || !parseSize(text, parsed) || parsed == 0)
        return false;
    bytes = parsed;
    return true;
}

std::string memoryText(uint64_t bytes)
{
    char text[32];
    // A tenth below ten of a unit, and bytes below a KB: a budget of 1 byte
    // or 1.4 KB reads as what it is, not as 0 KB or the 1 KB it passes.
    auto const inUnit = [&](unsigned shift, char const * unit) {
        // From 9.95 one decimal would round to 10.0, so whole numbers take over: 9.96 MB reads "10
        // MB".
        double const value = static_cast<double>(bytes) / static_cast<double>(uint64_t(1) << shift);
        std::snprintf(text, sizeof text, value < 9.95 ? "%.1f %s" : "%.0f %s", value, unit);
    };
    if (bytes >= (uint64_t(1) << 30))
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / (1 << 30));
    else if (bytes >= (uint64_t(1) << 20))
        inUnit(20, "MB");
    else if (bytes >= (uint64_t(1) << 10))
        inUnit(10, "KB");
    else
        std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(bytes),
                      bytes == 1 ? "byte" : "bytes");
    return text;
}

uint64_t hitBytes(std::vector<Hit_s> const & hits)
{
    uint64_t bytes = hits.capacity() * sizeof(Hit_s);
    // Capacities count, not sizes, as they are what is allocated. A string of capacity 15 or less
    // is taken to lie inside the hit itself; a longer one adds its terminator, so capacity 30 adds
    // 31 bytes.
    for (Hit_s const & hit : hits)
        bytes += (hit.stretch.capacity() > 15 ? hit.stretch.capacity() + 1 : 0) + hit.cigar.capacity() * sizeof(CigarOp_s);
    return bytes;
}

uint64_t alignmentBytes(uint64_t letters, uint16_t k)
{
    // One byte a cell, in a band of k cells to each side of the diagonal: 1000 letters within 10
    // edits take 1000 x 21 = 21000 bytes.
    return letters * (2 * uint64_t(k) + 1);
}
