// A patient's waiting-room message names the call the patient waits in. Reading a live one from
// the history tags the patient with that call, as the published call records and the call
// statistics carry it; an expired notice and one the user sent tag nobody.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "ApplicationLayer/Clinic/Service/ClinicRegistration.h"
#include "ApplicationLayer/XMPP/Operations/xmppEventVisitor.h"
#include "ApplicationLayer/webapi/ZumiWebApi.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"

namespace {

int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class WaitingRoomTag : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = XMPP::VisitorServices::Get();
        RegisterClinic();
    }
    void TearDown() override { XMPP::VisitorServices::Set(saved_); }

    XMPP::VisitorServices saved_;
};

TEST_F(WaitingRoomTag, ALiveReceivedNoticeTagsItsSenderWithTheCall) {
    struct Case {
        const char* what;
        const char* user;
        int32_t direction;
        int64_t expiry;  // seconds; 0: none
        const char* tag;
    };
    const int64_t now = NowSeconds();
    const Case cases[] = {
        {"received, expires in an hour", "pa+pat1", 1, now + 3600, "call-1"},
        {"received, no expiry", "pa+pat2", 1, 0, "call-2"},
        {"received, expired a minute ago", "pa+pat3", 1, now - 60, ""},
        {"sent by the user", "pa+pat4", 0, now + 3600, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        webapi::clearUsernameTag(c.user);
        DatabaseService::SingleChatMessage stored;
        stored.Body = "waiting";
        stored.Thread = "waitingRoom";
        stored.Type = DatabaseService::System;
        stored.Direction = c.direction;
        stored.ZumiId = c.user;
        stored.WaitingRoom = std::make_shared<DatabaseService::SingleChatMessageWaitingRoom>();
        stored.WaitingRoom->CallId = std::string("call-") + c.user[6];
        stored.WaitingRoom->ExpireUTCTime = c.expiry;
        const ResultChatMessage result = MessageArchiveService::ConvertSingleChatMessage(stored);
        ASSERT_TRUE(result.WaitingRoom);
        EXPECT_EQ(result.WaitingRoom->CallId, stored.WaitingRoom->CallId);
        EXPECT_TRUE(result.IsWaitingRoom);
        EXPECT_EQ(webapi::getUsernameTag(c.user), c.tag);
        webapi::clearUsernameTag(c.user);
    }
}

}  // namespace
