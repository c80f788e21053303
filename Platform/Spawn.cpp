#include "Platform/Spawn.h"

#include <spawn.h>
#include <unistd.h>

#include <cstring>

#include "Platform/Debugger.h"

namespace zplat {

bool Spawn(const std::string& path, const std::vector<std::string>& args, pid_t* pid) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int rc = posix_spawn(&child, path.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        Log("Spawn: cannot start " + path + ": " + std::strerror(rc), 0);
        return false;
    }
    if (pid) *pid = child;
    return true;
}

}  // namespace zplat
