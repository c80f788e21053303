#include "Platform/MessageBox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Debugger.h"

namespace {

TEST(MessageBoxStyle, ButtonsOfEachStyle) {
    using namespace zplat;
    EXPECT_EQ(MessageBoxButtons(MessageBoxStyleFromFlags(0)), std::vector<int>{kAnswerOk});
    EXPECT_EQ(MessageBoxButtons(MessageBoxStyleFromFlags(kBoxOkCancel | kBoxIconError)),
              (std::vector<int>{kAnswerOk, kAnswerCancel}));
    EXPECT_EQ(MessageBoxButtons(MessageBoxStyleFromFlags(kBoxYesNoCancel)),
              (std::vector<int>{kAnswerYes, kAnswerNo, kAnswerCancel}));
    EXPECT_EQ(MessageBoxButtons(MessageBoxStyleFromFlags(kBoxRetryCancel | kBoxOkCancel)),
              (std::vector<int>{kAnswerRetry, kAnswerCancel}));
    EXPECT_TRUE(MessageBoxButtons(MessageBoxStyleFromFlags(kBoxYesNo | kBoxYesNoCancel)).empty());
}

TEST(MessageBoxStyle, HeadlessSinkLogsAtLevelZero) {
    std::vector<std::pair<std::string, int>> lines;
    zplat::SetLogHook([&](const std::string& text, int level) { lines.emplace_back(text, level); });
    zplat::SetHeadlessMessageBoxAnswer(zplat::kAnswerNo);
    EXPECT_EQ(zplat::MessageBox(zplat::kBoxYesNo | zplat::kBoxIconWarning, "Missing quotes.", "Zumi status"),
              zplat::kAnswerNo);
    zplat::SetLogHook(nullptr);
    zplat::SetHeadlessMessageBoxAnswer(zplat::kAnswerNone);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].second, 0);
    EXPECT_NE(lines[0].first.find("Zumi status: Missing quotes."), std::string::npos);
    EXPECT_NE(lines[0].first.find("icon warning"), std::string::npos);
}

}  // namespace
