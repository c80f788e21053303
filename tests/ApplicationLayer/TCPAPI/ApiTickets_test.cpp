// The ticket table through which the API client decides on an incoming call.
#include <gtest/gtest.h>

#include <thread>

#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/TCPAPI/ZumiApiManager.h"

namespace {

Json::Value Caller(const char* name) {
    Json::Value value(Json::objectValue);
    value["caller"] = name;
    return value;
}

TEST(ApiTickets, NumbersGrowAndUnknownTicketsAreRefused) {
    const int32_t first = ZumiApiManager::RegisterTicket(Caller("bob"));
    const int32_t second = ZumiApiManager::RegisterTicket(Caller("carol"));
    EXPECT_EQ(second, first + 1);
    EXPECT_FALSE(ZumiApiManager::DeliverTicketAnswer(second + 1, Json::Value("accept")));
    Json::Value answer;
    EXPECT_FALSE(ZumiApiManager::WaitTicketAnswer(second + 1, answer));
    EXPECT_TRUE(answer.isNull());

    Json::Value accept(Json::objectValue);
    accept["command"] = "accept";
    accept["target"] = "bob";
    std::thread waiter([&] { EXPECT_TRUE(ZumiApiManager::WaitTicketAnswer(first, answer)); });
    EXPECT_TRUE(ZumiApiManager::DeliverTicketAnswer(first, accept));
    waiter.join();
    EXPECT_EQ(answer, accept);
    // A ticket is answered once: afterwards it is gone.
    EXPECT_FALSE(ZumiApiManager::DeliverTicketAnswer(first, accept));

    // Answered before anyone waits: the wait returns the answer at once.
    EXPECT_TRUE(ZumiApiManager::DeliverTicketAnswer(second, accept));
    EXPECT_TRUE(ZumiApiManager::WaitTicketAnswer(second, answer));
    EXPECT_EQ(answer["target"], "bob");
}

TEST(ApiTickets, QuittingEndsTheWaitWithTheRegisteredValue) {
    const int32_t ticket = ZumiApiManager::RegisterTicket(Caller("bob"));
    Json::Value answer;
    bool answered = true;
    std::thread waiter([&] { answered = ZumiApiManager::WaitTicketAnswer(ticket, answer); });
    gApplicationQuitting = true;
    waiter.join();
    gApplicationQuitting = false;
    EXPECT_FALSE(answered);
    EXPECT_EQ(answer, Caller("bob"));
    EXPECT_FALSE(ZumiApiManager::DeliverTicketAnswer(ticket, Json::Value()));
}

}  // namespace
