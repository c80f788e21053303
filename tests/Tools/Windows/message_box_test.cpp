#include "Tools/Windows/ZumiMessageBox.h"

#include <gtest/gtest.h>

#include "Platform/MessageBox.h"

namespace {

class MessageBoxTest : public ::testing::Test {
protected:
    void TearDown() override {
        SetUiRightToLeft(false);
        zplat::SetMessageBoxPresenter(nullptr);
        zplat::SetHeadlessMessageBoxAnswer(zplat::kAnswerNone);
    }
};

TEST_F(MessageBoxTest, FlagWordToStyle) {
    struct Case {
        unsigned flags;
        bool rightToLeft;
        unsigned style;
    } cases[] = {
        {0x0, false, 0x0},
        {0x2, false, 0x1},
        {0x2 | 0x4, false, 0x5},               // Retry/Cancel wins over OK/Cancel
        {0x4, false, 0x5},
        {0x8, false, 0x4},
        {0x10, false, 0x3},
        {0x8 | 0x10, false, 0x7},              // numeric OR: no box has these buttons
        {0x8 | 0x2000, false, 0x34},           // Yes/No, warning icon
        {0x8 | 0x2000, true, 0x180034},        // ... reading right to left, right-aligned
        {0x1000, false, 0x10},
        {0x4000, false, 0x40},
        {0x200000, false, 0x100},
        {0x400000, false, 0x300},
        {0x2000000, false, 0x1000},
        {0x6000001, false, 0x11000},           // the XMPP session's word: modal, foreground
        {0x10000000, false, 0x100000},
        {0x20000000, false, 0x80000},
        {0x30000000, true, 0x180000},          // already right-to-left: no carry into other bits
        {0x10000000, true, 0x180000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.flags << (c.rightToLeft ? " rtl" : ""));
        SetUiRightToLeft(c.rightToLeft);
        EXPECT_EQ(zplat::MessageBoxStyleFromFlags(EffectiveMessageBoxFlags(c.flags)), c.style);
    }
}

TEST_F(MessageBoxTest, PresenterGetsTheEffectiveFlags) {
    unsigned seenFlags = 0;
    std::string seenText, seenCaption;
    zplat::SetMessageBoxPresenter([&](unsigned flags, const std::string& text, const std::string& caption) {
        seenFlags = flags;
        seenText = text;
        seenCaption = caption;
        return zplat::kAnswerYes;
    });
    SetUiRightToLeft(true);
    EXPECT_EQ(ShowMessageBox("שלום", "Zumi status", 0x8 | 0x2000), zplat::kAnswerYes);
    EXPECT_EQ(seenFlags, 0x8u | 0x2000u | 0x30000000u);
    EXPECT_EQ(seenText, "שלום");
    EXPECT_EQ(seenCaption, "Zumi status");
    EXPECT_EQ(zplat::MessageBoxButtons(zplat::MessageBoxStyleFromFlags(seenFlags)),
              (std::vector<int>{zplat::kAnswerYes, zplat::kAnswerNo}));
}

TEST_F(MessageBoxTest, HeadlessAnswersAndImpossibleButtons) {
    EXPECT_EQ(ShowMessageBox(nullptr, "text", "caption", 0x2000000), zplat::kAnswerNone);
    zplat::SetHeadlessMessageBoxAnswer(zplat::kAnswerOk);
    EXPECT_EQ(ShowMessageBox(nullptr, "text", "caption", 0x2000000), zplat::kAnswerOk);
    // Yes/No with Yes/No/Cancel names no button set: no box, not a made-up answer.
    bool presented = false;
    zplat::SetMessageBoxPresenter([&](unsigned, const std::string&, const std::string&) {
        presented = true;
        return zplat::kAnswerYes;
    });
    EXPECT_EQ(ShowMessageBox("text", "caption", 0x8 | 0x10), zplat::kAnswerNone);
    EXPECT_FALSE(presented);
}

}  // namespace
