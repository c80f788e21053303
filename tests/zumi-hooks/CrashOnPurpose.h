#pragma once
// ZUMI_TEST_CRASH="<signal>:<thread>[:again]" makes the test build of zumi crash just after
// its crash handler is installed: signal SIGSEGV, SIGFPE or SIGABRT, raised by a real fault
// on the first thread ("main") or a new one ("worker"). Restarting is allowed as the
// session's background worker would allow it. Without ":again" the variable is cleared first,
// so a restarted client runs normally; with ":confirm" the restart waits for the user's
// confirmation, which nobody can give on an offscreen display; with ":signin" the handler holds
// sign-in values (erin@example.org, tok-Crash-5, ser-Crash-5) for the restarted client.
void ArmCrashOnPurpose();
