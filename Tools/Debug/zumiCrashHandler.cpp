/*
 * Turns a fatal signal into a dump file and, when enabled, the start of a restarter. Install and
 * the setters fill the static g_p and the atomic flags beforehand; OnFatalSignal then fills
 * g_record, calls WriteDump and ends the process. WriteDump writes the head, log streams and text
 * report itself, then waits while a child process appends its own part. Assertions reach WriteDump
 * too, through AssertDumpWriter, so crashes and assertions share the timers, the static buffers
 * and g_dumpLock. Install has to run first: before it the folder is empty and WriteDump returns
 * without a file.
 */
#include "Tools/Debug/zumiCrashHandler.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <json/json.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiLogCompress.h"

extern char** environ;

namespace ZumiCrashHandler {

const char* const kRegisterNames[18] = {"rip", "rsp", "rbp", "rax", "rbx", "rcx", "rdx", "rsi", "rdi",
                                        "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "eflags"};

namespace {
// A timer holding this value has not fired yet, so the next dump of its group is let through.
constexpr uint32_t kNever = 0xFFFFFFFFu;
// 1800000 ms is 30 minutes, counted separately for each of the two timers.
constexpr uint32_t kDumpIntervalMs = 1800000;
constexpr size_t kReportSize = 8192;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Texts prepared outside the handler; the handler only reads them.
struct Prepared {
    // The paths are NUL-terminated and cut to fit by Copy. An empty one switches its step off: no
    // dump folder means no dump, no program no child, no restarter no restart.
    char dumpFolder[1024];
    char desktopFolder[1024];
    char program[1024];
    char restarter[1024];
    char argsFile[1024];
    char restartDataFile[1024];
    char args[2048];  // NUL-separated
    size_t argsLength;
    char restartData[1024];  // JSON text, or empty
    size_t restartDataLength;
    char dumpName[128];
};
// The handler reads this without g_prepareLock, because the crashed thread may be the one holding
// that lock and would then wait for itself.
Prepared g_p;
std::mutex g_prepareLock;  // writers of g_p outside the handler

std::atomic<bool> g_installed{false};
std::atomic<bool> g_fullDump{false};
std::atomic<bool> g_restartEnabled{false};
std::atomic<bool> g_confirmEnabled{true};
std::atomic<int> g_confirmResource{0};
std::atomic<bool> g_restartAfterCrash{false};
// Thread id of the first thread to crash, 0 until then. It is not reset, so one thread owns the
// crash until the process ends.
std::atomic<int> g_crashedThread{0};
std::atomic<int> g_secondLevel{0};
// Assertions have a timer of their own, so a recent assertion dump does not hold back the dump of
// a real crash.
std::atomic<uint32_t> g_assertTimer{kNever};
std::atomic<uint32_t> g_otherTimer{kNever};
std::atomic<ReportCallback> g_callbacks[5];
// Recursive, because a thread that crashes while it writes an assertion dump may hold the lock
// already and must be able to take it again.
std::recursive_mutex* g_dumpLock = nullptr;
std::atomic<uint32_t (*)()> g_clock{nullptr};
void (*g_afterInstall)() = nullptr;

// Static, so that its address stays valid while the child reads it from this process's memory.
CrashRecord g_record;
char g_altStack[65536];
char g_report[kReportSize];
char g_message[1024];

// The tick wraps after about 49.7 days. WriteDump only uses unsigned differences, which survive
// that: from 0xFFFFFF00 to 0x100 is 0x200, or 512 ms.
uint32_t NowMs() {
    if (auto clock = g_clock.load()) return clock();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// Async-signal-safe text building into a fixed buffer; the text stays NUL-terminated and is
// cut at the end of the buffer.
struct Text {
    char* buffer;
    size_t capacity;
    size_t length = 0;
    Text(char* b, size_t c) : buffer(b), capacity(c) {
        if (capacity) buffer[0] = '\0';
    }
    // A null s adds nothing. One byte is kept for the NUL: with capacity 4, "abcd" is stored as
    // "abc" and length stays 3 on later calls.
    Text& Str(const char* s) {
        while (s && *s && length + 1 < capacity) buffer[length++] = *s++;
        if (capacity) buffer[length] = '\0';
        return *this;
    }
    Text& Dec(long long v) {
        char digits[24];
        int n = 0;
        const bool negative = v < 0;
        // Negated as unsigned, since -v would overflow for the lowest long long.
        unsigned long long u = negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        if (negative) digits[n++] = '-';
        char out[24];
        // The digits were produced lowest first, so -45 stands as "54-" and is turned round to
        // "-45".
        for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
        out[n] = '\0';
        return Str(out);
    }
    Text& Hex(unsigned long long v, int width = 0) {
        char digits[17];
        int n = 0;
        // The loop body runs at least once, so 0 prints as "0". With v 0x2a and width 4 it stores
        // "a2", the padding makes "a200", and the reversal gives "002a".
        do {
            digits[n++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v);
        while (n < width && n < 16) digits[n++] = '0';
        char out[17];
        for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
        out[n] = '\0';
        return Str(out);
    }
};

// Carries on after partial writes and interrupted calls. Other errors end it silently, since a
// crashing process has nobody to report them to.
void WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        size -= static_cast<size_t>(n);
    }
}

void WriteStream(int fd, uint32_t type, const char* title, const void* data, size_t size) {
    char head[160];
    Text t(head, sizeof head);
    t.Str("\n=== stream 0x").Hex(type).Str(" ").Str(title).Str(", ").Dec(static_cast<long long>(size)).Str(" bytes ===\n");
    // Uses t.length, not sizeof head, so neither the NUL nor unused bytes reach the file. The byte
    // count in the title line tells a reader where the binary data ends.
    WriteAll(fd, head, t.length);
    WriteAll(fd, data, size);
}

void SleepMs(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep puts the time left back into ts, so an interrupted sleep continues instead of
    // starting over. 1500 ms becomes 1 s and 500000000 ns.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Writes a prepared text to a new 0600 file (replacing an old one), not through a link.
bool WritePrivateFile(const char* path, const char* data, size_t size) {
    if (!path[0]) return false;
    unlink(path);
    // O_EXCL makes the open fail if something appears at path after the unlink, so a file made by
    // someone else is not reused.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    WriteAll(fd, data, size);
    close(fd);
    return true;
}

// Starts program with argv (no shell) and returns its id, or -1. stdin and stdout of the
// child are /dev/null. A plain clone system call: fork() would run the library's fork
// handlers, and vfork() is wrapped by the sanitizers in a way that breaks on the
// alternate signal stack.
pid_t StartChild(const char* program, char* const argv[]) {
    // With a null stack the child gets its own copy of the memory and goes on from here on the
    // same stack, as after fork. SIGCHLD as the exit signal is what lets a plain waitpid find it.
    const pid_t pid = static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, 0));
    if (pid == 0) {
        // The handler runs with the fatal signals blocked, and a blocked mask survives exec:
        // the new program must be able to crash into its own handler.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            // If descriptors 0 to 2 were closed, open may have returned one of them; closing it
            // would undo the redirection or take away stderr.
            if (null > 2) close(null);
        }
        execve(program, argv, environ);
        // Reached only when execve fails. _exit skips the exit handlers and stream buffers copied
        // from the parent. ConfirmedRestart sees 127 as a refusal.
        _exit(127);
    }
    return pid;
}

// The "-dmp" child appends what only an outside reader can see; this process waits for it.
void DumpFromOutside(const char* path, const char* message, const CrashRecord* record) {
    if (!g_p.program[0]) return;
    char pidText[24], addressText[24];
    Text(pidText, sizeof pidText).Dec(getpid());
    // A null record becomes "0x0", which the child takes as "no record".
    Text(addressText, sizeof addressText).Str("0x").Hex(reinterpret_cast<uintptr_t>(record));
    char dmp[] = "-dmp";
    char* argv[] = {g_p.program, dmp, pidText, const_cast<char*>(path), const_cast<char*>(message), addressText, nullptr};
    const pid_t child = StartChild(g_p.program, argv);
    if (child < 0) return;
    // Where the kernel restricts tracing to ancestors, the child is allowed in explicitly.
    prctl(PR_SET_PTRACER, static_cast<unsigned long>(child), 0, 0, 0);
    int status = 0;
    // The process has to stay alive here, because the child reads its threads and the record while
    // they still exist. This wait has no time limit.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Withdraws the tracing permission once the child has ended.
    prctl(PR_SET_PTRACER, 0, 0, 0, 0);
}

// Both files are written before the restarter starts, so it cannot look for them too early. It is
// not waited for, as it has to go on after this process ends.
void StartRestarter() {
    if (!g_p.restarter[0]) return;
    // The sign-in values are written only if SetRestartInfo enabled them and the JSON text fitted
    // its buffer.
    if (g_restartAfterCrash.load() && g_p.restartDataLength)
        WritePrivateFile(g_p.restartDataFile, g_p.restartData, g_p.restartDataLength);
    WritePrivateFile(g_p.argsFile, g_p.args, g_p.argsLength);
    char pidText[24];
    Text(pidText, sizeof pidText).Dec(getpid());
    char flag[] = "-crashedpid";
    char* argv[] = {g_p.restarter, flag, pidText, nullptr};
    StartChild(g_p.restarter, argv);
}

constexpr int kConfirmDialog = 610;

// The question is asked by a new client process ("zumi -crash_confirm"), since a crashed one
// cannot show a window; it ends with 0 when the user chose Restart. A dialog that cannot be
// shown (no dialog named, no desktop) counts as not confirmed.
bool ConfirmedRestart() {
    // With the question switched off, the restart goes ahead without asking.
    if (!g_confirmEnabled.load()) return true;
    bool confirmed = false;
    if (g_confirmResource.load() == kConfirmDialog && g_p.program[0]) {
        char flag[] = "-crash_confirm";
        char* argv[] = {g_p.program, flag, nullptr};
        const pid_t child = StartChild(g_p.program, argv);
        int status = 0;
        if (child > 0) {
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            // A child killed by a signal, or one that ended with another code such as 127 from a
            // failed exec, counts as a refusal.
            confirmed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    if (!confirmed) {
        static const char line[] = "crash: the restart was not confirmed\n";
        WriteAll(2, line, sizeof line - 1);
    }
    return confirmed;
}

// Bounded: a writer stuck on another thread must not keep the crash from ending.
bool TakeDumpLock() {
    if (!g_dumpLock) return false;
    // 200 tries 10 ms apart give up after about 2 seconds; OnFatalSignal then writes its dump
    // without the lock.
    for (int i = 0; i < 200; ++i) {
        if (g_dumpLock->try_lock()) return true;
        SleepMs(10);
    }
    return false;
}

void FillRecord(int signal, siginfo_t* info, void* context) {
    // Fields that do not apply stay zero: the fault address of a sent signal, the sender of a real
    // fault, and the registers where the x86-64 block is not built.
    std::memset(&g_record, 0, sizeof g_record);
    g_record.magic = kCrashRecordMagic;
    g_record.signal = signal;
    g_record.threadId = static_cast<int32_t>(gettid());
    if (info) {
        g_record.code = info->si_code;
        // A code of 0 or below: kill(), tgkill(), raise() or sigqueue() sent it, and si_addr
        // does not exist; the sender is named instead.
        if (info->si_code <= 0) {
            g_record.sent = 1;
            g_record.senderPid = info->si_pid;
            g_record.senderUid = info->si_uid;
        } else {
            g_record.faultAddress = reinterpret_cast<uintptr_t>(info->si_addr);
        }
    }
#if defined(__x86_64__)
    if (context) {
        const auto* uc = static_cast<const ucontext_t*>(context);
        const greg_t* g = uc->uc_mcontext.gregs;
        // Must keep the order of kRegisterNames, because the dump pairs the two by index: 0 is
        // rip, 17 is eflags.
        const int order[18] = {REG_RIP, REG_RSP, REG_RBP, REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI,
                               REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_EFL};
        for (int i = 0; i < 18; ++i) g_record.registers[i] = static_cast<uint64_t>(g[order[i]]);
        g_record.instruction = static_cast<uint64_t>(g[REG_RIP]);
        // Bit 1 of the page-fault error code: the access was a write.
        if (!g_record.sent && (signal == SIGSEGV || signal == SIGBUS) && (g[REG_ERR] & 2)) g_record.writeAccess = 1;
    }
#endif
}

// _exit runs no exit handlers or static destructors, which could touch the state that just broke
// or wait for a lock held by a stopped thread.
[[noreturn]] void EndProcess(int code) { _exit(code); }

// The alternate signal stacks of the threads other than the installing one: mapped when the
// thread starts, with a guard page below, and unmapped when it ends.
constexpr size_t kThreadSignalStackSize = sizeof g_altStack;
pthread_key_t g_threadStackKey;
pthread_once_t g_threadStackKeyOnce = PTHREAD_ONCE_INIT;

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// Destructor of g_threadStackKey, called at thread end with the mapping PrepareThread stored. The
// stack is switched off before the unmap, or the kernel would still hold an address that is gone;
// a different stack set since then is left alone.
void FreeThreadSignalStack(void* mapping) {
    char* const usable = static_cast<char*>(mapping) + PageSize();
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == usable) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }
    munmap(mapping, PageSize() + kThreadSignalStackSize);
}

void OnFatalSignal(int signal, siginfo_t* info, void* context) {
    const int self = static_cast<int>(gettid());
    int expected = 0;
    // Only the first thread gets past this. On failure, expected holds the id of the owner, which
    // tells a nested fault of the same thread from a crash on another one.
    if (!g_crashedThread.compare_exchange_strong(expected, self)) {
        if (expected == self) {
            // A fault while this thread writes the dump: one more dump without log streams.
            if (g_secondLevel.fetch_add(1) == 0) {
                // The dump being written has just set this timer, so without the reset WriteDump
                // would return at its rate limit.
                g_otherTimer = kNever;
                WriteDump("exception", "crash when generate dmp", nullptr, false);
            }
            SleepMs(5000);
            EndProcess(0);
        }
        // Another thread crashed first; its handler ends the process.
        SleepMs(10000);
        EndProcess(0);
    }
    FillRecord(signal, info, context);
    // The dump is written whether or not the lock was taken; the result only decides about the
    // unlock below.
    const bool locked = TakeDumpLock();
    if (signal == SIGABRT) {
        WriteDump("signal_abort", "", &g_record, true);
    } else {
        FormatCrashMessage(g_record, g_message, sizeof g_message);
        WriteDump("exception", g_message, &g_record, true);
    }
    if (locked) g_dumpLock->unlock();
    if (g_restartEnabled.load() && ConfirmedRestart()) StartRestarter();
    if (signal == SIGABRT) {
        // Abort keeps its own ending: the default action, so a parent sees the signal.
        struct sigaction def {};
        def.sa_handler = SIG_DFL;
        sigemptyset(&def.sa_mask);
        sigaction(SIGABRT, &def, nullptr);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGABRT);
        // SIGABRT is blocked while its own handler runs, so without this the raise below would
        // stay pending and not end the process.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        raise(SIGABRT);
    }
    EndProcess(3);
}

