// The call targets a local program or a second launch hands over, split as they are called.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ApplicationLayer/Mesh/ZumiCallTargets.h"

namespace {

std::vector<std::string> Names(const std::string& text) {
    std::vector<std::string> out;
    for (const ZumiCallTarget& target : SplitCallTargets(text))
        out.push_back((target.phone ? "tel " : "") + target.name);
    return out;
}

TEST(ZumiCallTargets, SplitAtEveryAmpersandKeepingOrderAndShortEntries) {
    const std::string long128(128, 'a'), long127(127, 'b');
    struct Case {
        std::string text;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"bob", {"bob"}},
        {"bob&carol", {"bob", "carol"}},
        {"tel:+4912345&bob", {"tel +4912345", "bob"}},
        {"&&bob&", {"bob"}},
        {"", {}},
        {long128 + "&" + long127, {long127}},
        {"TEL:1", {"TEL:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Names(c.text), c.names);
    }
}

}  // namespace
