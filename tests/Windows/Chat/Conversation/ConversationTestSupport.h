#pragma once
// What the conversation-window tests share: the own account, a virtual clock for the
// windows' timers, and a bounded wait that keeps the Qt event loop running.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <memory>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/UID.h"
#include "Windows/Chat/chat_widget/ChatTimers.h"
#include "Windows/Chat/chat_widget/singlechat/SingleChat.h"
#include "Windows/QtGUI/QtTestApplication.h"
#include "support/QtWaitUntil.h"

class ConversationTest : public QtTest {
protected:
    void SetUp() override {
        if (domain.empty()) domain = "example.com";
        SetCurrentXmppDomain(domain);
        UID::SetMyself(UID("alice", domain, "desk"));
        me = UIDBare("alice", domain);
        peer = UIDBare("bob", domain);
        timers = std::make_shared<ManualChatTimers>();
        ChatTimers::SetCurrent(timers);
    }
    void TearDown() override {
        SingleChat::SetChatsSyncedSource(nullptr);
        SingleChat::ClearAccountState();
        ChatTimers::SetCurrent(nullptr);
        UID::SetMyself(UID());
    }
    // Runs the event loop until done() or 20 s have passed.
    static bool Pump(const std::function<bool()>& done, int limitMs = 20000) {
        return zumi_test::PumpUntil(done, std::chrono::milliseconds(limitMs));
    }
    static void Settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    std::string domain;
    UIDBare me, peer;
    std::shared_ptr<ManualChatTimers> timers;
};
