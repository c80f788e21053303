// Which callers an incoming call answers itself for: contacts only; the web API's acceptance by
// itself, with or without the user's switch (its own rule: an empty list takes every caller,
// letter case ignored); then the switch with "everyone" or the user's own list; none while the
// client is locked.
#include <gtest/gtest.h>

#include <mutex>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Mesh/ZumiMeshAutoAccept.h"
#include "ApplicationLayer/webapi/ZumiWebApi.h"
#include "UIAbstraction/zumiUIStatics.h"

namespace {

TEST(MeshAutoAccept, DecisionTable) {
    struct Row {
        const char* what;
        bool switchOn, all, contact, webAccepts;
        bool listed;
        bool accepted;
    };
    const Row rows[] = {
        {"the web API's acceptance needs no switch of the user's", false, false, true, true, false, true},
        {"switch off, the web API does not take the caller", false, true, true, false, true, false},
        {"a stranger the web API would take", false, false, false, true, false, false},
        {"a stranger never", true, true, false, true, true, false},
        {"web API takes the caller, switch on", true, false, true, true, false, true},
        {"web API does not take the caller, nor the own list", true, false, true, false, false, false},
        {"everyone", true, true, true, false, false, true},
        {"own list", true, false, true, false, true, true},
    };
    for (const Row& row : rows) {
        ZumiAutoAcceptInputs in;
        in.userSwitchOn = row.switchOn;
        in.acceptAll = row.all;
        in.isContact = row.contact;
        in.webAccepts = [&row] { return row.webAccepts; };
        in.listed = [&row] { return row.listed; };
        EXPECT_EQ(row.accepted, ZumiIsAutoAcceptCaller("bob", in)) << row.what;
        // Behind the PIN lock none answers itself, the web page's acceptance included.
        gAppLocked = true;
        EXPECT_FALSE(ZumiIsAutoAcceptCaller("bob", in)) << row.what << ", locked";
        gAppLocked = false;
    }
}

// The calls ask the web API's own test, as the page set it: an empty list takes every contact,
// and a pattern matches whatever the letter case.
TEST(MeshAutoAccept, TheWebApisTestDecidesForItsList) {
    struct Row {
        const char* what;
        bool enabled;
        std::vector<std::string> patterns;
        const char* caller;
        bool accepted;
    };
    const Row rows[] = {
        {"an empty list takes every contact", true, {}, "bob", true},
        {"letter case is ignored", true, {"BO*"}, "bob", true},
        {"the whole name must match", true, {"ob*"}, "bob", false},
        {"control: switched off, an empty list takes nobody", false, {}, "bob", false},
    };
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    for (const Row& row : rows) {
        {
            std::lock_guard<std::mutex> g(rs.listsLock);
            rs.callAutoAccept = row.enabled;
            rs.callAutoAcceptPatterns = row.patterns;
        }
        ZumiAutoAcceptInputs in;
        in.isContact = true;
        in.webAccepts = [caller = std::string(row.caller)] { return webapi::auto_accept_call(caller); };
        EXPECT_EQ(row.accepted, ZumiIsAutoAcceptCaller(row.caller, in)) << row.what;
        in.isContact = false;
        EXPECT_FALSE(ZumiIsAutoAcceptCaller(row.caller, in)) << row.what << ", from a stranger";
    }
    std::lock_guard<std::mutex> g(rs.listsLock);
    rs.callAutoAccept = false;
    rs.callAutoAcceptPatterns.clear();
}

}  // namespace
