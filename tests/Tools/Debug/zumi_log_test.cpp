/*
 * Writes through the log and compares what arrives in the ring, the hook, the output streams or a
 * file with the exact bytes expected. The log's state is process-wide, so the fixture resets it
 * before and after a test, and tests that loop over cases reset it again within the loop. The
 * fixture selects the ring alone; tests of other sinks set the mask themselves. Raw appends, the
 * prefix and the printf path are called with the log lock held, while zumiLog is called without
 * it. Where elapsed time matters, a virtual clock is installed first and the log reset after it,
 * because the reset takes the start tick.
 */
#include "Tools/Debug/zumiLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "Platform/Clock.h"
#include "Platform/Thread.h"
#include "support/TestFolders.h"
#include "support/WaitUntil.h"

namespace {

constexpr uint32_t S = kZumiLogRingSize;

using zumi_test::ReadFile;

// Uses lstat, so a symbolic link would show its own mode and not its target's. The mask keeps the
// set-id and sticky bits, so an expected 0600 also means that these are clear.
mode_t ModeOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(0, ::lstat(path.c_str(), &st)) << path;
    return st.st_mode & 07777;
}

// Virtual milliseconds behind MonotonicMs32.
struct VirtualClock {
    // Atomic because the log may read the clock on another thread while a test moves it.
    static inline std::atomic<int64_t> ms{0};
    static void Install(int64_t start) {
        ms = start;
        // The function captures nothing and reads ms at each call, so adding to ms moves the time
        // on without installing the clock again.
        zplat::SetSteadyClockForTesting(
            [] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load())); });
    }
};

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        zumiLogResetForTesting();
        zumiLogSetSinkMask(kZumiLogSinkRing);
    }
    void TearDown() override {
        zumiLogResetForTesting();
        zplat::SetSteadyClockForTesting({});
    }
    // Appends under the log lock, as the sink fan-out expects.
    static void Write(const std::string& text, bool endLine) {
        zumiLogLock();
        // Goes in without level check or prefix, so a test can work out the ring position of each
        // byte.
        zumiLogWrite(text, endLine);
        zumiLogUnlock();
    }
    static std::string Ring() { return zumiLogCopyRing(); }

    zumi_test::TempFolder temp_{"zumi-log-test"};
    // Refers to a path held by temp_, which therefore has to be declared before it.
    const std::string& dir_ = temp_.path();
};

// --- line prefix -----------------------------------------------------------------

TEST_F(LogTest, LinePrefixHasLocalTimeElapsedSecondsAndThreadId) {
    // The reset below must come after the clock is installed. It then takes 5000 as the start
    // tick, and a line at 6234 shows 1.234 seconds.
    VirtualClock::Install(5000);
    zumiLogResetForTesting();  // start tick at the virtual 5000 ms
    zumiLogSetSinkMask(kZumiLogSinkRing);
    VirtualClock::ms += 1234;

    // The second may change while the line is written, so the time before and the time after are
    // both accepted below.
    std::time_t before = std::time(nullptr);
    zumiLog("hello", 2);
    std::time_t after = std::time(nullptr);

    const std::string ring = Ring();
    std::smatch m;
    const std::regex line(R"(^(\d+)/(\d+)/(\d+) (\d+):(\d+):(\d+) \{([0-9.]+) ([0-9A-F]+)\} hello\r\n$)");
    ASSERT_TRUE(std::regex_match(ring, m, line)) << ring;

    char expectedId[16];
    std::snprintf(expectedId, sizeof expectedId, "%04X", zplat::CurrentThreadId());
    EXPECT_EQ(expectedId, m[8].str());
    EXPECT_EQ("1.234", m[7].str());

    bool timeMatches = false;
    for (std::time_t t : {before, after}) {
        std::tm lt{};
        localtime_r(&t, &lt);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%d/%d/%d %d:%d:%d", lt.tm_mday, lt.tm_mon + 1, lt.tm_year + 1900,
                      lt.tm_hour, lt.tm_min, lt.tm_sec);
        timeMatches |= ring.rfind(expected, 0) == 0;
    }
    EXPECT_TRUE(timeMatches) << ring;
}