// Runs in normal code, not in a signal handler, and has no CrashRecord, so the child reports no
// signal or registers for assertion dumps.
void AssertDumpWriter(const std::string& reason, const std::string& message, const void*, bool withLogStreams) {
    WriteDump(reason.c_str(), message.c_str(), nullptr, withLogStreams);
}

void Copy(char* out, size_t capacity, const std::string& text) {
    // capacity must be at least 1, as 0 would wrap around. Longer text is cut to capacity - 1
    // bytes.
    const size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The JSON is built here because it allocates memory, which the handler must not do. The lock
// covers only the copy into g_p.
void PrepareRestartData(const std::string& user, const std::string& token, const std::string& series) {
    Json::Value v;
    v["user"] = user;
    v["token"] = token;
    v["series"] = series;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    const std::string text = Json::writeString(builder, v);
    std::lock_guard<std::mutex> g(g_prepareLock);
    // Text that is too long is dropped, not cut, since half a JSON object could not be read back.
    // Length 0 makes StartRestarter skip the file.
    if (text.size() >= sizeof g_p.restartData) {
        g_p.restartDataLength = 0;
        return;
    }
    std::memcpy(g_p.restartData, text.data(), text.size());
    g_p.restartDataLength = text.size();
}
}  // namespace

const char* SignalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        case SIGTRAP: return "SIGTRAP";
        default: return "unknown signal";
    }
}

