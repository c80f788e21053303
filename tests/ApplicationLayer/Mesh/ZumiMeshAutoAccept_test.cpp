// Which callers an incoming call answers itself for: the user's switch first, contacts only,
// the web API's list only by its entries (an empty list accepts nobody), then "everyone" or
// the user's own list.
#include <gtest/gtest.h>

#include "ApplicationLayer/Mesh/ZumiMeshAutoAccept.h"

namespace {

TEST(MeshAutoAccept, DecisionTable) {
    struct Row {
        const char* what;
        bool switchOn, all, contact, webOn;
        std::vector<std::string> patterns;
        bool listed;
        bool accepted;
    };
    const Row rows[] = {
        {"switch off beats the web list", false, true, true, true, {"bob"}, true, false},
        {"a stranger never", true, true, false, true, {"*"}, true, false},
        {"web list entry", true, false, true, true, {"b*"}, false, true},
        {"empty web list accepts nobody by itself", true, false, true, true, {}, false, false},
        {"web list without the caller", true, false, true, true, {"carol"}, false, false},
        {"everyone", true, true, true, false, {}, false, true},
        {"own list", true, false, true, false, {}, true, true},
        {"not on the own list", true, false, true, false, {}, false, false},
    };
    for (const Row& row : rows) {
        ZumiAutoAcceptInputs in;
        in.userSwitchOn = row.switchOn;
        in.acceptAll = row.all;
        in.isContact = row.contact;
        in.webListActive = row.webOn;
        in.webPatterns = row.patterns;
        in.listed = [&row] { return row.listed; };
        EXPECT_EQ(row.accepted, ZumiIsAutoAcceptCaller("bob", in)) << row.what;
    }
}

}  // namespace
