#include "zumi-hooks/CrashOnPurpose.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Tools/Debug/zumiCrashHandler.h"
#include "Tools/Debug/zumiLog.h"

namespace {
int g_signal = 0;
bool g_overflow = false;
bool g_onWorker = false;
bool g_confirm = false;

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

// Far more frames than any thread's stack holds.
volatile int g_overflowDepth = 1 << 30;

// Recurses until the thread's stack is gone: each frame keeps a page of its own, on the real
// stack (not the sanitizer's side stack), and uses it after the call so that no frame is left out.
__attribute__((noinline, no_sanitize("undefined", "address"))) int ZumiTestOverflowOnPurpose(int depth) {
    volatile char page[4096];
    page[0] = static_cast<char>(depth);
    page[sizeof page - 1] = static_cast<char>(depth);
    if (depth >= g_overflowDepth) return 0;
    return ZumiTestOverflowOnPurpose(depth + 1) + page[0] + page[sizeof page - 1];
}

void CrashHere() {
    if (g_overflow)
        ZumiTestOverflowOnPurpose(0);
    else
        ZumiTestCrashOnPurpose(g_signal);
}

void* CrashingWorker(void*) {
    CrashHere();
    return nullptr;
}

void CrashNowOnChosenThread() {
    zumiLog("CrashOnPurpose: crashing now", 2);
    // ":confirm" keeps the question before the restart (as during a meeting).
    ZumiCrashHandler::SetConfirmDialog(g_confirm, 610);
    ZumiCrashHandler::SetRestartEnabled(true);
    if (!g_onWorker) {
        CrashHere();
        return;
    }
    // A named thread of the program's own, started as every other (its signal stack too).
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t worker;
    if (pthread_create(&worker, &attr, CrashingWorker, nullptr) == 0) {
        pthread_setname_np(worker, "CrashOnPurpose");
        pthread_join(worker, nullptr);
    }
    pthread_attr_destroy(&attr);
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
    else if (crashPlan.rfind("OVERFLOW", 0) == 0) g_overflow = true;
    else return;
    g_onWorker = crashPlan.find(":worker") != std::string::npos;
    g_confirm = crashPlan.find(":confirm") != std::string::npos;
    ZumiCrashHandler::SetAfterInstallForTesting(CrashNowOnChosenThread);
}
