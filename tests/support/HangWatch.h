#pragma once
// A case that runs far longer than any should (240 s, or ZUMI_TEST_HANG_SECONDS) prints every
// thread's stack, through gdb when it is installed, and aborts: ctest's timeout would kill it
// a minute later without a trace of where it was stuck. Install once the process's threads
// may start (after InitGoogleTest, and after anything that must run before the first thread).
#include <sys/types.h>

namespace zumi_test {

void InstallHangWatch();

// Every thread's stack of `pid` (a program the test started) on the output, through gdb when
// the watch found it at its installation.
void PrintStacksOf(pid_t pid);

}  // namespace zumi_test
