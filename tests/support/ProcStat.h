#pragma once
// One process's or thread's line of /proc (".../stat": "pid (comm) state ppid ..."). The
// command name may hold spaces and parentheses, so the fields are read after its last ')'.
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace zumi_test {

struct ProcStat {
    std::string name;                 // the command name, without its parentheses
    std::vector<std::string> fields;  // from the state on: fields[0] is field 3 of proc(5)

    char State() const { return fields.empty() || fields[0].empty() ? '\0' : fields[0][0]; }
    // Field n as proc(5) numbers them (3 is the state, 4 the parent, 14 and 15 user and
    // system ticks); 0 where the line is shorter.
    long long Number(size_t n) const {
        return n >= 3 && n - 3 < fields.size() ? std::strtoll(fields[n - 3].c_str(), nullptr, 10) : 0;
    }
};

// Empty once the process or thread has gone (or the line does not read as one).
inline std::optional<ProcStat> ReadProcStat(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    ProcStat stat;
    stat.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    for (std::string field; rest >> field;) stat.fields.push_back(std::move(field));
    if (stat.fields.empty()) return std::nullopt;
    return stat;
}

inline std::optional<ProcStat> ReadProcStat(pid_t pid) { return ReadProcStat("/proc/" + std::to_string(pid) + "/stat"); }

}  // namespace zumi_test
