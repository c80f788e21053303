// The directory search and the e-mail invitation against a local HTTPS server: the requests
// carry the account's Basic credentials, the replies are read defensively, one invitation is
// in flight at a time, and the e-mail check.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationLayer/AddressBook/CAddressBookControllerGUI.h"
#include "ApplicationLayer/AddressBook/AddressBookSearch.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/serverParametersControl.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Tools/URL/URL_GETer.h"
#include "support/HttpsTestServer.h"

namespace {

using namespace AddressBookSearch;
using namespace std::chrono_literals;
using zumitest::TestRequest;
using zumitest::TestResponse;

// "alice:secret-pw"
const char kAliceBasic[] = "Basic YWxpY2U6c2VjcmV0LXB3";

TestResponse Json(int status, std::string body) { return TestResponse{status, {{"Content-Type", "application/json"}}, std::move(body)}; }

// Answers only alice with her web API password.
zumitest::TestHandler OnlyAlice(TestResponse answer) {
    return [answer](const TestRequest& r) {
        if (r.Header("Authorization") != kAliceBasic) return TestResponse{401, {{"WWW-Authenticate", "Basic realm=\"api\""}}, ""};
        return answer;
    };
}

class AddressBookSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        const std::string ca = server.CaFile();
        ServerParameters::SetRequestPreparerForTesting(
            [ca](zmt::URL_GETer& g) { curl_easy_setopt(g.handle, CURLOPT_CAINFO, ca.c_str()); });
        settings().webApiBaseUrl = server.Url("");
        settings().SetWebApiPassword("secret-pw");
        CAddressBookModel::SetInstance(model);
        CAddressBookControllerGUI::SetInstance(std::make_shared<CAddressBookControllerGUI>(model));
        DropPendingInvite();
    }
    void TearDown() override {
        DropPendingInvite();
        SetRequestsForTesting({});
        CAddressBookControllerGUI::SetInstance(nullptr);
        CAddressBookModel::SetInstance(nullptr);
        ServerParameters::SetRequestPreparerForTesting(nullptr);
        settings().ResetToDefaults();
    }
    static ZumiRuntimeSettings& settings() { return ZumiRuntimeSettings::Instance(); }
    static std::string Domain() { return GetDefaultUserDomain(); }

    // The invitation's result once it is ready (bounded wait).
    static std::optional<bool> WaitForInvite() {
        for (int i = 0; i < 400 && PendingInviteState() == InviteState::Waiting; ++i) std::this_thread::sleep_for(25ms);
        return TakeInviteResult();
    }

    zumitest::HttpsTestServer server;
    std::shared_ptr<CAddressBookModel> model = std::make_shared<CAddressBookModel>();
};

TEST_F(AddressBookSearchTest, TheQueryArrivesEscapedWithAlicesCredentials) {
    server.Route("GET", "/api/search", OnlyAlice(Json(200, R"({"results":[{"un":"carol","fn":"Carol","ln":"Ng"}]})")));
    const SearchResults found = StartSearch("carol ng é", "alice").get();
    ASSERT_TRUE(found.success);
    ASSERT_EQ(found.users.size(), 1u);
    EXPECT_EQ(found.users[0].user, "carol");
    EXPECT_EQ(found.users[0].firstName, "Carol");
    EXPECT_EQ(found.users[0].lastName, "Ng");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/search?q=carol%20ng%20%C3%A9");

    // Another account's name, or a changed password, is refused and reported as failure.
    EXPECT_FALSE(StartSearch("carol", "mallory").get().success);
    settings().SetWebApiPassword("old");
    EXPECT_FALSE(StartSearch("carol", "alice").get().success);
}

