// The "-dmp" half of a crash dump: a separate process stops the crashed one through ptrace
// (libdw attaches to every thread), unwinds and symbolises each stack and appends it, with
// the crashed thread's registers and the memory map, to the dump file.
#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Tools/Debug/zumiCrashHandler.h"

namespace {
// Limits the output of a thread in endless recursion, whose stack may hold thousands of frames.
constexpr int kMaxStackFrames = 64;

// A file that cannot be opened gives an empty string, so a thread that has just ended shows an
// empty name instead of an error.
std::string ReadProcFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string ProcThreadName(pid_t pid, pid_t tid) {
    std::string name = ReadProcFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    return name;
}

// A C++ symbol as its source spells it ("ns::Class::Run(int)"); any other name unchanged.
std::string Demangled(const char* name) {
    // Starts as a failure, so a name that skips the demangler is returned as it is. "_Z3addii"
    // becomes "add(int, int)", while "main" stays "main".
    int status = -1;
    char* plain = name[0] == '_' && name[1] == 'Z' ? abi::__cxa_demangle(name, nullptr, nullptr, &status) : nullptr;
    std::string out = status == 0 && plain ? plain : name;
    std::free(plain);
    return out;
}

// "0x... name+0x.. (file:line) [module]" for one address.
std::string DescribeAddress(Dwfl* dwfl, Dwarf_Addr pc) {
    char line[1024];
    std::snprintf(line, sizeof line, "0x%016" PRIx64, static_cast<uint64_t>(pc));
    std::string out = line;
    Dwfl_Module* module = dwfl_addrmodule(dwfl, pc);
    if (!module) return out + " ??";
    GElf_Off offset = 0;
    GElf_Sym sym;
    const char* name = dwfl_module_addrinfo(module, pc, &offset, &sym, nullptr, nullptr, nullptr);
    if (name) {
        std::snprintf(line, sizeof line, "+0x%" PRIx64, static_cast<uint64_t>(offset));
        out += " " + Demangled(name) + line;
    } else {
        out += " ??";
    }
    // Source lines need debug information; without it the text goes on with the module name.
    if (Dwfl_Line* src = dwfl_module_getsrc(module, pc)) {
        int lineNo = 0;
        if (const char* file = dwfl_lineinfo(src, nullptr, &lineNo, nullptr, nullptr, nullptr)) {
            std::snprintf(line, sizeof line, " (%s:%d)", file, lineNo);
            out += line;
        }
    }
    const char* moduleName = dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (moduleName) out += std::string(" [") + moduleName + "]";
    return out;
}

// Handed through the libdwfl callbacks as their void pointer. out collects the text of the whole
// walk, while frames starts again for each thread.
struct StackWalk {
    Dwfl* dwfl;
    pid_t pid;
    pid_t crashed;
    std::string out;
    int frames = 0;
};

int OnStackFrame(Dwfl_Frame* state, void* arg) {
    auto* walk = static_cast<StackWalk*>(arg);
    Dwarf_Addr pc = 0;
    // True when pc is the instruction the frame was really at, as in the innermost frame.
    // Otherwise it is a return address: after a call at 0x401000 of 5 bytes, pc is 0x401005 and
    // 0x401004, inside the call, is looked up and printed.
    bool activation = false;
    if (!dwfl_frame_pc(state, &pc, &activation)) return DWARF_CB_ABORT;
    // A return address points after the call: look the call itself up.
    const Dwarf_Addr lookup = activation ? pc : pc - 1;
    char head[32];
    std::snprintf(head, sizeof head, "  #%-2d ", walk->frames);
    walk->out += head + DescribeAddress(walk->dwfl, lookup) + "\n";
    // Frames 0 to 63 are printed; the abort then ends the walk of this thread only.
    return ++walk->frames >= kMaxStackFrames ? DWARF_CB_ABORT : DWARF_CB_OK;
}

int OnStackThread(Dwfl_Thread* thread, void* arg) {
    auto* walk = static_cast<StackWalk*>(arg);
    const pid_t tid = dwfl_thread_tid(thread);
    walk->out += "\nThread " + std::to_string(tid) + " \"" + ProcThreadName(walk->pid, tid) + "\"" +
                 (tid == walk->crashed ? " (crashed)" : "") + ":\n";
    walk->frames = 0;
    // The walk also reports a non-zero result when OnStackFrame stops it at the limit, so the
    // error text is added only if no frame came out.
    if (dwfl_thread_getframes(thread, OnStackFrame, walk) != 0 && walk->frames == 0)
        walk->out += std::string("  (no frames: ") + dwfl_errmsg(-1) + ")\n";
    // Continues even after a failed unwind, so one damaged stack does not hide the threads after
    // it.
    return DWARF_CB_OK;
}

bool ReadCrashRecord(pid_t pid, uint64_t address, ZumiCrashHandler::CrashRecord* record) {
    if (!address) return false;
    const int fd = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The offset in /proc/<pid>/mem is the address in that process. A short read or a wrong magic
    // number rejects the record, which guards against a stale or mistaken address.
    const ssize_t n = pread(fd, record, sizeof *record, static_cast<off_t>(address));
    close(fd);
    return n == static_cast<ssize_t>(sizeof *record) && record->magic == ZumiCrashHandler::kCrashRecordMagic;
}
}  // namespace

