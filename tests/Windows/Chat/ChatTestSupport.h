#pragma once
// The conversation tests' common ground: a fixed time zone with a daylight-saving change, the
// C.UTF-8 locale, English as Qt's default locale, the own account, and every model under
// QAbstractItemModelTester in fatal mode.
#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QLocale>
#include <QSignalSpy>
#include <QTimeZone>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/QtGUI/QtTestApplication.h"

class ChatModelTest : public QtTest {
protected:
    static void SetUpTestSuite() {
        ::setenv("TZ", "Europe/Berlin", 1);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        ::tzset();
        QtTest::SetUpTestSuite();
    }
    void SetUp() override {
        // The settings the process starts with: a case before this one may have left a signed-in
        // account (whose own name then stands for a reader of the same name).
        ZumiRuntimeSettings::Instance().ResetToStartValues();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Pins name senders by account name in the user domain.
        SetCurrentXmppDomain("example.com");
        // The user domain is read afresh only while no one is signed in: an earlier suite's
        // domain must not stay behind for this one.
        UID::SetMyself(UID());
        (void)GetDefaultUserDomain();
        UID::SetMyself(UID("me", "example.com", "desk"));
        me = UIDBare("me", "example.com");
        alice = UIDBare("alice", "example.com");
        bob = UIDBare("bob", "example.com");
    }
    void TearDown() override {
        UID::SetMyself(UID());
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // A model watched by the tester from its first row on.
    std::unique_ptr<ChatMessageListModel> NewModel() {
        auto model = std::make_unique<ChatMessageListModel>();
        // A child of the model: it goes with it.
        new QAbstractItemModelTester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal, model.get());
        return model;
    }

    // Local wall-clock time in the fixed zone.
    static QDateTime At(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
    }
    static MessageContent Text(const std::string& text) { return TextContent{text}; }

    std::shared_ptr<ChatItemData> Add(ChatMessageListModel& model, const UIDBare& sender, const std::string& text,
                                      const std::string& id, const QDateTime& time, int state = 0,
                                      bool priority = false, bool system = false) {
        const MessageContent content = Text(text);
        PriorityInfo info;
        info.bPriority = priority;
        return model.InsertOrUpdateMessage(sender, &content, id, time, state, info, system);
    }

    // "D" separator, "T" typing row, "S" system row, otherwise the text of a text row.
    static std::vector<std::string> Shape(const ChatMessageListModel& model) {
        std::vector<std::string> shape;
        for (int i = 0; i < model.rowCount(); ++i) {
            const int kind = model.index(i, 0).data(kChatRoleKind).toInt();
            if (kind == kChatItemDate) shape.push_back("D");
            else if (kind == kChatItemTyping) shape.push_back("T");
            else if (kind == kChatItemSystem) shape.push_back("S");
            else if (auto row = model.MessageAt(i)) {
                const auto* text = dynamic_cast<const ChatTextFields*>(row.get());
                shape.push_back(text ? text->body : row->msgId);
            }
        }
        return shape;
    }

    UIDBare me, alice, bob;
};
