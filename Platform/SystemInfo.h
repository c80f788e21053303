#pragma once
// Facts about the machine: CPU time counters, maker and model, operating-system release,
// kernel, memory. The parsers take text so they can be fed fixtures.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace zplat {

// Aggregate CPU time of all processors, in clock ticks.
struct CpuTimes {
    uint64_t idle = 0;   // idle + iowait
    uint64_t total = 0;  // every column of the "cpu" line except the guest ones (already in user)
};

// Parses the first "cpu " line of /proc/stat text.
bool ParseProcStat(const std::string& text, CpuTimes& out);
bool ReadCpuTimes(CpuTimes& out, const std::string& path = "/proc/stat");

// One DMI text (e.g. "sys_vendor", "product_name") with surrounding blanks and the line end
// removed; false when the file is unreadable or empty.
bool ReadDmiField(const std::string& field, std::string& out, const std::string& folder = "/sys/class/dmi/id");

// KEY=value pairs of os-release text with the shell quoting removed.
std::map<std::string, std::string> ParseOsRelease(const std::string& text);
// Reads /etc/os-release, else /usr/lib/os-release (the folder argument replaces "/" for tests).
bool ReadOsRelease(std::map<std::string, std::string>& out, const std::string& root = "");

struct KernelInfo {
    std::string sysname;  // "Linux"
    std::string release;  // "6.1.0-18-amd64"
    std::string machine;  // "x86_64"
};
bool ReadKernelInfo(KernelInfo& out);

// Installed physical memory in bytes; 0 when unknown.
uint64_t TotalMemoryBytes();

// Gives the pages the allocator holds free back to the system. A burst of short-lived
// allocations (thousands of stanzas parsed, queued and dropped) leaves them spread through the
// heap, where the allocator keeps them for the process.
void ReleaseFreedMemory();

// Caps the allocator's arenas at `arenas` for the whole process (at start, before threads),
// unless MALLOC_ARENA_MAX in the environment already says how many. glibc gives each thread
// that meets a locked arena a new one, up to eight per core, and a meeting's streaming threads
// (decoders, jitter buffers, conversions) left one arena of a few megabytes apiece, each
// holding its own free pages.
void LimitAllocatorArenas(int arenas);

// Blocks of `bytes` or more that an arena cannot serve from its free space get pages of their
// own, given back to the system when freed, instead of growing the arena (at start, unless
// MALLOC_MMAP_THRESHOLD_ says otherwise). glibc's own threshold rises past every large block
// freed, so that a received stream's decoded pictures grew the arenas, and the ones a burst of
// frames needed stayed there, free but resident, for the rest of the meeting.
void MapLargeBlocks(size_t bytes);

// Reads a whole small file; false when it cannot be opened or read.
bool ReadSmallFile(const std::string& path, std::string& out);

}  // namespace zplat