bool ZumiWriteDumpOfProcess(pid_t pid, const std::string& path, const std::string& message, uint64_t recordAddress,
                            std::string* error) {
    // There is no O_CREAT: the crashed process must have made the file already. O_APPEND puts this
    // half after what it wrote.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Checks the opened descriptor and not the path, so the result holds for the very file written
    // below.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
        close(fd);
        if (error) *error = path + " is not this user's regular file";
        return false;
    }
    // Static because libdwfl keeps the pointer and does not copy the structure.
    static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr, nullptr};
    Dwfl* dwfl = dwfl_begin(&callbacks);
    std::string out = "\n=== outside view of process " + std::to_string(pid) + " ===\nMessage: " + message + "\n";
    bool ok = false;
    // The modules have to be reported before the attach, since unwinding and symbol lookup both
    // work from them.
    if (dwfl && dwfl_linux_proc_report(dwfl, pid) == 0 && dwfl_report_end(dwfl, nullptr, nullptr) == 0) {
        // The crashed process lets this child trace it just after starting it: try a while.
        int attached = -1;
        // 100 tries with 20 ms between them wait about 2 seconds for the permission.
        for (int i = 0; i < 100 && attached != 0; ++i) {
            attached = dwfl_linux_proc_attach(dwfl, pid, false);
            if (attached != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ZumiCrashHandler::CrashRecord record{};
        // Read after the attach loop, because reading the memory of another process needs the same
        // permission as tracing it. Assertion dumps pass address 0 and get no record.
        const bool haveRecord = ReadCrashRecord(pid, recordAddress, &record);
        if (haveRecord) {
            char line[256];
            std::snprintf(line, sizeof line, "Signal: %d (%s), code %d, address 0x%" PRIx64 "\nCrashed thread: %d",
                          record.signal, ZumiCrashHandler::SignalName(record.signal), record.code, record.faultAddress,
                          record.threadId);
            out += line;
            out += " \"" + ProcThreadName(pid, record.threadId) + "\"\n";
            if (record.sent) {
                std::snprintf(line, sizeof line, "Sent by: process %d, user %u\n", record.senderPid, record.senderUid);
                out += line;
            }
            // Looked up without the minus one used for return addresses, as this is the
            // interrupted instruction itself.
            out += "Crashed at: " + DescribeAddress(dwfl, record.instruction) + "\nRegisters:\n";
            for (int i = 0; i < 18; ++i) {
                std::snprintf(line, sizeof line, "  %-6s 0x%016" PRIx64 "\n", ZumiCrashHandler::kRegisterNames[i],
                              record.registers[i]);
                out += line;
            }
        }
        if (attached == 0) {
            // Without a record the crashed id is 0, which matches no thread, so none is marked.
            StackWalk walk{dwfl, pid, haveRecord ? record.threadId : 0, {}};
            dwfl_getthreads(dwfl, OnStackThread, &walk);
            out += walk.out;
            ok = true;
        } else {
            out += std::string("Threads: cannot attach: ") + dwfl_errmsg(-1) + "\n";
            if (error) *error = "cannot attach to process " + std::to_string(pid);
        }
    } else if (error) {
        *error = std::string("cannot read the modules of process ") + std::to_string(pid) + ": " + dwfl_errmsg(-1);
    }
    // Added even when the modules or threads could not be read, so raw addresses in the dump can
    // still be matched to files by hand.
    out += "\n=== /proc/" + std::to_string(pid) + "/maps ===\n" + ReadProcFile("/proc/" + std::to_string(pid) + "/maps");
    if (write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size()) && error) *error = "short write";
    close(fd);
    // Also detaches from the threads, so the stopped process can run on; until here it is held
    // still.
    if (dwfl) dwfl_end(dwfl);
    return ok;
}
