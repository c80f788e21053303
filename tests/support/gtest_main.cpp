#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "support/HangWatch.h"
#include "support/SanitizerBuild.h"

#ifdef ZUMI_TEST_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// ctest runs every case as a process of its own, many at once: each gets its own XDG folders
// (below the scratch folder the test script gave, or the system's temporary folder), so two
// cases that sign in one account never read or delete each other's files.
class PrivateFolders {
public:
    PrivateFolders() {
        std::error_code ec;
        const char* given = std::getenv("XDG_RUNTIME_DIR");
        std::filesystem::path base = given && given[0] == '/' ? std::filesystem::path(given).parent_path()
                                                              : std::filesystem::temp_directory_path(ec);
        std::string pattern = (base / "zumi-case.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            pattern = (std::filesystem::temp_directory_path(ec) / "zumi-case.XXXXXX").string();
            if (!::mkdtemp(pattern.data())) return;  // the given folders are still better than none
        }
        root_ = pattern;
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                 "XDG_CACHE_HOME"}) {
            std::string folder = root_ + "/" + name;
            ::mkdir(folder.c_str(), 0700);
            ::setenv(name, folder.c_str(), 1);
        }
    }
    ~PrivateFolders() {
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }

private:
    std::string root_;
};

#ifdef ZUMI_TEST_ASAN
// A leak check whose report goes nowhere: whether anything reads as leaked just now.
bool QuietLeakCheckFindsLeaks() {
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved < 0 || null < 0) {
        if (saved >= 0) ::close(saved);
        if (null >= 0) ::close(null);
        return false;  // no quiet check: the reporting one decides alone
    }
    ::dup2(null, STDERR_FILENO);
    const bool leaks = __lsan_do_recoverable_leak_check() != 0;
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(null);
    return leaks;
}

// Set once this program's own leak check has decided: the runtime's check at the exit, and any
// later one, then stand down (the runtime asks this hook before every check).
bool leakCheckDecided = false;
#endif

}  // namespace

#ifdef ZUMI_TEST_ASAN
extern "C" int __lsan_is_turned_off() { return leakCheckDecided ? 1 : 0; }
#endif

int main(int argc, char** argv) {
    // Line by line: ctest ends a case that overran its time with a kill, and what a full
    // buffer still held would be missing from its output, which would then seem to stop
    // a page earlier than the case did.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Qt code under test never needs a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    if (!::testing::GTEST_FLAG(list_tests)) zumi_test::InstallHangWatch();
    PrivateFolders folders;
    const int result = RUN_ALL_TESTS();
#ifdef ZUMI_TEST_ASAN
    // Leaks are looked for here, not at the exit: there the global destructors end Qt's D-Bus
    // connection manager, whose thread can still be on its way out when the exit's check runs,
    // and its per-thread data, which by then only that thread's own storage points at, read as
    // leaked (clang's runtime reported it). Whatever the globals hold is still reachable here;
    // once this check has run, the exit runs none.
    //
    // A Qt thread a case ended just before (a pool's, the D-Bus manager's when the application
    // object goes) can be in the same state here: its object gone, its data freed by the thread
    // itself a moment later. So a leak seen first is looked for again, quietly, until it has
    // gone or ten seconds have passed; a real leak stays and the last check reports it. Two
    // seconds were too few for a walk on two cores shared with busy loops, whose exiting Qt
    // thread ran later than that now and then (2 of 20 runs).
    //
    // A quiet check that finds nothing decides: a reporting check run after it can catch such a
    // thread in the moment its object has gone and its data is not yet freed (1 of about 1,400
    // cases in a full run reported 152 bytes of a finished QThread's data that way), so none
    // runs. Only a leak that every check for ten seconds has seen is reported.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool leaks = QuietLeakCheckFindsLeaks();
    while (leaks && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        leaks = QuietLeakCheckFindsLeaks();
    }
    if (leaks) __lsan_do_leak_check();
    leakCheckDecided = true;
#endif
    return result;
}
