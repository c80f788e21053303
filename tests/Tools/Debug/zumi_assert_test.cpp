/*
 * Provokes assert failures and non-fatal reports, then reads back what they left in the log ring,
 * in the recorded dump requests and in the message box. The assert mode, failure counters, dump
 * writer, box presenter and log are process-wide, so the fixture sets them before a test and puts
 * them back after it. Control runs from the macro or report function through the handler to the
 * log, and from there to the writer or the box, depending on the mode.
 */
#include "Tools/Debug/zumiAssert.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "Platform/MessageBox.h"

namespace {

struct DumpRequest {
    std::string reason, message;
    bool withLogStreams;
};

class AssertTest : public ::testing::Test {
protected:
    // Only the ring is selected as a sink, so zumiLogCopyRing returns the exact text a test has to
    // check.
    void SetUp() override {
        zumiLogResetForTesting();
        zumiLogSetSinkMask(kZumiLogSinkRing);
        // The dump limit counts across calls, so without this reset a test would begin with a
        // budget its predecessors had partly used.
        ZumiResetAssertCountersForTesting();
        ZumiSetAssertMode(1);
        // The writer captures the fixture and is given the address of its lock. Both must stay
        // alive until TearDown takes the writer out.
        ZumiSetDumpWriter(
            [this](const std::string& reason, const std::string& message, const void* context, bool streams) {
                EXPECT_EQ(nullptr, context);
                dumps_.push_back({reason, message, streams});
            },
            &dumpLock_);
    }
    void TearDown() override {
        ZumiSetDumpWriter(nullptr, nullptr);
        ZumiSetAssertMode(2);
        zplat::SetMessageBoxPresenter(nullptr);
        zplat::SetHeadlessMessageBoxAnswer(zplat::kAnswerNone);
        zumiLogResetForTesting();
    }
    // Moves on by one character after a hit, so overlapping hits count too: "aa" occurs twice in
    // "aaa".
    static size_t Count(const std::string& haystack, const std::string& needle) {
        size_t n = 0;
        for (auto p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
        return n;
    }

    std::recursive_mutex dumpLock_;
    std::vector<DumpRequest> dumps_;
};

// Gives the tests a failure with a fixed function name and expression, which they search for as
// "FailOnce" and "1 + 1 == 3".
void FailOnce() { ZUMI_ASSERT(1 + 1 == 3); }

TEST_F(AssertTest, ModeOneLogsEveryFailureAndDumpsOnlyTheFirstThree) {
    for (int i = 0; i < 4; ++i) FailOnce();
    const std::string ring = zumiLogCopyRing();
    EXPECT_EQ(4u, Count(ring, "ASSERT Violation\r\n"));
    EXPECT_EQ(4u, Count(ring, "zumi_assert_test.cpp:FailOnce:"));
    // The leading "} " is the end of the log prefix, so this counts whole log lines and not the
    // same words inside another text.
    EXPECT_EQ(4u, Count(ring, "} Assert: 1 + 1 == 3 at zumi_assert_test.cpp, FailOnce, line "));
    ASSERT_EQ(3u, dumps_.size());
    for (const auto& d : dumps_) {
        EXPECT_EQ("assert", d.reason);
        // A find result of 0 means that the message starts with this text, so the dump gets it
        // without the log prefix.
        EXPECT_EQ(0u, d.message.find("Assert: 1 + 1 == 3 at zumi_assert_test.cpp, FailOnce, line "));
        EXPECT_TRUE(d.withLogStreams);
    }
}

TEST_F(AssertTest, MacroLinesCarryPlaceExpressionAndMessage) {
    // The macro has to stay on the very next line. A line put in between would make the expected
    // number one too small.
    const int line = __LINE__ + 1;
    ZUMI_ASSERT_MSG(0, "bad value %d in %s", 42, "slot");
    const std::string ring = zumiLogCopyRing();
    // The macro's own line carries the path as __FILE__ gives it, while the handler line checked
    // further down has the file name alone.
    const std::string where = std::string("[ASSERT: ") + __FILE__ + ":TestBody:" + std::to_string(line) + " - 0]\r\n";
    EXPECT_NE(std::string::npos, ring.find("} " + where + "bad value 42 in slot\r\n")) << ring;
    EXPECT_NE(std::string::npos, ring.find("Assert: 0 at zumi_assert_test.cpp, TestBody, line " + std::to_string(line)));
}

// The search is case-sensitive: "ASSERT" finds the macro's lines but not the handler's "Assert:".
// A single line end in the ring shows that nothing else was written.
TEST_F(AssertTest, BelowThresholdTwoOnlyTheHandlerLineIsWritten) {
    zumiLogSetVerbosity(1);
    FailOnce();
    const std::string ring = zumiLogCopyRing();
    EXPECT_EQ(std::string::npos, ring.find("ASSERT"));
    EXPECT_EQ(1u, Count(ring, "Assert: 1 + 1 == 3 at"));
    EXPECT_EQ(1u, Count(ring, "\r\n"));
}

TEST_F(AssertTest, ModeZeroAndMissingWriterRequestNoDump) {
    ZumiSetAssertMode(0);
    FailOnce();
    EXPECT_TRUE(dumps_.empty());
    ZumiSetAssertMode(1);
    ZumiSetDumpWriter(nullptr, nullptr);
    FailOnce();  // skipped, not faked
    EXPECT_TRUE(dumps_.empty());
}

// Calls the handler directly because the macro would pass this file's own path. Both a name
// without a separator and one with backslashes must give the bare file name.
TEST_F(AssertTest, FileWithoutDirectoriesIsUsedWhole) {
    ZumiAssertHandler("x", "plain.cpp", "f", 7);
    ZumiAssertHandler("y", "C:\\src\\win.cpp", "g", 8);
    const std::string ring = zumiLogCopyRing();
    EXPECT_NE(std::string::npos, ring.find("Assert: x at plain.cpp, f, line 7\r\n"));
    EXPECT_NE(std::string::npos, ring.find("Assert: y at win.cpp, g, line 8\r\n"));
}

TEST_F(AssertTest, ModeTwoShowsTheBoxAndYesContinues) {
    ZumiSetAssertMode(2);
    unsigned flags = 0;
    std::string text, caption;
    // The presenter writes to locals by reference, so it must be removed before this body ends.
    // Its return value stands for the button pressed.
    zplat::SetMessageBoxPresenter([&](unsigned f, const std::string& t, const std::string& c) {
        flags = f;
        text = t;
        caption = c;
        return int(zplat::kAnswerYes);
    });
    FailOnce();
    EXPECT_EQ(zplat::kBoxYesNoCancel | zplat::kBoxIconError | zplat::kBoxSystemModal | zplat::kBoxForeground,
              flags);
    EXPECT_EQ(0x00011013u, zplat::MessageBoxStyleFromFlags(flags));  // Yes/No/Cancel, error icon, system-modal, foreground
    EXPECT_EQ("ASSERT Failed", caption);
    EXPECT_EQ(0u, text.find("Assert: 1 + 1 == 3 at zumi_assert_test.cpp"));
    EXPECT_TRUE(dumps_.empty());

    // With no presenter set, the headless answer decides instead.
    zplat::SetMessageBoxPresenter(nullptr);
    zplat::SetHeadlessMessageBoxAnswer(zplat::kAnswerYes);
    FailOnce();  // headless answer: the program goes on
    SUCCEED();
}

TEST_F(AssertTest, ModeTwoNoEndsTheProgram) {
    // In this style the child process runs the test again from the start, SetUp included. Mode and
    // answer are set inside the statement, so they change the child and not the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ZumiSetAssertMode(2);
            zplat::SetHeadlessMessageBoxAnswer(zplat::kAnswerNo);
            FailOnce();
        },
        "Application terminated");
}

