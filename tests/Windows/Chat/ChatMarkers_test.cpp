/*
 * Checks the state a chat model keeps about its messages beyond their text: displayed and
 * acknowledged markers, emoji reactions, flash levels and pins. A test adds messages, hands the
 * model a marker, reaction set or pin, and reads the outcome from row objects, roles, counters and
 * signals. Times are offsets from one base time, because an event can lose to a newer one or be
 * too old for its message. Some cases give two senders the same message id, since the id alone
 * does not identify a row.
 */
#include <gtest/gtest.h>

#include "ChatTestSupport.h"

namespace {

class ChatMarkersTest : public ChatModelTest {
protected:
    void SetUp() override {
        ChatModelTest::SetUp();
        model = NewModel();
        t = At(2024, 6, 12, 10, 0);
    }
    // Returns the live row, so flags the model sets later show through the pointer. The id doubles
    // as the text. The cast is unchecked and relies on Add yielding a message row here.
    std::shared_ptr<ChatMessageData> Own(const std::string& id, const QDateTime& time, bool priority = false) {
        return std::static_pointer_cast<ChatMessageData>(Add(*model, me, id, id, time, kDeliveryNone, priority));
    }
    // `from` is the user who reports, `sender` the author of the marked message. Both have the
    // same type, so swapped arguments would still compile.
    chatMarker_t Marker(const UIDBare& from, const UIDBare& sender, const std::string& id, const char* kind,
                        const QDateTime& time) {
        return chatMarker_t{from, sender, id, kind, time, {}};
    }
    // An invalid role value converts to 0, so this cannot tell a row without reactions from a
    // total of zero.
    int Reactions(const std::string& id) { return model->IndexOfMessage(id).data(kChatRoleReactions).toInt(); }

