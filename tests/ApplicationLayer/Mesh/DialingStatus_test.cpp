// The dialing rows: codes from the mesh per account and per resource and the callee's meeting
// states, folded into what each account's row says.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ApplicationLayer/Mesh/DialingStatusService.h"
#include "tests/ApplicationLayer/Mesh/CallUIRig.h"

namespace {

using namespace callui;

struct Shown {
    std::string account;
    int code;
    std::string text;
    bool operator==(const Shown&) const = default;
};

struct DialingRig : CallUIRig {
    std::shared_ptr<DialingStatusService> service;
    std::vector<Shown> shown;
    std::set<std::string> windows;  // accounts with a video window
    // What each account's row shows now (absent: no row).
    std::map<std::string, std::string> rows;

    DialingRig() {
        DialingStatusSetup setup{mesh, meeting, {}, {}, {}};
        setup.dispatch = [this](std::function<void()> task) { queue->Post(std::move(task), 0, "dialing display"); };
        setup.hasVideoWindow = [this](const std::string& account) { return windows.count(account) > 0; };
        setup.display = [this](const std::string& account, int code, const std::string&, const std::string& text) {
            shown.push_back({account, code, text});
            if (code == 1)
                rows.erase(account);
            else
                rows[account] = text;
        };
        ZumiService<DialingStatusService>::StartService(std::move(setup));
        service = ZumiService<DialingStatusService>::Instance();
        service->InitObservers();
    }
    ~DialingRig() {
        if (service) service->StopService();
    }
    void Meeting(const UID& uid, int state, int reason = 0, int detail = 0) {
        service->OnMeetingStateChange(uid, MT::meetingStateChange_t{state, 0, reason, detail});
        queue->RunFor(10);
    }
    std::string Row(const std::string& account) {
        auto it = rows.find(account);
        return it == rows.end() ? "<none>" : it->second;
    }
};

// Each meeting state and error of bob's desk, after a "connecting" from the mesh.
TEST(DialingStatus, MeetingStatesAndErrorsGiveTheRowsText) {
    struct Row {
        const char* name;
        int state, reason, detail;
        std::string text;
    };
    const Row rows[] = {
        {"connecting", MT::MEETING_CONNECTING, 0, 0, "Connecting..."},
        {"ringing", MT::MEETING_RINGING, 0, 0, "Connecting..."},
        {"running", MT::MEETING_RUNNING, 0, 0, "<none>"},
        {"failed, offline", MT::MEETING_ERROR, 0, CT::ERROR_USER_OFFLINE, "Offline"},
        {"failed, features", MT::MEETING_ERROR, 0, CT::ERROR_QUERY_XMPP_FEATURES_FAILED, "Offline"},
        {"failed, timeout", MT::MEETING_ERROR, 0, CT::ERROR_CONNECTION_TIMEOUT, "Unable to take your call"},
        {"ended, rejected", MT::MEETING_ENDED, MT::LEFT_REMOTE_REJECT, 0, "Unable to take your call"},
        {"ended, missed", MT::MEETING_ENDED, MT::LEFT_REMOTE_MISSED, 0, "Unable to take your call"},
        {"ended, hung up", MT::MEETING_ENDED, MT::LEFT_REMOTE_HANGUP, 0, "<none>"},
        {"starting", MT::MEETING_STARTING, 0, 0, "Connecting..."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DialingRig rig;
        rig.service->SetDialingStatus(std::string("bob"), DIALING_STATUS_CONNECTING);
        rig.queue->RunFor(10);
        rig.Meeting(rig.bobDesk, row.state, row.reason, row.detail);
        EXPECT_EQ(rig.Row("bob"), row.text);
    }
}

TEST(DialingStatus, TheHighestCodeOfAnAccountsResourcesWins) {
    DialingRig rig;
    rig.service->SetDialingStatus(rig.bobDesk, DIALING_STATUS_CONNECTING);
    rig.service->SetDialingStatus(rig.bobPhone, DIALING_STATUS_DID_NOT_ANSWER);
    rig.queue->RunFor(10);
    EXPECT_EQ(rig.Row("bob"), "Connecting...");
    rig.Meeting(rig.bobDesk, MT::MEETING_ENDED, MT::LEFT_REMOTE_HANGUP);
    EXPECT_EQ(rig.Row("bob"), "Unable to take your call");
    rig.Meeting(rig.bobPhone, MT::MEETING_ENDED, MT::LEFT_REMOTE_HANGUP);
    EXPECT_EQ(rig.Row("bob"), "<none>");
}

TEST(DialingStatus, SameAccountCodeDisplaysOnceAResourceCodeEveryTime) {
    DialingRig rig;
    rig.service->SetDialingStatus(std::string("bob"), DIALING_STATUS_OFFLINE);
    rig.service->SetDialingStatus(std::string("bob"), DIALING_STATUS_OFFLINE);
    rig.service->SetDialingStatus(rig.bobDesk, DIALING_STATUS_CONNECTING);
    rig.service->SetDialingStatus(rig.bobDesk, DIALING_STATUS_CONNECTING);
    rig.queue->RunFor(10);
    EXPECT_EQ(rig.shown, (std::vector<Shown>{{"bob", 2, "Offline"}, {"bob", 4, "Connecting..."}, {"bob", 4, "Connecting..."}}));
}

// One account however its name is spelt: the codes of "Bob" and of bob's resources share a
// row, and bob's answer removes it.
TEST(DialingStatus, NamesDifferingOnlyInCaseAreOneRow) {
    DialingRig rig;
    rig.service->SetDialingStatus(std::string("Bob"), DIALING_STATUS_CONNECTING);
    rig.service->SetDialingStatus(rig.bobDesk, DIALING_STATUS_DID_NOT_ANSWER);
    rig.service->SetDialingStatus(std::string("BOB"), DIALING_STATUS_CONNECTING);
    rig.queue->RunFor(10);
    EXPECT_EQ(rig.rows.size(), 1u);
    EXPECT_EQ(rig.Row("bob"), "Connecting...");
    rig.Meeting(rig.bobDesk, MT::MEETING_RUNNING);
    EXPECT_TRUE(rig.rows.empty());
    // The answer forgot every resource of the account: a later hang-up of another leaves no row.
    rig.Meeting(rig.bobPhone, MT::MEETING_ENDED, MT::LEFT_REMOTE_HANGUP);
    EXPECT_TRUE(rig.rows.empty());
}

// Once bob answered, what still says "connecting" (the call request the mesh repeats until it
// hears of the answer, another of his clients) brings no row back; a new dialing does.
TEST(DialingStatus, AnAnswerEndsConnectingUntilTheNextDialing) {
    struct Late {
        const char* what;
        bool newDialing;
        std::string row;
    };
    for (const Late& late : {Late{"the repeated request", false, "<none>"}, Late{"a new dialing", true, "Connecting..."}}) {
        SCOPED_TRACE(late.what);
        DialingRig rig;
        rig.service->SetDialingStatus(std::string("bob"), DIALING_STATUS_CONNECTING);
        rig.queue->RunFor(10);
        rig.Meeting(rig.bobDesk, MT::MEETING_RUNNING);
        ASSERT_EQ(rig.Row("bob"), "<none>");
        if (late.newDialing) rig.service->StartDialing(rig.bobDesk);
        rig.service->SetDialingStatus(std::string("bob"), DIALING_STATUS_CONNECTING);
        rig.Meeting(rig.bobPhone, MT::MEETING_CONNECTING);
        EXPECT_EQ(rig.Row("bob"), late.row);
    }
}

TEST(DialingStatus, AWindowReplacesTheRowAndResetRemovesEveryRow) {
    DialingRig rig;
    rig.windows.insert("bob");
    rig.service->SetDialingStatus(std::string("bob"), DIALING_STATUS_CONNECTING);
    rig.service->SetDialingStatus(std::string("carol"), DIALING_STATUS_OFFLINE);
    rig.queue->RunFor(10);
    EXPECT_EQ(rig.Row("bob"), "<none>");
    EXPECT_EQ(rig.Row("carol"), "Offline");
    // An incoming call's connecting changes no row.
    const UID dave("dave", "zumi.example", "desk");
    Access::Incoming(*rig.mesh->CreateUser(dave), CT::CALL_STATE_CONNECTING);
    rig.queue->RunFor(10);
    rig.Meeting(dave, MT::MEETING_CONNECTING);
    EXPECT_EQ(rig.Row("dave"), "<none>");
    rig.service->Reset();
    EXPECT_TRUE(rig.rows.empty());
    // A new code after the reset starts a new row.
    rig.service->SetDialingStatus(std::string("carol"), DIALING_STATUS_OFFLINE);
    rig.queue->RunFor(10);
    EXPECT_EQ(rig.Row("carol"), "Offline");
}

}  // namespace
