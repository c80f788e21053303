#include "Tools/Text/ZumiFormat.h"

#include <gtest/gtest.h>

#include <boost/system/error_code.hpp>

namespace {

TEST(ZumiFormat, WrongArgumentCountsNeverThrow) {
    struct Case { const char* format; int args; std::string out; };
    const Case cases[] = {
        {"%1% and %2%", 1, "a and "},
        {"%1% and %2%", 3, "a and b"},
        {"%1%", 0, ""},
        {"%s=%d", 2, "a=b"},
        {"broken %", 1, "broken %"},  // a stray "%" stays as text
        {"%1% %", 1, "a %"},
        {"plain", 2, "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const char* args[] = {"a", "b", "c"};
        try {
            ZumiFormat f(c.format);
            for (int i = 0; i < c.args; ++i) f % args[i];
            EXPECT_EQ(c.out, f.str());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "threw " << e.what();
        }
    }
    EXPECT_EQ("7 of 9", (ZumiFormat(std::string("%1% of %2%")) % 7 % 9).str());
    EXPECT_EQ("", ZumiFormat(static_cast<const char*>(nullptr)).str());
}

TEST(ZumiFormat, ErrorCodeIsSpelledOut) {
    const auto failure = boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory);
    EXPECT_EQ("open x\nError 0x2: " + failure.message(), (ZumiFormat("open %1%", failure) % "x").str());

    const boost::system::error_code big(0x1234, boost::system::system_category());
    EXPECT_EQ("f\nError 0x1234: " + big.message(), ZumiFormat("f", big).str());

    EXPECT_EQ("ok\nError code is zero, but error expected.", ZumiFormat("ok", boost::system::error_code()).str());
    EXPECT_EQ("no code", ZumiFormat("no code").str());
}

}  // namespace