// Example: a write to 0x10 by the instruction at 0x401000, with code 1, gives "SIGSEGV at offset
// 0x401000, invalid write @ 0x10, non-continuable".
void FormatCrashMessage(const CrashRecord& record, char* out, size_t capacity) {
    char detail[128];
    Text d(detail, sizeof detail);
    if (record.sent)
        d.Str("sent by process ").Dec(record.senderPid).Str(", user ").Dec(record.senderUid);
    else if (record.signal == SIGSEGV || record.signal == SIGBUS)
        d.Str(record.writeAccess ? "invalid write @ 0x" : "invalid read @ 0x").Hex(record.faultAddress);
    else
        d.Str("R/W unknown");
    // A signal another process or raise() sent (code <= 0) leaves the thread able to go on.
    Text t(out, capacity);
    t.Str(SignalName(record.signal)).Str(" at offset 0x").Hex(record.instruction).Str(", ").Str(detail).Str(", ");
    t.Str(record.code <= 0 ? "continuable" : "non-continuable");
}

// buffer must have room for kReportSize bytes, because all of them are cleared first.
void WriteTextReport(char* buffer, const char* reason, const char* message) {
    std::memset(buffer, 0, kReportSize);
    Text t(buffer, kReportSize);
    t.Str("Trigger: ").Str(reason).Str("\n");
    t.Str("Message: ").Str(message).Str("\n");
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    t.Str("Current time: ").Dec(static_cast<long long>(now.tv_sec)).Str(" (seconds since 1970)\n");
    for (auto& slot : g_callbacks) {
        if (ReportCallback call = slot.load()) {
            // The callback gets the buffer from its start, with the text so far, and has to append
            // to it. Its length is measured again afterwards so that the next line follows what it
            // added.
            call(buffer, kReportSize);
            t.length = strnlen(buffer, kReportSize - 1);
        }
    }
    const char* user = getenv("USER");
    if (user)
        t.Str("Username: ").Str(user).Str("\n");
    else
        t.Str("getenv(USER) returned nothing\n");
    utsname u{};
    if (uname(&u) == 0) {
        t.Str("Computer name: ").Str(u.nodename).Str("\n");
        t.Str("System: ").Str(u.sysname).Str(" ").Str(u.release).Str(" ").Str(u.version).Str("\n");
        t.Str("Processor Type: ").Str(u.machine).Str("\n");
    } else {
        t.Str("uname() returned error\n");
    }
    t.Str("Number of processors: ").Dec(sysconf(_SC_NPROCESSORS_ONLN)).Str("\n");
    t.Str("Page Size: ").Dec(sysconf(_SC_PAGESIZE)).Str("\n");
}