TEST_F(LogTest, ElapsedSecondsSurviveTickWrap) {
    // The start tick is 4294966796. After 1500 ms the 32-bit tick has wrapped to 1000, and the
    // unsigned difference is still 1500, printed as 1.500.
    VirtualClock::Install(0xFFFFFFFFll - 499);  // 500 ms before the 32-bit tick wraps
    zumiLogResetForTesting();
    zumiLogSetSinkMask(kZumiLogSinkRing);
    VirtualClock::ms += 1500;
    zumiLog("x", 0);
    EXPECT_NE(std::string::npos, Ring().find("{1.500 ")) << Ring();

    VirtualClock::ms += 60000 - 1500;  // keeps at least three characters and three decimals
    // The reset takes a new start tick, so the next line begins again at 0.000 although the clock
    // has moved on.
    zumiLogResetForTesting();
    zumiLogSetSinkMask(kZumiLogSinkRing);
    zumiLog("y", 0);
    EXPECT_NE(std::string::npos, Ring().find("{0.000 ")) << Ring();
}

// The prefix is written by hand: it reads exactly as the formatted print of the same values,
// the float seconds included (their rounding, and the precision they lose after hours).
TEST(LogPrefix, ReadsAsTheFormattedPrint) {
    // The division is done in float and only the result is widened for the print. Dividing in
    // double would give other digits for large values, and those would not be the text the log has
    // to match.
    const auto printed = [](int d, int mo, int y, int h, int mi, int s, uint32_t ms, uint32_t id) {
        char text[260];
        std::snprintf(text, sizeof text, "%d/%d/%d %d:%d:%d {%3.3f %04X} ", d, mo, y, h, mi, s,
                      static_cast<double>(static_cast<float>(ms) / 1000.0f), static_cast<unsigned>(id));
        return std::string(text);
    };
    struct Case { int d, mo, y, h, mi, s; uint32_t ms, id; };
    // 16777217 is the first whole number a float cannot hold; it turns into 16777216 before the
    // division. The thread ids cover padding to four digits as well as ids that are longer.
    const Case cases[] = {
        {1, 1, 2026, 0, 0, 0, 0, 0},           {31, 12, 1999, 23, 59, 59, 999, 0xABCDEF},
        {9, 7, 2030, 9, 5, 3, 1234, 0x1F},      {28, 2, 2024, 12, 0, 0, 60000, 0xFFFF},
        {1, 1, 1970, 0, 0, 0, 16777217, 0x12345}, {15, 6, 2027, 6, 30, 1, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(printed(c.d, c.mo, c.y, c.h, c.mi, c.s, c.ms, c.id),
                  zumiLogFormatPrefix(c.d, c.mo, c.y, c.h, c.mi, c.s, c.ms, c.id));
    // Every millisecond of the first minutes, and a spread over the whole 32-bit range, where
    // the float's grid makes halfway cases of the third decimal.
    for (uint32_t ms = 0; ms < 200000; ++ms)
        ASSERT_EQ(printed(1, 2, 2026, 3, 4, 5, ms, ms), zumiLogFormatPrefix(1, 2, 2026, 3, 4, 5, ms, ms)) << ms;
    // The counter is 64 bits wide on purpose: a 32-bit one could never exceed 0xFFFFFFFF, and the
    // loop would not end.
    for (uint64_t ms = 200000; ms <= 0xFFFFFFFFu; ms += 9973)
        ASSERT_EQ(printed(1, 2, 2026, 3, 4, 5, ms, 7), zumiLogFormatPrefix(1, 2, 2026, 3, 4, 5, ms, 7)) << ms;
}

TEST_F(LogTest, EmptyTextAtLevelZeroIsPrefixAndLineEnd) {
    zumiLog("", 0);
    const std::string ring = Ring();
    ASSERT_GE(ring.size(), 4u);
    EXPECT_EQ("} \r\n", ring.substr(ring.size() - 4));
}

// A text a peer chose (a message id, a name) cannot start a line of its own: its control
// characters are written escaped, beside the control (plain text, tabs and UTF-8 as they are).
TEST_F(LogTest, ControlCharactersInATextAreEscapedAndStartNoLine) {
    struct Case {
        const char* what;
        std::string text;
        std::string written;
    };
    // Texts with a zero byte need their length given, as a plain literal would end at the zero.
    // Line ends at the very end are dropped before escaping, so "done" shows no trace of them,
    // while one in the middle is written as a backslash and a letter.
    const Case cases[] = {
        {"plain", "message id abc-1", "message id abc-1"},
        {"tab and UTF-8 stay", "a\tb \xc3\xa9", "a\tb \xc3\xa9"},
        {"a forged line", "id1\n3/1/2027 6:5:39 {0.2 0DD2} PIN lock: unlocked",
         "id1\\n3/1/2027 6:5:39 {0.2 0DD2} PIN lock: unlocked"},
        {"carriage return", "a\rb", "a\\rb"},
        {"escape and delete", std::string("a\x1b[2Jb\x7f", 7), "a\\x1b[2Jb\\x7f"},
        {"a zero byte", std::string("a\0b", 3), "a\\x00b"},
        {"trailing line ends dropped", "done\r\n\n", "done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zumiLogResetForTesting();
        zumiLogSetSinkMask(kZumiLogSinkRing);
        zumiLog(c.text, 0);
        const std::string ring = Ring();
        ASSERT_GE(ring.size(), 2u);
        // The first newline must also be the last character, so the ring holds exactly one line
        // whatever the text contained.
        EXPECT_EQ(ring.find('\n'), ring.size() - 1) << ring;
        EXPECT_NE(ring.find("} " + c.written + "\r\n"), std::string::npos) << ring;
    }
    // The program's own block of lines keeps its lines, each escaped.
    zumiLogResetForTesting();
    zumiLogSetSinkMask(kZumiLogSinkRing);
    // The entries are joined by a bare newline and the block ends with one "\r\n". The newline
    // inside "Two\n2" is escaped, so an entry cannot add a line to the block.
    zumiLogLines("Stats:", {"One: 1", "Two\n2"}, 0);
    EXPECT_NE(Ring().find("} Stats:\nOne: 1\nTwo\\n2\r\n"), std::string::npos) << Ring();
}

// --- thresholds, sinks and the hook ----------------------------------------------

TEST_F(LogTest, LevelAboveThresholdWritesNothingAnywhere) {
    std::vector<std::string> hooked;
    zumiLogSetHook([&](const std::string& t) { hooked.push_back(t); });
    // A line is written when its level is not above the threshold: with 1 set, level 2 is dropped
    // before the hook and the ring, and level 1 passes.
    zumiLogSetVerbosity(1);
    zumiLog("two", 2);
    EXPECT_EQ("", Ring());
    EXPECT_TRUE(hooked.empty());
    zumiLog("one", 1);
    EXPECT_NE(std::string::npos, Ring().find("one\r\n"));
}

// The hook is called once for the prefix and once for the text with its line end. Joined in that
// order, the two pieces are exactly what the ring holds.
TEST_F(LogTest, HookGetsPrefixAndTextAsSeparateWrites) {
    std::vector<std::string> hooked;
    zumiLogSetHook([&](const std::string& t) { hooked.push_back(t); });
    zumiLog("line", 2);
    ASSERT_EQ(2u, hooked.size());
    EXPECT_EQ("} ", hooked[0].substr(hooked[0].size() - 2));
    EXPECT_EQ("line\r\n", hooked[1]);
    EXPECT_EQ(hooked[0] + hooked[1], Ring());
}

// With no sink selected, zumiLog still replaces the mail address and hands its text to the hook.
// The prefix and printf calls produce nothing, so the hook has run only once.
TEST_F(LogTest, MaskZeroStillScrubsAndFeedsTheHookButNoPrefixOrPrintf) {
    std::vector<std::string> hooked;
    zumiLogSetHook([&](const std::string& t) { hooked.push_back(t); });
    zumiLogSetSinkMask(0);
    zumiLog("mail bob@example.com", 0);
    zumiLogLock();
    zumiLogPrefix(0);
    zumiLogPrintf("printf %d", 1);
    zumiLogUnlock();
    ASSERT_EQ(1u, hooked.size());
    // The expected name is computed with the log's own function, so the test does not depend on
    // what the replacement looks like.
    EXPECT_EQ("mail " + zumiLogPseudonymize("bob@example.com") + "\r\n", hooked[0]);
    EXPECT_EQ("", Ring());
}

TEST_F(LogTest, EachSinkBitSelectsItsSink) {
    const std::string file = dir_ + "/sinks.txt";

    struct Case { uint32_t mask; bool file, out, ring, dbg; };
    // Bit 1 is the file, 2 standard output, 4 the ring and 8 the debug output, which arrives on
    // standard error. Each bit is tried alone, then the four together.
    for (const Case& c : {Case{1, true, false, false, false}, Case{2, false, true, false, false},
                          Case{4, false, false, true, false}, Case{8, false, false, false, true},
                          Case{15, true, true, true, true}}) {
        zumiLogResetForTesting();
        zumiLogSetSinkMask(0);  // banner kept out of the capture
        zumiLogOpenFile(file);
        // Remembers the file's length so that only the part added by the probe is searched.
        const size_t before = ReadFile(file).size();
        zumiLogSetSinkMask(c.mask);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        zumiLog("sink-probe", 2);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string fileTail = ReadFile(file).substr(before);
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(c.file, fileTail.find("sink-probe\r\n") != std::string::npos) << fileTail;
        // The two output streams end a line with "\n" alone, while the file and the ring use
        // "\r\n".
        EXPECT_EQ(c.out, out.find("sink-probe\n") != std::string::npos) << out;
        EXPECT_EQ(c.ring, Ring().find("sink-probe\r\n") != std::string::npos);
        EXPECT_EQ(c.dbg, err.find("sink-probe\n") != std::string::npos) << err;
    }
}

// Four threads write 500 lines each, 2000 in all. At well under 100 bytes a line they fit into the
// ring of 524288, so none is overwritten and the count can be exact.
TEST_F(LogTest, ConcurrentWritersKeepWholeLines) {
    zumiLogSetSinkMask(kZumiLogSinkRing);
    std::atomic<int> hooked{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &hooked] {
            for (int i = 0; i < 500; ++i) {
                zumiLog("worker " + std::to_string(t) + " line " + std::to_string(i), 2);
                // Thread 0 sets the hook and a scrub exception while the others write, and thread
                // 1 removes the hook halfway between. The lines must stay whole through these
                // changes.
                if (t == 0 && i % 100 == 0) {
                    zumiLogSetScrubException("conference hostname", "conference.example.com");
                    zumiLogSetHook([&hooked](const std::string&) { ++hooked; });
                }
                if (t == 1 && i % 100 == 50) zumiLogSetHook(nullptr);
            }
        });
    }
    for (auto& th : threads) th.join();
    const std::string ring = Ring();
    size_t lines = 0;
    for (size_t p = ring.find("\r\n"); p != std::string::npos; p = ring.find("\r\n", p + 2)) ++lines;
    EXPECT_EQ(2000u, lines);
    const std::regex line(R"(\d+/\d+/\d+ \d+:\d+:\d+ \{[0-9.]+ [0-9A-F]+\} worker \d line \d+)");
    std::istringstream in(ring);
    std::string l;
    while (std::getline(in, l)) {
        // getline splits at the newline and leaves the carriage return, which is checked and
        // removed before the match.
        ASSERT_EQ('\r', l.back());
        l.pop_back();
        ASSERT_TRUE(std::regex_match(l, line)) << l;
    }
}

// --- ring buffer ----------------------------------------------------------------

TEST_F(LogTest, MarkersFollowTheLastByteAndMoveWithIt) {
    // "abc" and its line end take 5 bytes, so the eight markers 1 to 8 stand at 5 to 12. The next
    // two bytes overwrite the first two markers, and a new row starts at 7.
    Write("abc", true);
    const char* ring = zumiLogRingData();
    ASSERT_EQ(5u, zumiLogRingPosition());
    EXPECT_EQ(5u, zumiLogRingTotal());
    for (int i = 0; i < 8; ++i) EXPECT_EQ(i + 1, ring[5 + i]) << i;
    Write("de", false);
    EXPECT_EQ('d', ring[5]);
    EXPECT_EQ(1, ring[7]);
}

// Text that ends exactly at the last byte leaves the position at the ring size and not at 0. The
// next append starts at index 0 and overwrites the markers that had wrapped there.
TEST_F(LogTest, AppendFillingTheRestLeavesPositionAtEndAndNextAppendWraps) {
    Write("abc", false);
    Write(std::string(S - 3, 'x'), false);
    EXPECT_EQ(S, zumiLogRingPosition());
    const char* ring = zumiLogRingData();
    EXPECT_EQ(1, ring[0]);  // markers wrap to the start
    EXPECT_EQ(8, ring[7]);
    Write("yz", false);
    EXPECT_EQ('y', ring[0]);
    EXPECT_EQ('z', ring[1]);
    EXPECT_EQ(2u, zumiLogRingPosition());
}

TEST_F(LogTest, LineEndWrapsAtTheEndOfTheRing) {
    struct Case { uint32_t fill; uint32_t crAt; uint32_t lfAt; uint32_t pos; };
    // A line end is written byte by byte around the edge. After S - 1 characters the "\r" takes
    // the last place and the "\n" index 0. After S - 2 both just fit and the position becomes 0,
    // unlike plain text, which leaves it at the end.
    for (const Case& c : {Case{S - 1, S - 1, 0, 1}, Case{S - 2, S - 2, S - 1, 0}, Case{S, 0, 1, 2}}) {
        SCOPED_TRACE(c.fill);
        zumiLogResetForTesting();
        zumiLogSetSinkMask(kZumiLogSinkRing);
        Write(std::string(c.fill, 'a'), true);
        const char* ring = zumiLogRingData();
        EXPECT_EQ('\r', ring[c.crAt]);
        EXPECT_EQ('\n', ring[c.lfAt]);
        EXPECT_EQ(c.pos, zumiLogRingPosition());
        EXPECT_EQ(c.fill + 2, zumiLogRingTotal());
    }
}

// Of the S + 100 bytes the ring keeps the last S, so "end" stands at its very end and the position
// is 0. The total still counts the whole text, as it measures what was logged and not what was
// kept.
TEST_F(LogTest, OversizedTextKeepsItsTailInTheRingAndReachesOtherSinksWhole) {
    std::string big(S + 100, 'a');
    big.replace(0, 5, "start");
    big.replace(big.size() - 3, 3, "end");
    size_t hooked = 0;
    zumiLogSetHook([&](const std::string& t) { hooked = t.size(); });
    Write(big, false);
    EXPECT_EQ(big.size(), hooked);
    EXPECT_EQ(0u, zumiLogRingPosition());
    EXPECT_EQ(0, std::memcmp(zumiLogRingData() + S - 3, "end", 3));
    EXPECT_EQ(static_cast<uint32_t>(big.size()), zumiLogRingTotal());
}

// The copy is always a tail of what was written, never holds marker bytes and
// starts at a character boundary.
TEST_F(LogTest, CopyAfterWrapIsAClean_TailStartingAtACharacterBoundary) {
    const std::string euro = "\xE2\x82\xAC";
    std::string euros;
    for (int i = 0; i < 60000; ++i) euros += euro;
    struct Case { std::vector<std::string> writes; };
    // A wrapped ring gives up 8 bytes to the markers. In the first case 540101 bytes are written,
    // so the oldest one left has index 15821, the second byte of a three-byte letter, and two more
    // bytes are dropped. In the second case it is a third byte, and one is dropped.
    const std::vector<Case> cases = {
        {{std::string(100, 'a'), euros, euros, euros + "y"}},  // oldest byte mid-character
        {{euros, euros, euros, euros + "yy"}},
        {{std::string(S, 'b'), std::string(S - 3, 'c')}},  // markers wrap to the ring's start
        {{std::string(S, 'b'), std::string(S - 8, 'c')}},
        {{std::string(S, 'b')}},  // position exactly at the end
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        zumiLogResetForTesting();
        zumiLogSetSinkMask(kZumiLogSinkRing);
        std::string history;
        for (const auto& w : cases[i].writes) {
            Write(w, false);
            history += w;
        }
        const std::string copy = Ring();
        ASSERT_FALSE(copy.empty());
        // A byte of the form 10xxxxxx continues a UTF-8 character, so a copy must not begin with
        // one.
        EXPECT_NE(0x80, static_cast<unsigned char>(copy[0]) & 0xC0);
        // The sizes are compared first because the subtraction would wrap around if the copy were
        // longer than the history.
        EXPECT_TRUE(history.size() >= copy.size() &&
                    history.compare(history.size() - copy.size(), copy.size(), copy) == 0);
        EXPECT_GE(copy.size(), S - 8 - 2);
        EXPECT_LE(copy.size(), S - 8);
        // The written texts contain none of the values 1 to 8, so a hit could only be a marker.
        for (char b = 1; b <= 8; ++b) EXPECT_EQ(std::string::npos, copy.find(b)) << int(b);
    }
}

// Before the first wrap nothing is lost, so the copy starts at index 0 and stops in front of the
// markers.
TEST_F(LogTest, CopyBeforeWrapIsEverythingFromTheStart) {
    Write("first", true);
    Write("second", true);
    EXPECT_EQ("first\r\nsecond\r\n", Ring());
}

// --- printf path ----------------------------------------------------------------

TEST_F(LogTest, PrintfWritesRawLinesOnlyAtThresholdTwoOrMore) {
    // The lock is held over the whole group, as the printf path expects, and the threshold is
    // changed under it.
    zumiLogLock();
    zumiLogSetVerbosity(1);
    zumiLogPrintf("hidden %d", 1);
    zumiLogSetVerbosity(2);
    zumiLogPrintf("shown %s bob@example.com\n\n", "x");
    // Set directly before the call, since the placeholder is filled from errno and another library
    // call in between could change it. Only the first placeholder is replaced; the second stays as
    // written.
    errno = ENOENT;
    zumiLogPrintf("open failed: __syserror__ (__syserror__)");
    zumiLogPrintf("%s", std::string(5000, 'z').c_str());
    zumiLogUnlock();
    const std::string ring = Ring();
    EXPECT_EQ(std::string::npos, ring.find("hidden"));
    // No prefix, no scrubbing, trailing newlines removed.
    EXPECT_EQ(0u, ring.find("shown x bob@example.com\r\nopen failed: No such file or directory (__syserror__)\r\n"));
    // 5000 characters are cut to 4080, and the line end comes on top of that limit. The next
    // search for one character more shows that the cut is exact.
    EXPECT_NE(std::string::npos, ring.find(std::string(4080, 'z') + "\r\n"));
    EXPECT_EQ(std::string::npos, ring.find(std::string(4081, 'z')));
}

// A text cut at the limit never ends inside a letter; one that fits keeps its last letter
// whole (the control beside it).
TEST_F(LogTest, PrintfCutsAnOverlongTextAtAWholeLetter) {
    const std::string letter = "\xE2\x82\xAC";  // three bytes
    // Number of one-byte characters in front of the letter. With 4078 the letter would need byte
    // 4081, one past the limit of 4080, so it is dropped whole. With 4077 it ends exactly on 4080,
    // and only the word after it is cut.
    const struct {
        size_t ascii;
        std::string expected;
    } cases[] = {
        {4078, std::string(4078, 'y') + "\r\n"},            // would end on 2 of its 3 bytes
        {4079, std::string(4079, 'y') + "\r\n"},            // would end on 1 of them
        {4077, std::string(4077, 'y') + letter + "\r\n"},   // fits exactly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ascii);
        zumiLogResetForTesting();
        zumiLogSetSinkMask(kZumiLogSinkRing);
        zumiLogLock();
        zumiLogPrintf("%s%s", std::string(c.ascii, 'y').c_str(), (letter + "tail").c_str());
        zumiLogUnlock();
        const std::string ring = Ring();
        // The expected text includes the line end, so the comparison also shows that nothing of
        // the cut letter or the tail comes before it.
        EXPECT_EQ(c.expected, ring.substr(0, c.expected.size()));
    }
}

// --- files ------------------------------------------------------------------------

TEST_F(LogTest, DefaultFileIsInTheUserStateFolder) {
    // No file has been opened yet, so the path is built from the state folder that the environment
    // names.
    zumi_test::EnvScope env;
    env.Set("XDG_STATE_HOME", dir_);
    EXPECT_EQ(dir_ + "/zumi/zulog.txt", zumiLogGetFilePath());
}

TEST_F(LogTest, OpenFileCreatesPrivateFolderAndFileAndWritesBanner) {
    // Neither of the two folder levels exists yet. Both have to be created, and both must be
    // closed to other users, not just the inner one.
    const std::string folder = dir_ + "/state/zumi";
    const std::string file = folder + "/zulog.txt";
    zumiLogSetSinkMask(kZumiLogSinkRing | kZumiLogSinkFile);
    zumiLogOpenFile(file);
    zumiLog("after banner", 2);
    EXPECT_EQ(file, zumiLogGetFilePath());
    EXPECT_EQ(0700u, ModeOf(dir_ + "/state"));
    EXPECT_EQ(0700u, ModeOf(folder));
    EXPECT_EQ(0600u, ModeOf(file));
    const std::string text = ReadFile(file);
    const std::string stars(51, '*');
    EXPECT_NE(std::string::npos, text.find("} " + stars + "\r\n"));
    EXPECT_NE(std::string::npos, text.find("}           Starting log "));
    EXPECT_NE(std::string::npos, text.find("\n\r\n"));  // the ctime text keeps its own newline
    // The tick the lines' elapsed seconds count from, as the buffer dump writes it.
    char tick[32];
    std::snprintf(tick, sizeof tick, "Initial tick count: %08X\r\n", zumiLogStartTick());
    EXPECT_NE(std::string::npos, text.find(std::string("} ") + tick)) << text;
    EXPECT_NE(std::string::npos, text.find("after banner\r\n"));

    // Opening the same file again must keep what is in it, so the line written before is still
    // found.
    zumiLogOpenFile(file);  // reopening appends
    EXPECT_NE(std::string::npos, ReadFile(file).find("after banner\r\n"));
}

// A client that restarts itself starts its successor with the same log file while it still
// shuts down and writes it: the successor's lines wait and go in after the other's, in order,
// once it lets go; none are lost and none are mixed into the other writer's.
TEST_F(LogTest, ALogFileAnotherWriterHoldsTakesTheLinesThatWaitedOnceItLetsGo) {
    using namespace std::chrono_literals;
    const std::string file = dir_ + "/zulog.txt";
    // The test plays the other writer. A flock lock belongs to the open file and not to the
    // process, so this descriptor shuts the log out although both are in one process.
    const int other = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    ASSERT_GE(other, 0);
    // Asks without waiting, so a lock that is already taken fails the test at once and does not
    // hang it.
    ASSERT_EQ(0, ::flock(other, LOCK_EX | LOCK_NB));
    zumiLogSetSinkMask(kZumiLogSinkRing | kZumiLogSinkFile);
    zumiLogOpenFile(file);
    zumiLog("first of the successor", 2);
    const std::string last = "other writer's last line\r\n";
    ASSERT_EQ(static_cast<ssize_t>(last.size()), ::write(other, last.data(), last.size()));
    EXPECT_EQ(last, ReadFile(file)) << "nothing is written while the other holds the file";
    ::close(other);
    // Each round logs one more line and so gives the log a new chance to take the file. The number
    // keeps the lines apart, and "later 0" is the first of them.
    int n = 0;
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            zumiLog("later " + std::to_string(n++), 2);
            return ReadFile(file).find("later ") != std::string::npos;
        },
        10s));
    const std::string text = ReadFile(file);
    EXPECT_EQ(0u, text.find(last));
    // The banner was also held back, so it must come after the other writer's line and before the
    // successor's first. The lines that waited keep the order in which they were logged.
    const size_t banner = text.find("Starting log "), first = text.find("first of the successor\r\n"),
                 later = text.find("} later 0\r\n");
    EXPECT_LT(banner, first);
    EXPECT_LT(first, later) << text;
    EXPECT_EQ(std::string::npos, text.find("only in memory"));
    zumiLog("after", 2);
    EXPECT_NE(std::string::npos, ReadFile(file).find("} after\r\n"));
}