    std::unique_ptr<ChatMessageListModel> model;
    QDateTime t;
};

TEST_F(ChatMarkersTest, DisplayedMarkerMovesBetweenRows) {
    const auto m1 = Own("m1", t);
    const auto m2 = Own("m2", t.addSecs(300));
    EXPECT_FALSE(m1->markerVisible);
    // Attached after both inserts, so the count below covers marker changes alone.
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    model->ApplyChatMarkers(Marker(alice, me, "m1", "displayed", t.addSecs(10)));
    EXPECT_TRUE(m1->markerVisible);
    model->ApplyChatMarkers(Marker(alice, me, "m2", "displayed", t.addSecs(400)));
    EXPECT_FALSE(m1->markerVisible);
    EXPECT_TRUE(m2->markerVisible);
    EXPECT_EQ(changed.count(), 3);  // m1, then m2 and m1 again
    // An older marker changes nothing; another kind is ignored.
    model->ApplyChatMarkers(Marker(alice, me, "m1", "displayed", t.addSecs(20)));
    // At 500 s this is newer than the 400 s marker, so its kind, not its age, keeps it from moving
    // the visible marker.
    model->ApplyChatMarkers(Marker(alice, me, "m1", "received", t.addSecs(500)));
    EXPECT_TRUE(m2->markerVisible);
    // The outer map is keyed by kind: "displayed" and "received" are both recorded, although
    // "received" moves nothing on screen.
    EXPECT_EQ(model->Markers().size(), 2u);
    // Without a sender the marked message is found by its id.
    model->ApplyChatMarkers(Marker(bob, UIDBare(), "m1", "displayed", t.addSecs(600)));
    EXPECT_EQ(model->Markers().at("displayed").at(bob).messageSender, me);
    EXPECT_TRUE(m1->markerVisible);
}

TEST_F(ChatMarkersTest, MarkerOnAnotherSendersMessageOfTheSameId) {
    const auto mine = Own("x", t);
    Add(*model, bob, "bob's", "x", t.addSecs(10));
    model->ApplyChatMarkers(Marker(alice, bob, "x", "displayed", t.addSecs(20)));
    EXPECT_FALSE(mine->markerVisible);  // alice has read bob's message, not mine
    // A status update looks the message up by id too and must not switch the marker on for the own
    // row.
    model->UpdateMessageStatus(kDeliveryNone, "x");
    EXPECT_FALSE(mine->markerVisible);
}

TEST_F(ChatMarkersTest, AcknowledgementsOfPriorityMessages) {
    const auto urgent = Own("p1", t, true);
    ASSERT_EQ(model->PendingAcknowledgementCount(), 1u);
    EXPECT_TRUE(urgent->markerVisible);  // waiting for an acknowledgement
    struct Step {
        const char* name;
        UIDBare from;
        QDateTime time;
        size_t pending;
    } steps[] = {
        {"the user's own other device", me, t.addSecs(60), 1},
        {"another user, before the message", alice, t.addSecs(-60), 1},
        {"another user, after it", alice, t.addSecs(60), 0},
    };
    // The steps share one model, so the count carries over: it stays 1 for the own device and for
    // the marker dated 60 s before the message, then drops to 0.
    for (const auto& s : steps) {
        model->ApplyChatMarkers(Marker(s.from, me, "p1", "acknowledged", s.time));
        EXPECT_EQ(model->PendingAcknowledgementCount(), s.pending) << s.name;
    }
}

TEST_F(ChatMarkersTest, ReactionSets) {
    Add(*model, alice, "hi", "m1", t);
    Add(*model, alice, "hi again", "m2", t.addSecs(300));
    const std::string x = "\xF0\x9F\x91\x8D", y = "\xE2\x9D\xA4", z = "\xF0\x9F\x98\x82";
    // Each set replaces the user's previous one as a whole, and the total adds up the users' sets:
    // alice {x} and bob {x} make 2, not 1. With {z, z} counted once for me the total is 3, and
    // bob's empty set brings it back to 2.
    struct Step {
        const char* name;
        UIDBare from;
        std::string id;
        std::vector<std::string> emojis;
        int seconds;
        int total;  // role 261 of m1 afterwards; -1 when it has none
    } steps[] = {
        {"unloaded message is ignored", alice, "gone", {x}, 1, -1},
        {"alice gives X and Y", alice, "m1", {x, y}, 10, 2},
        {"alice narrows to X", alice, "m1", {x}, 20, 1},
        {"bob gives X", bob, "m1", {x}, 30, 2},
        {"an older set of bob is ignored", bob, "m1", {x, y, z}, 25, 2},
        {"a set of the same time is ignored", bob, "m1", {y}, 30, 2},
        {"an emoji listed twice counts once", me, "m1", {z, z}, 40, 3},
        {"bob takes his back", bob, "m1", {}, 50, 2},
    };
    for (const auto& s : steps) {
        model->ApplyReactions(reactions_t{s.from, s.id, s.emojis, t.addSecs(s.seconds), {}, {}});
        const QVariant total = model->IndexOfMessage("m1").data(kChatRoleReactions);
        // Mapping an invalid value to -1 keeps "no reactions at all" apart from a total of zero.
        EXPECT_EQ(total.isValid() ? total.toInt() : -1, s.total) << s.name;
    }
    std::map<UIDBare, std::vector<std::string>> out;
    ASSERT_TRUE(model->GetReactions(model->IndexOfMessage("m1"), out));
    EXPECT_EQ(out.size(), 3u);  // bob keeps his entry with an empty list
    EXPECT_EQ(out[alice], std::vector<std::string>{x});
    EXPECT_FALSE(model->GetReactions(model->index(0, 0), out));  // a separator
    // The set for the unloaded id "gone" left no state behind; m1 alone has an entry.
    EXPECT_EQ(model->ReactionStateCount(), 1u);
}

TEST_F(ChatMarkersTest, ReactionSetsAreBounded) {
    Add(*model, alice, "hi", "m1", t);
    std::vector<std::string> many;
    // With the 65-byte string below, 22 entries go in. The first 20 stay in their given order, e0
    // to e19.
    for (int i = 0; i < 21; ++i) many.push_back("e" + std::to_string(i));
    many.push_back(std::string(65, 'x'));
    model->ApplyReactions(reactions_t{alice, "m1", many, t, {}, {}});
    EXPECT_EQ(Reactions("m1"), 20);
    std::map<UIDBare, std::vector<std::string>> out;
    model->GetReactions(model->IndexOfMessage("m1"), out);
    EXPECT_EQ(out[alice].front(), "e0");
    EXPECT_EQ(out[alice].back(), "e19");
}

TEST_F(ChatMarkersTest, RemovingRowsErasesTheirState) {
    Add(*model, alice, "a", "m1", t);
    Add(*model, alice, "b", "m2", t.addSecs(300));
    model->ApplyReactions(reactions_t{bob, "m1", {"x"}, t, {}, {}});
    model->ApplyReactions(reactions_t{bob, "m2", {"x"}, t, {}, {}});
    model->setData(model->IndexOfMessage("m1"), 1.0, kChatRoleFlash);
    ASSERT_EQ(model->ReactionStateCount(), 2u);
    ASSERT_EQ(model->FlashLevelCount(), 1u);
    // Removing one row must take its reactions and flash level along while m2 keeps its own, so
    // the counts go from 2 to 1 and from 1 to 0.
    model->removeRows(model->IndexOfMessage("m1").row(), 1);
    EXPECT_EQ(model->ReactionStateCount(), 1u);
    EXPECT_EQ(model->FlashLevelCount(), 0u);
    // Removal by date is a second way to lose rows and has to erase their state as well. The cut
    // lies on the day after m2.
    model->RemoveMessagesUpTo(t.addDays(1));
    EXPECT_EQ(model->ReactionStateCount(), 0u);
}

TEST_F(ChatMarkersTest, PinsAndTheirSignals) {
    Add(*model, alice, "pin me", "m1", t);
    Add(*model, bob, "same id, other sender", "m1", t.addSecs(300));
    // Both handlers write to one list, which shows the order across two signals; separate spies
    // would give just their counts.
    std::vector<std::string> order;
    QObject::connect(model.get(), &QAbstractItemModel::dataChanged, [&] { order.push_back("changed"); });
    QObject::connect(model.get(), &ChatMessageListModel::pinnedMessagesReset, [&] { order.push_back("reset"); });
    pinnedMessage first{"m1", "bob", t, t, "alice", kPinnedText, "old", ""};
    pinnedMessage later = first;
    later.msgPreview = "pin me";
    // Two pins share the id m1, and the later one wins, so its preview is kept. The
    // default-constructed pin is dropped, leaving one entry.
    model->SetPinnedMessages({first, later, pinnedMessage{}});
    EXPECT_EQ(order, (std::vector<std::string>{"changed", "reset"}));
    ASSERT_EQ(model->PinnedMessages().size(), 1u);
    EXPECT_EQ(model->PinnedMessages().at("m1").msgPreview, "pin me");
    // Row 0 is the day separator, so alice's message is row 1 and bob's row 2.
    EXPECT_TRUE(model->index(1, 0).data(kChatRolePinned).toBool());
    EXPECT_FALSE(model->index(2, 0).data(kChatRolePinned).toBool());  // bob's m1 is not the pinned one

    QSignalSpy added(model.get(), &ChatMessageListModel::pinnedMessageAddedOrUpdated);
    QSignalSpy removed(model.get(), &ChatMessageListModel::pinnedMessageRemoved);
    model->AddOrUpdatePinnedMessage(pinnedMessage{});
    model->RemovePinnedMessage("unknown");
    model->RemovePinnedMessage("");
    // Counts cannot be negative, so a sum of zero means neither signal fired for the blank pin,
    // the unknown id or the empty id.
    EXPECT_EQ(added.count() + removed.count(), 0);
    model->RemovePinnedMessage("m1");
    EXPECT_EQ(removed.count(), 1);
    EXPECT_FALSE(model->IsPinned("m1"));
}

TEST_F(ChatMarkersTest, ReplyAndPinRecordsFromRows) {
    Add(*model, alice, "quoted text", "m1", t);
    const ImageContent image{"", "https://img.example.com/i1"};
    const MessageContent content = image;
    model->InsertOrUpdateMessage(alice, &content, "m2", t.addSecs(10), 0, {}, false);
    ReplyReference reply;
    ASSERT_TRUE(ChatMessageListModel::FillReplyReference(reply, model->IndexOfMessage("m1")));
    EXPECT_EQ(reply.id, "m1");
    EXPECT_EQ(reply.to, "alice@example.com");
    EXPECT_EQ(reply.messageType, "text");
    EXPECT_EQ(reply.preview, "quoted text");
    // The same record is filled a second time, so values of the text message must be overwritten
    // by those of the image.
    ASSERT_TRUE(ChatMessageListModel::FillReplyReference(reply, model->IndexOfMessage("m2")));
    EXPECT_EQ(reply.preview, "[Image]");
    EXPECT_EQ(reply.thumbnail, "https://img.example.com/i1/thumbnail");
    pinnedMessage pin;
    // A marker value: a refused fill, here for the separator in row 0, has to leave the record as
    // it was.
    pin.msgPreview = "unchanged";
    EXPECT_FALSE(ChatMessageListModel::FillPinnedMessage(pin, model->index(0, 0)));
    EXPECT_EQ(pin.msgPreview, "unchanged");
    ASSERT_TRUE(ChatMessageListModel::FillPinnedMessage(pin, model->IndexOfMessage("m2")));
    EXPECT_EQ(pin.msgType, kPinnedImage);
    // A pin names its sender by "alice" alone, while the reply above carries the full address.
    EXPECT_EQ(pin.msgSender, "alice");
    EXPECT_EQ(pin.msgThumb, "https://img.example.com/i1/thumbnail");
}

}  // namespace
