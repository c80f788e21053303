#pragma once
// Fatal signals become a dump file and, when the session allows it, a restart through
// zumiRestarter. The handler runs on an alternate stack and keeps to async-signal-safe
// calls: every text it writes is prepared beforehand in static buffers. The dump is written
// in two halves: this process adds the log streams and the text report, then a child started
// as "zumi -dmp" reads the stopped process from outside (every thread's stack, registers,
// memory map) and appends them.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ZumiCrashHandler {

// What the signal handler saw, kept in this process for the "-dmp" child to read.
struct CrashRecord {
    uint64_t magic;
    int32_t signal;
    int32_t code;
    int32_t threadId;
    int32_t writeAccess;  // 1 when the faulting access was a write
    int32_t sent;         // 1 when a process sent the signal (kill, raise) rather than a fault
    int32_t senderPid;    // then the sender's process id and user id
    uint32_t senderUid;
    uint64_t faultAddress;
    uint64_t instruction;
    // General registers of the crashed thread in the order of kRegisterNames.
    uint64_t registers[18];
};
constexpr uint64_t kCrashRecordMagic = 0x5a756d6943726173ull;
extern const char* const kRegisterNames[18];

struct InstallOptions {
    std::string dumpFolder;     // where dumps go and are listed
    std::string desktopFolder;  // full dumps ("-fullDump") go here
    std::string program;        // this program, started again with "-dmp"
    std::string restarter;      // zumiRestarter, started after a crash
    std::string argsFile;       // the saved command line for the restarter (0600)
    std::string restartDataFile;  // the sign-in values for the restarted client (0600)
    std::vector<std::string> restartArgs;  // the saved command line, program left out
    bool fullDump = false;
};

// Installs the signal handlers and the dump writer of assertions. Call once, early, on the
// first thread. Tests of the dump writer leave the signals alone (handleSignals false).
// From then on every thread the program starts gets its own alternate signal stack (see
// zumiThreadSignalStacks.cpp), so a stack overflow on any thread still writes its dump.
void Install(const InstallOptions& options, bool handleSignals = true);

// Gives the calling thread an alternate signal stack of its own, freed when the thread ends;
// nothing when it has one already. False when none could be made.
bool PrepareThread();
bool Installed();

void SetRestartInfo(bool enabled, const std::string& user, const std::string& token, const std::string& series);
void SetRestartEnabled(bool enabled);
void SetConfirmDialog(bool enabled, int resourceId);
// The signed-in user: every character other than an ASCII letter or digit becomes "_".
void SetDumpName(const std::string& name);
using ReportCallback = void (*)(char* buffer, size_t capacity);
// Moves the callback to the first free of five slots; false when all are taken.
bool AddReportCallback(ReportCallback callback);
// Full paths of the "*.dmp" files in the dump folder.
std::vector<std::string> ListDumps();
// Crashes this process as an unhandled fault would (a debugging command).
[[noreturn]] void CrashNow();

// Writes at most one dump (rate-limited per reason group). record may be null. The caller
// holds the dump lock.
void WriteDump(const char* reason, const char* message, const CrashRecord* record, bool withLogStreams);
// The 8192-byte text report.
void WriteTextReport(char* buffer, const char* reason, const char* message);
// The name of a fatal signal ("SIGSEGV"), or "unknown signal".
const char* SignalName(int signal);
// The crash message: "%s at offset 0x%p, %s, %s" with the signal name, the instruction,
// the access detail ("sent by process %d, user %u" for a signal a process sent) and
// "continuable" or "non-continuable".
void FormatCrashMessage(const CrashRecord& record, char* out, size_t capacity);

// What the restarter is started with after a crash of process pid.
std::vector<std::string> RestarterArguments(pid_t pid);

// Tests: the millisecond tick of the rate limit, and a call made once the handler is
// installed (on the installing thread).
void SetClockForTesting(uint32_t (*now)());
void SetAfterInstallForTesting(void (*call)());
// Tests: forgets the last dump times.
void ResetRateLimitForTesting();
}  // namespace ZumiCrashHandler

// The "-dmp" half: appends the crashed process's threads, registers and memory map to the
// dump at path. record is the address of its CrashRecord in that process (0: none).
// False (reason in *error) when the process cannot be read or the file cannot be opened.
bool ZumiWriteDumpOfProcess(pid_t pid, const std::string& path, const std::string& message, uint64_t record,
                            std::string* error);

// The confirmation a crashed client asks for before its restart (dialog 610), shown by a new
// client process started with this switch as its only argument.
constexpr const char* kZumiCrashConfirmSwitch = "-crash_confirm";

// File names shared with the restarter, in the private runtime folder: the saved command
// line, and the sign-in values the restarted client resumes with (taken by that client; the
// restarter removes both when it does not restart).
constexpr const char* kZumiCrashArgsFile = "crash-restart.args";
constexpr const char* kZumiRestartDataFile = "restart.json";
