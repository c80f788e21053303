// The dump writer in this process: rate limits per reason group, file names, private files
// with the log streams and the text report. The fatal-signal path runs in the process tests.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Tools/Debug/zumiCrashHandler.h"

namespace {
// The clock is handed over as a plain function, which cannot carry state, so the current tick in
// milliseconds lives here and tests move it directly.
uint32_t g_now = 0;
uint32_t Now() { return g_now; }

// Gives a test its own empty dump folder, a clock it controls and fresh rate limits. Names() lists
// the whole folder, so dumps left by another test would break the comparisons.
class CrashDumpWriter : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so it needs a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/zumi-dumps-XXXXXX";
        folder_ = mkdtemp(tmpl);
        ZumiCrashHandler::InstallOptions options;
        options.dumpFolder = folder_;
        ZumiCrashHandler::Install(options, false);
        ZumiCrashHandler::SetClockForTesting(Now);
        // The timers outlive a test. As the tick starts again at 1000, a dump written earlier
        // would otherwise hold back the first one here.
        ZumiCrashHandler::ResetRateLimitForTesting();
        g_now = 1000;
    }
    void TearDown() override {
        ZumiCrashHandler::SetClockForTesting(nullptr);
        std::system(("rm -rf '" + folder_ + "'").c_str());
    }
    // Cuts the folder and the slash after it from each path, then sorts, so a comparison does not
    // depend on the order in which the dumps are listed.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const std::string& path : ZumiCrashHandler::ListDumps()) names.push_back(path.substr(folder_.size() + 1));
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string folder_;
};

// A file that cannot be opened gives an empty string, which then fails the caller's comparison or
// search.
std::string ReadDumpFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The ticks are absolute. The assert refused at 601000 does not restart its timer: the one at
// 1801000 is written exactly 1800000 after the first. The signal_abort at 2401001 comes only
// 600001 after that assert, so it cannot share the assert timer, and it is exactly 30 minutes
// after the exception.
TEST_F(CrashDumpWriter, OneDumpPerGroupIn30Minutes) {
    struct Step {
        const char* reason;
        uint32_t at;
        bool written;
    };
    const Step steps[] = {
        {"assert", 1000, true},
        {"assert", 1000 + 600000, false},       // 10 minutes later: same timer
        {"exception", 1000 + 600001, true},     // other timer
        {"ReportNotFatal", 1000 + 700000, false},  // shares the timer of "exception"
        {"assert", 1000 + 1800000, true},       // 30 minutes after the first
        {"signal_abort", 1000 + 600001 + 1800000, true},
    };
    size_t expected = 0;
    for (const Step& step : steps) {
        g_now = step.at;
        ZumiCrashHandler::WriteDump(step.reason, "m", nullptr, false);
        if (step.written) ++expected;
        // Counts files on disk after each step, so a refused request must leave the number as it
        // was.
        EXPECT_EQ(Names().size(), expected) << step.reason << " at " << step.at;
    }
}

TEST_F(CrashDumpWriter, NamesCarryTheUserAndTheReasonAndNeverReplaceAFile) {
    ZumiCrashHandler::WriteDump("assert", "before sign-in", nullptr, false);
    // The dots and the @ turn into underscores in the file name. Dumps written before this call
    // keep the name they had.
    ZumiCrashHandler::SetDumpName("ann.lee@example.org");
    // Steps over the 30 minutes so that the second assert is written. The exception below runs on
    // another timer and needs no step.
    g_now += 1800000;
    ZumiCrashHandler::WriteDump("assert", "after", nullptr, false);
    // Takes number 0 before the writer gets there, so the dump has to move on to number 1 and
    // leave this content alone.
    std::ofstream(folder_ + "/ann_lee_example_org_exception_0.dmp") << "older";
    ZumiCrashHandler::WriteDump("exception", "after", nullptr, false);
    EXPECT_EQ(Names(), (std::vector<std::string>{"ann_lee_example_org_assert_0.dmp",
                                                 "ann_lee_example_org_exception_0.dmp",
                                                 "ann_lee_example_org_exception_1.dmp", "unnamed_assert_0.dmp"}));
    EXPECT_EQ(ReadDumpFile(folder_ + "/ann_lee_example_org_exception_0.dmp"), "older");
    // The name is kept for the whole process, and other tests here look for files that start with
    // "unnamed".
    ZumiCrashHandler::SetDumpName("unnamed");
}

TEST_F(CrashDumpWriter, NoDumpWhenAll32NamesAreTaken) {
    // Fills the numbers 0 to 31. A writer that went on to 32 would leave 33 files, and the count
    // below would show it.
    for (int n = 0; n < 32; ++n) std::ofstream(folder_ + "/unnamed_exception_" + std::to_string(n) + ".dmp") << "x";
    ZumiCrashHandler::WriteDump("exception", "m", nullptr, true);
    EXPECT_EQ(Names().size(), 32u);
}

