#pragma once
// The names of this process's threads, as the kernel keeps them (15 characters at most).
#include <dirent.h>

#include <fstream>
#include <string>
#include <vector>

namespace zumi_test {

inline std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        // A thread that ended between the listing and the read has no file left.
        if (std::getline(comm, name)) names.push_back(name);
    }
    closedir(dir);
    return names;
}

}  // namespace zumi_test