void WriteDump(const char* reason, const char* message, const CrashRecord* record, bool withLogStreams) {
    const uint32_t now = NowMs();
    // The first letter of reason picks the timer: "exception" and "signal_abort" both use
    // g_otherTimer.
    std::atomic<uint32_t>& timer = reason[0] == 'a' ? g_assertTimer : g_otherTimer;
    const uint32_t last = timer.load();
    // With last at 1000, a call at 1500000 is 1499000 ms later and returns; at 1801000 the
    // difference is exactly the interval and the dump is written.
    if (last != kNever && now - last < kDumpIntervalMs) return;
    timer = now;

    const char* folder = g_fullDump.load() ? g_p.desktopFolder : g_p.dumpFolder;
    if (!folder[0]) return;
    char path[1024];
    int fd = -1;
    // Existing dumps are not overwritten: if unnamed_exception_0.dmp is there, number 1 is tried,
    // up to 31. An error other than an existing file would repeat for each number, so it ends the
    // attempt.
    for (int n = 0; n < 32 && fd < 0; ++n) {
        Text t(path, sizeof path);
        t.Str(folder).Str("/").Str(g_p.dumpName).Str("_").Str(reason).Str("_").Dec(n).Str(".dmp");
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return;
    }
    if (fd < 0) return;

    char head[1400];
    Text h(head, sizeof head);
    h.Str("Zumi crash dump\nReason: ").Str(reason).Str("\nMessage: ").Str(message).Str("\nProcess: ").Dec(getpid());
    h.Str("\n");
    WriteAll(fd, head, h.length);
    if (withLogStreams) {
        // Only a try, since the crashed thread may hold the log lock itself and waiting would
        // hang. The streams are written either way.
        const bool locked = zumiLogTryLock();
        uint32_t header[4] = {zumiLogRingPosition(), zumiLogRingTotal(), zumiLogStartTick(), kZumiLogRingSize};
        WriteStream(fd, 0x10000, "log ring position, total, start tick, size (4 x u32 LE)", header, sizeof header);
        size_t packed = 0;
        const uint8_t* data = zumiLogCompressRing(kZumiCompressedLogCapacity, &packed);
        WriteStream(fd, 0x10001, "log ring, LZHUF", data, packed);
        WriteTextReport(g_report, reason, message);
        // strnlen leaves out the zero bytes behind the text.
        WriteStream(fd, 0x10002, "text report", g_report, strnlen(g_report, kReportSize));
        if (locked) zumiLogUnlock();
    }
    // Closed first, because the child opens the file by its path and appends; nothing from here
    // may be written after its part.
    close(fd);
    DumpFromOutside(path, message, record);
}