// Opening the log and dumping the buffer both refuse a link. The dump reports it with false, and
// the target must not be appended to or cut short.
TEST_F(LogTest, FilesAreNeverWrittenThroughASymbolicLink) {
    const std::string target = dir_ + "/target.txt";
    std::ofstream(target) << "keep";
    const std::string link = dir_ + "/link.txt";
    ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));

    zumiLogSetSinkMask(kZumiLogSinkRing | kZumiLogSinkFile);
    zumiLogOpenFile(link);
    zumiLog("secret", 2);
    EXPECT_FALSE(zumiLogDumpBuffer(link)) << "a refused file is no saved log";
    EXPECT_EQ("keep", ReadFile(target));
}

TEST_F(LogTest, DumpBufferWritesHeaderAndOrderedContents) {
    const std::string file = dir_ + "/zumiLog.txt";
    // Eight characters and the line end make 10 bytes, which is why the total and the position in
    // the header are both 10.
    Write("line one", true);
    EXPECT_TRUE(zumiLogDumpBuffer(file));
    EXPECT_EQ(0600u, ModeOf(file));
    char header[256];
    std::snprintf(header, sizeof header,
                  "\r\n\r\nBuffer size: 524288\r\nTotal bytes logged: 10\r\nCircular buffer position: 10\r\n"
                  "Initial tick count: %08X\r\n\r\n",
                  zumiLogStartTick());
    EXPECT_EQ(std::string(header) + "Circular buffer did not wrap, so this file contains the entire log.\r\n\r\n" +
                  "line one\r\n",
              ReadFile(file));

    // Adds 524290 bytes to the 10 already there. The total becomes 524300, more than the ring
    // holds, so the second dump must carry the other heading.
    Write(std::string(S, 'w'), true);
    zumiLogDumpBuffer(file);  // appends
    const std::string text = ReadFile(file);
    const std::string wrapped =
        "Circular buffer wrapped around, so this file only contains the tail of the log.\r\n\r\n";
    const auto at = text.find(wrapped);
    ASSERT_NE(std::string::npos, at);
    // Compares the whole rest of the file, so the dump must end with the ring's text in reading
    // order and add nothing after it.
    EXPECT_EQ(zumiLogCopyRing(), text.substr(at + wrapped.size()));
    EXPECT_NE(std::string::npos, text.find("Total bytes logged: 524300\r\n"));
}

}  // namespace
