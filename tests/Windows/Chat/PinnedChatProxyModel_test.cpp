/*
 * Exercises the proxy that lists a chat model's pinned messages as rows of its own, earliest
 * first. The pins go into the source model, and the tests read back the proxy's rows, signals and
 * index mapping. A pin whose message the source does not hold is shown by a placeholder built from
 * the pin itself. Once the source holds a message with the same id and sender, the row maps to it
 * and takes its data from there. Each test attaches the source itself, before it sets any pins.
 */
#include "Windows/Chat/chat_display/PinnedChatProxyModel.h"

#include <gtest/gtest.h>

#include "ChatTestSupport.h"

namespace {

class PinnedChatProxyModelTest : public ChatModelTest {
protected:
    void SetUp() override {
        ChatModelTest::SetUp();
        model = NewModel();
        proxy = std::make_unique<PinnedChatProxyModel>();
        // The tester checks the model contract at every change the proxy signals and aborts on a
        // breach, so each test also covers the row signals. The proxy is its parent and deletes
        // it.
        new QAbstractItemModelTester(proxy.get(), QAbstractItemModelTester::FailureReportingMode::Fatal, proxy.get());
        t = At(2024, 6, 12, 10, 0);
    }
    void TearDown() override {
        // The proxy goes while its source model still exists.
        proxy.reset();
        model.reset();
        ChatModelTest::TearDown();
    }
    // The second time is t for every pin, so only the at argument can move a pin in the order.
    pinnedMessage Pin(const std::string& id, const QDateTime& at, const std::string& sender, uint8_t type,
                      const std::string& preview = "preview") {
        return pinnedMessage{id, "bob", at, t, sender, type, preview, type == kPinnedImage ? "https://x/t" : ""};
    }
    // Reads the ids in row order through the message role. Every row must hold a message, since
    // the pointer is used unchecked.
    std::vector<std::string> Order() {
        std::vector<std::string> ids;
        for (int i = 0; i < proxy->rowCount(); ++i)
            ids.push_back(proxy->index(i, 0).data(kChatRoleMessage).value<std::shared_ptr<ChatMessageData>>()->msgId);
        return ids;
    }