// The signal handlers come last on purpose: a crash may arrive right after sigaction, and by then
// the paths, flags and lock have to be ready.
void Install(const InstallOptions& options, bool handleSignals) {
    {
        std::lock_guard<std::mutex> g(g_prepareLock);
        Copy(g_p.dumpFolder, sizeof g_p.dumpFolder, options.dumpFolder);
        Copy(g_p.desktopFolder, sizeof g_p.desktopFolder, options.desktopFolder);
        Copy(g_p.program, sizeof g_p.program, options.program);
        Copy(g_p.restarter, sizeof g_p.restarter, options.restarter);
        Copy(g_p.argsFile, sizeof g_p.argsFile, options.argsFile);
        Copy(g_p.restartDataFile, sizeof g_p.restartDataFile, options.restartDataFile);
        size_t used = 0;
        for (const std::string& a : options.restartArgs) {
            // Each argument is stored with its NUL: "-a" and "bc" take 3 + 3 = 6 bytes. The first
            // one that does not fit ends the list.
            if (used + a.size() + 1 > sizeof g_p.args) break;  // the saved line keeps whole arguments
            std::memcpy(g_p.args + used, a.c_str(), a.size() + 1);
            used += a.size() + 1;
        }
        g_p.argsLength = used;
        Copy(g_p.dumpName, sizeof g_p.dumpName, "unnamed");
    }
    g_fullDump = options.fullDump;
    g_restartEnabled = false;
    g_confirmEnabled = true;
    g_confirmResource = 0;
    g_restartAfterCrash = false;
    PrepareRestartData("", "", "");
    static std::recursive_mutex dumpLock;
    g_dumpLock = &dumpLock;
    ZumiSetDumpWriter(AssertDumpWriter, &dumpLock);

    if (!handleSignals) return;
    stack_t stack{};
    // An alternate stack belongs to one thread. This one serves the calling thread; others get
    // theirs from PrepareThread.
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    // SA_ONSTACK lets the handler run after a stack overflow, when the normal stack has no room
    // left. SA_SIGINFO passes the info and context FillRecord reads.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // With an empty mask only the signal being handled is blocked, so a different fatal signal
    // raised inside the handler enters it again and reaches the second-level branch.
    sigemptyset(&action.sa_mask);
    for (int s : kFatalSignals) sigaction(s, &action, nullptr);
    g_installed = true;
    if (g_afterInstall) g_afterInstall();
}