// The fourth report still returns true and is still logged. Only its dump is left out, and the
// limit line takes its place.
TEST_F(AssertTest, NonFatalReportsDumpThreeTimesThenOnlyLogTheLimit) {
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(ReportNotFatal("Proc::Step"));
    const std::string ring = zumiLogCopyRing();
    EXPECT_EQ(4u, Count(ring, "Non-Fatal but Erroneous condition at [Proc::Step]\r\n"));
    EXPECT_EQ(1u, Count(ring, "crash not submitted due to limit being reached.\r\n"));
    ASSERT_EQ(3u, dumps_.size());
    EXPECT_EQ("ReportNotFatal", dumps_[0].reason);
    EXPECT_EQ("Proc::Step", dumps_[0].message);
}

TEST_F(AssertTest, NonFatalExceptionWritesOneLineWithPlaceAndText) {
    ReportNotFatalException("ProtobufNetProcessor::Process", std::runtime_error("bad pack"));
    const std::string ring = zumiLogCopyRing();
    EXPECT_NE(std::string::npos,
              ring.find("} Non-Fatal but Erroneous condition at [ProtobufNetProcessor::Process]\nbad pack\r\n"));
    // One hit shows that the exception form writes its text in a single entry and does not add the
    // plain report line as well.
    EXPECT_EQ(1u, Count(ring, "Non-Fatal"));
    ASSERT_EQ(1u, dumps_.size());
    EXPECT_EQ("", dumps_[0].message);
}

}  // namespace
