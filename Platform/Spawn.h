#pragma once
// Starts a program with an argument array, never through a shell.
#include <sys/types.h>

#include <string>
#include <vector>

namespace zplat {

// path: the program to run; args: its arguments (argv[0] is path). The child inherits the
// environment. True when the child was started; *pid (optional) then holds its id, and the
// caller reaps it or leaves it to outlive this process.
bool Spawn(const std::string& path, const std::vector<std::string>& args, pid_t* pid = nullptr);

}  // namespace zplat