bool Installed() { return g_installed.load(); }

bool PrepareThread() {
    stack_t current{};
    // A stack set up already (the sanitizer runtime gives its threads one) is kept.
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return true;
    pthread_once(&g_threadStackKeyOnce, [] { pthread_key_create(&g_threadStackKey, FreeThreadSignalStack); });
    const size_t page = PageSize();
    // With 4096-byte pages this maps 4096 + 65536 = 69632 bytes, and the usable stack starts 4096
    // bytes in. Stacks grow downwards, so the guard lies at the low end.
    void* mapping = mmap(nullptr, page + kThreadSignalStackSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return false;
    // An overflow of the handler itself meets the guard page, not the memory below.
    mprotect(mapping, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + page;
    stack.ss_size = kThreadSignalStackSize;
    // If the key cannot keep the mapping, nothing would free it at thread end, so the stack is
    // switched off again and unmapped here.
    if (sigaltstack(&stack, nullptr) != 0 || pthread_setspecific(g_threadStackKey, mapping) != 0) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(mapping, page + kThreadSignalStackSize);
        return false;
    }
    return true;
}

void SetRestartInfo(bool enabled, const std::string& user, const std::string& token, const std::string& series) {
    // An empty value is stored as "0"; longer ones are cut to 127 bytes.
    auto cut = [](const std::string& s) { return s.empty() ? std::string("0") : s.substr(0, 127); };
    PrepareRestartData(cut(user), cut(token), cut(series));
    // The values are prepared even when enabled is false; this flag decides whether StartRestarter
    // writes them.
    g_restartAfterCrash = enabled;
}

void SetRestartEnabled(bool enabled) { g_restartEnabled = enabled; }

void SetConfirmDialog(bool enabled, int resourceId) {
    g_confirmEnabled = enabled;
    g_confirmResource = resourceId;
}

void SetDumpName(const std::string& name) {
    // 127 bytes plus the NUL fill dumpName exactly. The name becomes part of a file name, so
    // replacing characters also keeps "/" out of the path: "a.b/c" becomes "a_b_c".
    std::string safe = name.substr(0, 127);
    for (char& c : safe)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
    if (safe.empty()) safe = "unnamed";
    std::lock_guard<std::mutex> g(g_prepareLock);
    Copy(g_p.dumpName, sizeof g_p.dumpName, safe);
}

// The first loop takes the callback out of its old slot, so adding it twice still calls it once
// per report. The second loop claims the first empty slot.
bool AddReportCallback(ReportCallback callback) {
    for (auto& slot : g_callbacks) {
        ReportCallback expected = callback;
        slot.compare_exchange_strong(expected, nullptr);
    }
    for (auto& slot : g_callbacks) {
        ReportCallback expected = nullptr;
        if (slot.compare_exchange_strong(expected, callback)) return true;
    }
    return false;
}

std::vector<std::string> ListDumps() {
    std::vector<std::string> out;
    std::string folder;
    {
        std::lock_guard<std::mutex> g(g_prepareLock);
        // Copied under the lock, so the slow directory reading can run without it.
        folder = g_p.dumpFolder;
    }
    if (folder.empty()) return out;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // A file called just ".dmp" has four characters and is skipped too.
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".dmp") != 0) continue;
        // Only the dumps themselves: a link named like one would have its target (any file
        // the user can read) packed and sent away as a crash dump.
        struct stat st {};
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        out.push_back(folder + "/" + name);
    }
    closedir(dir);
    return out;
}

void CrashNow() {
    // raise counts as a sent signal, so the record names this process as the sender and holds no
    // fault address.
    raise(SIGSEGV);
    // Keeps the promise not to return in case the raise comes back, for example while SIGSEGV is
    // ignored.
    _exit(3);
}

// Must match the arguments StartRestarter builds by hand; the handler cannot use this function
// because it allocates memory.
std::vector<std::string> RestarterArguments(pid_t pid) { return {"-crashedpid", std::to_string(pid)}; }

// A null pointer brings the monotonic clock back.
void SetClockForTesting(uint32_t (*now)()) { g_clock = now; }
void SetAfterInstallForTesting(void (*call)()) { g_afterInstall = call; }
void ResetRateLimitForTesting() {
    g_assertTimer = kNever;
    g_otherTimer = kNever;
}

}  // namespace ZumiCrashHandler