TEST_F(AddressBookSearchTest, RepliesAreReadDefensively) {
    std::string many = R"({"results":[)";
    for (int i = 0; i < 250; ++i) many += (i ? "," : "") + std::string(R"({"un":"u)") + std::to_string(i) + R"("})";
    many += "]}";
    struct Case {
        const char* name;
        TestResponse reply;
        bool success;
        std::vector<std::string> users;
        size_t count;  // checked when users is empty and success
    };
    const std::vector<Case> cases = {
        {"array", Json(200, R"({"results":[{"un":"a","fn":"A"},{"un":"b","ln":"B","x":1}]})"), true, {"a", "b"}, 2},
        {"empty array", Json(200, R"({"results":[]})"), true, {}, 0},
        {"object", Json(200, R"({"results":{"un":"a"}})"), false, {}, 0},
        {"no results member", Json(200, R"({"other":[]})"), false, {}, 0},
        {"not an object", Json(200, R"([1,2])"), false, {}, 0},
        {"missing and wrong members",
         Json(200, R"({"results":[{"fn":"NoName"},{"un":""},{"un":7},3,{"un":"c"}]})"), true, {"c"}, 1},
        {"repeated names skipped, later ones kept",
         Json(200, R"({"results":[{"un":"a"},{"un":"b"},{"un":"a","fn":"Again"},{"un":"c"}]})"), true, {"a", "b", "c"}, 3},
        {"more than 200", Json(200, many), true, {}, kMaxResults},
        {"status 500", Json(500, R"({"results":[{"un":"a"}]})"), false, {}, 0},
        {"64 MiB body", Json(200, R"({"results":[{"un":")" + std::string(64u << 20, 'x') + R"("}]})"), false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Route("GET", "/api/search", OnlyAlice(c.reply));
        const SearchResults found = StartSearch("x", "alice").get();
        EXPECT_EQ(found.success, c.success);
        if (!c.success) {
            EXPECT_TRUE(found.users.empty());
            continue;
        }
        EXPECT_EQ(found.users.size(), c.users.empty() ? c.count : c.users.size());
        for (size_t i = 0; i < c.users.size() && i < found.users.size(); ++i) EXPECT_EQ(found.users[i].user, c.users[i]);
        if (std::string(c.name) == "repeated names skipped, later ones kept") {
            EXPECT_EQ(found.users[0].firstName, "");  // the first occurrence is the one kept
        }
    }
}

TEST_F(AddressBookSearchTest, InAddressBookOnlyForAContactInAGroup) {
    RosterContactEntry grouped;
    grouped.accountName = "grouped";
    grouped.server = Domain();
    grouped.groups = {"Friends"};
    model->Reload({grouped});
    model->AddGroup("New Contacts", false);
    model->AddContact("pending", "", "New Contacts", "");
    model->UpdateTemporaryContact("temporary", Domain(), "T", "", "", false);
    Json::Value reply;
    for (const char* name : {"grouped", "pending", "temporary", "stranger"}) {
        Json::Value user;
        user["un"] = name;
        reply["results"].append(user);
    }
    const SearchResults found = parseSearchResults(reply);
    ASSERT_EQ(found.users.size(), 4u);
    EXPECT_TRUE(found.users[0].inAddressBook);
    EXPECT_FALSE(found.users[1].inAddressBook);
    EXPECT_FALSE(found.users[2].inAddressBook);
    EXPECT_FALSE(found.users[3].inAddressBook);
}

TEST_F(AddressBookSearchTest, AnInvitationPostsTheExactBody) {
    server.Route("POST", "/api/invite", OnlyAlice(Json(200, "{}")));
    inviteUser("alice", "new@example.org", "WinAddContactInvite");
    EXPECT_EQ(WaitForInvite(), std::optional<bool>(true));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, R"({"invitees":["new@example.org"],"invitationSource":"WinAddContactInvite"})");
    EXPECT_EQ(InviteBody("a\"b@x.y", "S"), R"({"invitees":["a\"b@x.y"],"invitationSource":"S"})");
    // The result was taken: nothing is pending any more.
    EXPECT_EQ(PendingInviteState(), InviteState::None);
}

TEST_F(AddressBookSearchTest, TwoQuickInvitationsSendOne) {
    TestResponse slow = Json(200, "{}");
    slow.delay = 500ms;
    server.Route("POST", "/api/invite", OnlyAlice(slow));
    inviteUser("alice", "one@example.org", "WinAddContactInvite");
    inviteUser("alice", "two@example.org", "WinAddContactInvite");
    EXPECT_EQ(WaitForInvite(), std::optional<bool>(true));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("one@example.org"), std::string::npos);
}

TEST_F(AddressBookSearchTest, InvitationResults) {
    struct Case {
        const char* name;
        int status;
        bool reachable;
        bool expected;
    };
    for (const Case& c : {Case{"200", 200, true, true}, Case{"500", 500, true, false}, Case{"no answer", 0, false, false}}) {
        SCOPED_TRACE(c.name);
        server.Route("POST", "/api/invite", OnlyAlice(Json(c.status, "{}")));
        settings().webApiBaseUrl = c.reachable ? server.Url("")
                                               : "https://127.0.0.1:" + std::to_string(zumitest::HttpsTestServer::UnusedPort());
        inviteUser("alice", "new@example.org", "WinAddContactInvite");
        EXPECT_EQ(WaitForInvite(), std::optional<bool>(c.expected));
    }
}

TEST(AddressBookSearchEmail, Cases) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"name@example.org", true},   {"first.last@mail.example.org", true},
        {"name@.example.org", true},  // a dot right after the at sign
        {"name@example", false},      {"name@@example.org", false},
        {"na..me@example.org", false}, {"name.@example.org", false},
        {".name@example.org", false}, {"name@example.org.", false},
        {"name@example.org@x.y", false}, {"@example.org", false},
        {"name@example.org@", false}, {"", false},
        {"plainname", false},         {"a@b..c", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(IsValidEmailAddress(text), valid) << text;
}

TEST_F(AddressBookSearchTest, AddingAFoundUserCreatesTheGroupAndAsksTheUser) {
    ASSERT_FALSE(model->HasGroup("New Contacts"));
    EXPECT_TRUE(AddFoundUserToAddressBook("carol", "Hi Carol"));
    EXPECT_TRUE(model->HasGroup("New Contacts"));
    std::vector<std::pair<std::string, std::string>> members;
    model->GetGroupMembers("New Contacts", members);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0], std::make_pair(std::string("carol"), Domain()));

    settings().disableAddressBookEdit = true;
    EXPECT_FALSE(AddFoundUserToAddressBook("dave", ""));
    EXPECT_FALSE(model->IsContact("dave", Domain(), true));
}

}  // namespace
