#include "Tools/Windows/ZumiOpenLink.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiLog.h"
#include "support/WaitUntil.h"

namespace {

class OpenLinkBox : public ::testing::Test {
protected:
    void SetUp() override {
        zplat::SetMessageBoxPresenter([this](unsigned flags, const std::string& text, const std::string& caption) {
            std::lock_guard<std::mutex> g(lock_);
            boxes_.push_back(text + "|" + caption + "|" + std::to_string(flags & zplat::kBoxSystemModal));
            return 1;
        });
        zumiLogSetHook([this](const std::string& line) {
            std::lock_guard<std::mutex> g(lock_);
            log_ += line;
        });
    }
    void TearDown() override {
        SetOpenLinkHandlerForTesting(nullptr);
        zumiLogSetHook(nullptr);
        zplat::SetMessageBoxPresenter(nullptr);
    }
    std::vector<std::string> Boxes() {
        std::lock_guard<std::mutex> g(lock_);
        return boxes_;
    }
    std::string Log() {
        std::lock_guard<std::mutex> g(lock_);
        return log_;
    }
    std::mutex lock_;
    std::vector<std::string> boxes_;
    std::string log_;
};

TEST_F(OpenLinkBox, AnEmptyTextDoesNothingAtAll) {
    int started = 0;
    SetOpenLinkHandlerForTesting([&](const std::string&) { return ++started, true; });
    EXPECT_FALSE(OpenLink(""));
    EXPECT_EQ(0, started);
    EXPECT_EQ("", Log());
}

TEST_F(OpenLinkBox, APageNoBrowserTakesIsToldInTheBox) {
    SetOpenLinkHandlerForTesting([](const std::string&) { return false; });
    EXPECT_FALSE(OpenLink("https://example.com/a"));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return !Boxes().empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ("Unable to open link|Zumi: Unable to open link|" + std::to_string(zplat::kBoxSystemModal), Boxes()[0]);

    SetOpenLinkHandlerForTesting([](const std::string&) { return true; });
    EXPECT_TRUE(OpenLink("https://example.com/b"));
    EXPECT_EQ(1u, Boxes().size());
}

}  // namespace