    std::unique_ptr<ChatMessageListModel> model;
    std::unique_ptr<PinnedChatProxyModel> proxy;
    QDateTime t;
};

TEST_F(PinnedChatProxyModelTest, PinOrder) {
    proxy->setSourceChatModel(model.get());
    QSignalSpy resets(proxy.get(), &QAbstractItemModel::modelReset);
    // Attaching the same source again must not reset the proxy, because a reset makes views drop
    // their selection and indexes.
    proxy->setSourceChatModel(model.get());
    EXPECT_EQ(resets.count(), 0);
    // Given out of order: "nine" is an hour earlier and comes first, while the other three share t
    // and fall back to the order of their ids.
    model->SetPinnedMessages({Pin("ten", t, "alice", kPinnedText), Pin("nine", t.addSecs(-3600), "alice", kPinnedText),
                              Pin("b-same", t, "alice", kPinnedText), Pin("a-same", t, "alice", kPinnedText)});
    EXPECT_EQ(Order(), (std::vector<std::string>{"nine", "a-same", "b-same", "ten"}));
    // A known id updates its pin instead of adding one: "nine" moves from first to last and the
    // count stays 4.
    model->AddOrUpdatePinnedMessage(Pin("nine", t.addSecs(3600), "alice", kPinnedText));
    EXPECT_EQ(Order(), (std::vector<std::string>{"a-same", "b-same", "ten", "nine"}));
    EXPECT_EQ(proxy->pinnedMessages().size(), 4u);
    QSignalSpy removed(proxy.get(), &QAbstractItemModel::rowsRemoved);
    proxy->onPinRemoved("unknown");
    proxy->onPinRemoved("");
    EXPECT_EQ(removed.count(), 0);
    model->RemovePinnedMessage("ten");
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(Order(), (std::vector<std::string>{"a-same", "b-same", "nine"}));
}

TEST_F(PinnedChatProxyModelTest, PlaceholderRows) {
    proxy->setSourceChatModel(model.get());
    // The kind follows from sender and type together; an unknown type is shown as text.
    struct Case {
        std::string sender;
        uint8_t type;
        int kind;
    } cases[] = {
        {"me", kPinnedText, kChatItemOwnText},       {"alice", kPinnedText, kChatItemRemoteText},
        {"me", kPinnedImage, kChatItemOwnImage},     {"alice", kPinnedImage, kChatItemRemoteImage},
        {"me", kPinnedFile, kChatItemOwnFile},       {"alice", kPinnedFile, kChatItemRemoteFile},
        {"alice", kPinnedUnknown, kChatItemRemoteText},
    };
    for (const auto& c : cases) {
        model->SetPinnedMessages({Pin("p", t, c.sender, c.type, "a & b")});
        const QModelIndex row = proxy->index(0, 0);
        EXPECT_EQ(row.data(kChatRoleKind).toInt(), c.kind) << c.sender << int(c.type);
        EXPECT_EQ(proxy->flags(row), Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
        // A placeholder has no source row to store a flash value in, so the write is refused and
        // the value still reads 0.
        EXPECT_FALSE(proxy->setData(row, 1.0, kChatRoleFlash));
        EXPECT_EQ(row.data(kChatRoleFlash).toDouble(), 0.0);
        EXPECT_FALSE(row.data(kChatRoleReactions).isValid());
        EXPECT_FALSE(row.data(kChatRolePinned).isValid());
        const auto message = row.data(kChatRoleMessage).value<std::shared_ptr<ChatMessageData>>();
        ASSERT_TRUE(message);
        EXPECT_EQ(message->time, t);
        EXPECT_EQ(message->messageStyle.roundSide, c.sender == "me" ? 1 : 0);
        // The preview is plain text going into an HTML field, so its ampersand has to be escaped.
        if (const auto* text = dynamic_cast<const ChatTextFields*>(message.get())) {
            EXPECT_EQ(text->html, "a &amp; b");
        }
    }
}

TEST_F(PinnedChatProxyModelTest, PlaceholderTurnsRealWhenItsPageLoads) {
    Add(*model, alice, "other", "o1", t.addSecs(-60));
    proxy->setSourceChatModel(model.get());
    model->SetPinnedMessages({Pin("m1", t, "alice", kPinnedText, "loaded later")});
    EXPECT_FALSE(proxy->mapToSource(proxy->index(0, 0)).isValid());
    EXPECT_FALSE(proxy->mapFromSource(model->index(0, 0)).isValid());  // a separator
    QSignalSpy changed(proxy.get(), &QAbstractItemModel::dataChanged);
    MessageEntry entry;
    entry.sender = alice;
    entry.content = std::make_shared<MessageContent>(TextContent{"loaded later"});
    entry.msgId = "m1";
    entry.time = t;
    model->InsertMessages({entry});
    // The row stays where it is and only its data changes, so views learn of the real message
    // through dataChanged.
    EXPECT_GE(changed.count(), 1);
    const QModelIndex row = proxy->index(0, 0);
    const QModelIndex source = proxy->mapToSource(row);
    ASSERT_TRUE(source.isValid());
    EXPECT_EQ(proxy->mapFromSource(source), row);
    for (int role : {int(kChatRoleKind), int(kChatRoleReactions), int(kChatRolePinned), int(kChatRoleFlash)})
        EXPECT_EQ(row.data(role), source.data(role)) << role;
    // This compares pointers: the proxy must hand on the source's own row object, not an equal
    // copy.
    EXPECT_EQ(row.data(kChatRoleRow).value<std::shared_ptr<MessageFromRemoteData>>(),
              source.data(kChatRoleRow).value<std::shared_ptr<MessageFromRemoteData>>());
    EXPECT_EQ(proxy->flags(row), model->flags(source));
    // Unlike on a placeholder, the write now goes through to the source row.
    EXPECT_TRUE(proxy->setData(row, 0.25, kChatRoleFlash));
    EXPECT_EQ(source.data(kChatRoleFlash).toDouble(), 0.25);
    // Another sender's message under the pinned id is not the pinned one.
    Add(*model, bob, "impostor", "m2", t.addSecs(5));
    // At t plus 10 seconds this pin sorts after m1, which makes it row 1.
    model->AddOrUpdatePinnedMessage(Pin("m2", t.addSecs(10), "alice", kPinnedText));
    EXPECT_FALSE(proxy->mapToSource(proxy->index(1, 0)).isValid());
}

}  // namespace
