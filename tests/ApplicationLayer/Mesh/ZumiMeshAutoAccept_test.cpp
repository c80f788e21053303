// Which callers an incoming call answers itself for: contacts only; the web API's list by its
// entries alone (an empty list accepts nobody), with or without the user's switch; then the
// switch with "everyone" or the user's own list; none while the client is locked.
#include <gtest/gtest.h>

#include "ApplicationLayer/Mesh/ZumiMeshAutoAccept.h"
#include "UIAbstraction/zumiUIStatics.h"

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
        {"the web list needs no switch of the user's", false, false, true, true, {"bob"}, false, true},
        {"switch off, the web list without the caller", false, true, true, true, {"carol"}, true, false},
        {"switch off, no web list", false, true, true, false, {}, true, false},
        {"a stranger the web list names", false, false, false, true, {"bob"}, false, false},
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
        // Behind the PIN lock none answers itself, the web page's list included.
        gAppLocked = true;
        EXPECT_FALSE(ZumiIsAutoAcceptCaller("bob", in)) << row.what << ", locked";
        gAppLocked = false;
    }
}

}  // namespace
