#include "zumi-hooks/CrashOnPurpose.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "Tools/Debug/zumiCrashHandler.h"
#include "Tools/Debug/zumiLog.h"

namespace {
int g_signal = 0;
bool g_onWorker = false;
bool g_confirm = false;
bool g_signIn = false;

// The faults themselves: a write to an unmapped page, an integer division by zero, abort().
// The sanitizer's own checks would catch the first two first, so they are off here.
__attribute__((noinline, no_sanitize("undefined", "address"))) void ZumiTestCrashOnPurpose(int signal) {
    volatile int zero = 0;
    volatile int* unmapped = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(16 + zero));
    if (signal == 11) *unmapped = 1;
    if (signal == 8) {
        // The processor's own divide error; a division in C++ would meet the sanitizer first.
        int quotient = 1;
        const int divisor = zero;
        asm volatile("cltd\n\tidivl %1" : "+a"(quotient) : "r"(divisor) : "edx", "cc");
        zero = quotient;
    }
    std::abort();
}

void CrashNowOnChosenThread() {
    zumiLog("CrashOnPurpose: crashing now", 2);
    // ":confirm" keeps the question before the restart (as during a meeting).
    ZumiCrashHandler::SetConfirmDialog(g_confirm, 610);
    ZumiCrashHandler::SetRestartEnabled(true);
    // ":signin": as a sign-in that keeps its token would have told the handler.
    if (g_signIn) ZumiCrashHandler::SetRestartInfo(true, "erin@example.org", "tok-Crash-5", "ser-Crash-5");
    if (g_onWorker) {
        std::thread([] { ZumiTestCrashOnPurpose(g_signal); }).join();
    } else {
        ZumiTestCrashOnPurpose(g_signal);
    }
}
}  // namespace

void ArmCrashOnPurpose() {
    const char* text = std::getenv("ZUMI_TEST_CRASH");
    if (!text) return;
    const std::string crashPlan = text;
    if (crashPlan.find(":again") == std::string::npos) unsetenv("ZUMI_TEST_CRASH");
    if (crashPlan.rfind("SIGSEGV", 0) == 0) g_signal = 11;
    else if (crashPlan.rfind("SIGFPE", 0) == 0) g_signal = 8;
    else if (crashPlan.rfind("SIGABRT", 0) == 0) g_signal = 6;
    else return;
    g_onWorker = crashPlan.find(":worker") != std::string::npos;
    g_confirm = crashPlan.find(":confirm") != std::string::npos;
    g_signIn = crashPlan.find(":signin") != std::string::npos;
    ZumiCrashHandler::SetAfterInstallForTesting(CrashNowOnChosenThread);
}