TEST_F(CrashDumpWriter, TheListHoldsTheDumpsNotLinksOrFoldersNamedLikeOne) {
    // A folder that others can write to (an install's log path) may hold names planted there.
    const std::string secret = folder_ + "-secret";
    std::ofstream(secret) << "private";
    // Three entries must stay out of the list for different reasons: this link has a dump's name
    // but is no regular file, the folder has the ending only, and the text file lacks the ending.
    ASSERT_EQ(symlink(secret.c_str(), (folder_ + "/planted_exception_0.dmp").c_str()), 0);
    ASSERT_EQ(mkdir((folder_ + "/folder.dmp").c_str(), 0700), 0);
    std::ofstream(folder_ + "/notes.txt") << "x";
    ZumiCrashHandler::WriteDump("exception", "m", nullptr, false);
    EXPECT_EQ(Names(), std::vector<std::string>{"unnamed_exception_0.dmp"});
    // This file lies beside the dump folder and not in it, so TearDown would leave it behind.
    std::remove(secret.c_str());
}

TEST_F(CrashDumpWriter, DumpIsPrivateAndCarriesTheStreams) {
    ZumiCrashHandler::WriteDump("assert", "x == y", nullptr, true);
    const std::string path = folder_ + "/unnamed_assert_0.dmp";
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = ReadDumpFile(path);
    EXPECT_NE(text.find("Reason: assert\nMessage: x == y\n"), std::string::npos);
    EXPECT_NE(text.find("=== stream 0x10000 "), std::string::npos);
    EXPECT_NE(text.find("=== stream 0x10001 log ring, LZHUF"), std::string::npos);
    // The next search starts at this heading, because the reason and message also stand at the top
    // of the dump and must be found again inside the report.
    const size_t report = text.find("=== stream 0x10002 text report");
    ASSERT_NE(report, std::string::npos);
    EXPECT_NE(text.find("Trigger: assert\nMessage: x == y\nCurrent time: ", report), std::string::npos);
}

}  // namespace

// A fault names the access and cannot go on; a signal sent by a process names the sender and can.
// For SIGFPE the access reads "R/W unknown" although the write flag is 0 as in the first case, so
// the wording depends on the signal as well.
TEST(CrashMessage, NamesTheSignalTheAccessAndWhetherItCanGoOn) {
    struct Case {
        int signal, code, write;
        uint64_t address;
        int senderPid;  // 0: a fault, not sent
        const char* expected;
    };
    const Case cases[] = {
        {SIGSEGV, 1, 0, 0, 0, "SIGSEGV at offset 0x401000, invalid read @ 0x0, non-continuable"},
        {SIGSEGV, 2, 1, 0x10, 0, "SIGSEGV at offset 0x401000, invalid write @ 0x10, non-continuable"},
        {SIGFPE, 1, 0, 0x401000, 0, "SIGFPE at offset 0x401000, R/W unknown, non-continuable"},
        // kill() from another process: who sent it, not an address that does not exist.
        {SIGSEGV, 0, 0, 0, 4711, "SIGSEGV at offset 0x401000, sent by process 4711, user 1000, continuable"},
        {SIGBUS, -6, 0, 0, 4711, "SIGBUS at offset 0x401000, sent by process 4711, user 1000, continuable"},
    };
    for (const Case& c : cases) {
        ZumiCrashHandler::CrashRecord record{};
        record.signal = c.signal;
        record.code = c.code;
        record.writeAccess = c.write;
        record.faultAddress = c.address;
        // The flag comes from the process id: 4711 marks a sent signal, 0 a fault. The user id
        // below is set in both cases but must show up only for a sent one.
        record.sent = c.senderPid != 0;
        record.senderPid = c.senderPid;
        record.senderUid = 1000;
        record.instruction = 0x401000;
        char text[256];
        ZumiCrashHandler::FormatCrashMessage(record, text, sizeof text);
        EXPECT_STREQ(text, c.expected);
    }
}

namespace {
// The bodies are empty because only the addresses matter here: six different functions, one more
// than there are slots.
void Cb1(char*, size_t) {}
void Cb2(char*, size_t) {}
void Cb3(char*, size_t) {}
void Cb4(char*, size_t) {}
void Cb5(char*, size_t) {}
void Cb6(char*, size_t) {}
}  // namespace

// Needs the five slots to be free at the start. Cb1 to Cb4 take four, the second Cb1 takes none,
// Cb5 takes the last and Cb6 is refused. If the repeated Cb1 used a slot, Cb5 would already fail.
TEST(CrashReportCallbacks, FiveSlotsAndAReAddedCallbackTakesOnlyOne) {
    for (auto cb : {Cb1, Cb2, Cb3, Cb4}) EXPECT_TRUE(ZumiCrashHandler::AddReportCallback(cb));
    EXPECT_TRUE(ZumiCrashHandler::AddReportCallback(Cb1));  // moves, takes no second slot
    EXPECT_TRUE(ZumiCrashHandler::AddReportCallback(Cb5));
    EXPECT_FALSE(ZumiCrashHandler::AddReportCallback(Cb6));
}
