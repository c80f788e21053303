#pragma once
// ZUMI_TEST_CRASH="<fault>:<thread>[:again][:confirm]" makes the test build of zumi crash just
// after its crash handler is installed: fault SIGSEGV, SIGFPE or SIGABRT (a real fault of that
// signal) or OVERFLOW (a stack overflow), on the first thread ("main") or on a new thread
// named "CrashOnPurpose" ("worker"). Restarting is allowed as the session's background worker
// would allow it. Without ":again" the variable is cleared first, so a restarted client runs
// normally; with ":confirm" the restart waits for the user's confirmation, which nobody can
// give on an offscreen display. A crash after a real sign-in is a test's own signal.
void ArmCrashOnPurpose();
