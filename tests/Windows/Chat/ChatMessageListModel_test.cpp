/*
 * Exercises the message list as a Qt item model: where rows go, how neighbours form runs, and what
 * the signals announce. Rows arrive by single inserts, history pages, appends and notices, and
 * tests mostly compare a compact shape of the list, in which D, S and T stand for a day separator,
 * a system notice and the typing row. Further tests cover duplicates, the typing row's timeout
 * under a substituted clock, removal, roles and selected text. A row's run flags depend on its
 * neighbours, so both the times and the order of the inserts matter.
 */
#include "Windows/Chat/chat_display/ChatMessageListModel.h"

#include <QFile>
#include <algorithm>
#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <random>

#include "ChatTestSupport.h"
#include "Windows/Chat/chat_display/chat_display_items/SmallItems.h"
#include "Windows/Chat/chat_display/message_component_impl/MessageParts.h"

namespace {

class ChatMessageListModelTest : public ChatModelTest {
protected:
    const ChatMessageData& Row(const ChatMessageListModel& model, int row) {
        static const ChatMessageData* none = nullptr;
        const auto message = model.MessageAt(row);
        EXPECT_TRUE(message) << row;
        kept_.push_back(message);
        return message ? *message : *none;
    }
    // Shares ownership of the rows Row has looked up, so a reference it returned stays valid for
    // the rest of the test even if the model drops the row.
    std::vector<std::shared_ptr<ChatMessageData>> kept_;
};

// One case: messages in order, the rows and run flags they leave.
struct ChatInsertStep {
    char sender;  // 'm' me, 'a' alice, 'b' bob
    std::string text, id;
    QDateTime time;
    bool priority = false, system = false;
};
struct ChatInsertCase {
    const char* name;
    std::vector<ChatInsertStep> steps;
    // The whole list including separators, whereas the flags below cover message rows and notices:
    // {"D", "hi"} goes with a single pair.
    std::vector<std::string> shape;
    // Per message row in display order: showName, showTime.
    std::vector<std::pair<bool, bool>> flags;
};

// A run joins neighbouring messages of one sender less than 120 s apart, unless one is a priority
// message or a notice. Its first row shows the name and its last the time, so a run of three reads
// {true, false}, {false, false}, {false, true}, and a message on its own shows both.
TEST_F(ChatMessageListModelTest, InsertionTable) {
    const QDateTime t0 = At(2024, 6, 12, 10, 0);
    // An id-less copy matches on sender, text and second: "ok" at 100 ms and at 900 ms are one row
    // if either lacks an id, but two rows with ids "1" and "2". An id repeated with other content
    // is refused before a separator is made for its day, so no stray "D" remains. In the case with
    // bob in the middle, his message at 30 s cuts alice's run of 0 s and 60 s, and all three rows
    // then stand alone.
    const ChatInsertCase cases[] = {
        {"first message gets a separator", {{'a', "hi", "1", t0}}, {"D", "hi"}, {{true, true}}},
        {"119 s form one run",
         {{'a', "x", "1", t0}, {'a', "y", "2", t0.addSecs(119)}},
         {"D", "x", "y"},
         {{true, false}, {false, true}}},
        {"120 s do not",
         {{'a', "x", "1", t0}, {'a', "y", "2", t0.addSecs(120)}},
         {"D", "x", "y"},
         {{true, true}, {true, true}}},
        {"priority never joins",
         {{'a', "x", "1", t0}, {'a', "y", "2", t0.addSecs(5), true}},
         {"D", "x", "y"},
         {{true, true}, {true, true}}},
        {"system never joins",
         {{'a', "x", "1", t0}, {'a', "y", "2", t0.addSecs(5), false, true}},
         {"D", "x", "S"},
         {{true, true}, {true, true}}},
        {"older message on an earlier day goes first behind its own separator",
         {{'a', "new", "1", t0}, {'a', "old", "2", t0.addDays(-1)}},
         {"D", "old", "D", "new"},
         {{true, true}, {true, true}}},
        {"a message between two of a run splits nothing of another sender",
         {{'a', "x", "1", t0}, {'a', "z", "3", t0.addSecs(60)}, {'b', "y", "2", t0.addSecs(30)}},
         {"D", "x", "y", "z"},
         {{true, true}, {true, true}, {true, true}}},
        {"the same text of two people in one second keeps two rows",
         {{'a', "ok", "1", t0}, {'b', "ok", "2", t0}},
         {"D", "ok", "ok"},
         {{true, true}, {true, true}}},
        {"the same text of one person in one second without an id is one row",
         {{'a', "ok", "1", t0.addMSecs(100)}, {'a', "ok", "", t0.addMSecs(900)}},
         {"D", "ok"},
         {{true, true}}},
        {"the same text of one person in one second with another id keeps two rows",
         {{'a', "ok", "1", t0.addMSecs(100)}, {'a', "ok", "2", t0.addMSecs(900)}},
         {"D", "ok", "ok"},
         {{true, false}, {false, true}}},
        {"an id-less copy first, then the message with its id, is one row",
         {{'a', "ok", "", t0.addMSecs(100)}, {'a', "ok", "7", t0.addMSecs(900)}},
         {"D", "ok"},
         {{true, true}}},
        {"a copy finds its message among many of that second",
         {{'a', "m1", "1", t0}, {'a', "m2", "2", t0}, {'a', "ok", "3", t0}, {'a', "m4", "4", t0},
          {'a', "ok", "", t0.addMSecs(500)}, {'a', "ok", "3", t0.addMSecs(999)}},
         {"D", "m1", "m2", "ok", "m4"},
         {{true, false}, {false, false}, {false, false}, {false, true}}},
        // An id is optional on a message: each one without is a message of its own.
        {"messages without an id, each its own row",
         {{'a', "one", "", t0}, {'a', "two", "", t0.addSecs(1)}, {'a', "three", "", t0.addSecs(3)},
          {'b', "four", "", t0.addSecs(4)}},
         {"D", "one", "two", "three", "four"},
         {{true, false}, {false, false}, {false, true}, {true, true}}},
        {"system notices without an id, each its own row",
         {{'a', "notice 1", "", t0, false, true}, {'a', "notice 2", "", t0.addSecs(9), false, true}},
         {"D", "S", "S"},
         {{true, true}, {true, true}}},
        {"a repeated id with other content is refused and leaves nothing",
         {{'a', "A", "1", t0}, {'a', "B", "1", t0.addDays(1)}},
         {"D", "A"},
         {{true, true}}},
        // 01:59 and 03:00 on the day the clocks jump are one minute apart: one run.
        {"daylight-saving day: one separator across the skipped hour",
         {{'a', "before", "1", At(2024, 3, 31, 1, 59)}, {'a', "after", "2", At(2024, 3, 31, 3, 0)},
          {'a', "eve", "3", At(2024, 3, 30, 23, 30)}},
         {"D", "eve", "D", "before", "after"},
         {{true, true}, {true, false}, {false, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model per case, since rows left from the previous one would become neighbours and
        // change the flags.
        auto model = NewModel();
        for (const auto& step : c.steps) {
            const UIDBare sender = step.sender == 'm' ? me : step.sender == 'a' ? alice : bob;
            Add(*model, sender, step.text, step.id, step.time, 1, step.priority, step.system);
        }
        EXPECT_EQ(Shape(*model), c.shape);
        std::vector<std::pair<bool, bool>> flags;
        // MessageAt gives null for a separator, so the collected flags line up with the message
        // rows.
        for (int i = 0; i < model->rowCount(); ++i)
            if (auto row = model->MessageAt(i)) {
                flags.emplace_back(row->showName, row->showTime);
                // The style repeats the run position for drawing. It has to agree with the two
                // show flags in every row.
                EXPECT_EQ(row->messageStyle.firstInGroup, row->showName);
                EXPECT_EQ(row->messageStyle.lastInGroup, row->showTime);
            }
        EXPECT_EQ(flags, c.flags);
    }
}

TEST_F(ChatMessageListModelTest, DaySeparatorsAreLocalMidnight) {
    auto model = NewModel();
    // The clocks skip an hour on this day, so 03:30 is just two and a half hours after midnight.
    // Taking three and a half hours off the time would land at 23:30 on the day before; the
    // separator must come from the local date.
    Add(*model, alice, "a", "1", At(2024, 3, 31, 3, 30));
    Add(*model, alice, "b", "2", At(2024, 10, 27, 23, 0));
    const auto first = model->index(0, 0).data(kChatRoleRow).value<std::shared_ptr<MessageDateData>>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->time, At(2024, 3, 31, 0, 0));
    EXPECT_EQ(first->GetCopyText(), "2024 Mar 31\n");
    // Rows are separator, a, separator, b, which puts the second separator at 2.
    const auto second = model->index(2, 0).data(kChatRoleRow).value<std::shared_ptr<MessageDateData>>();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->GetCopyText(), "2024 Oct 27\n");
}

TEST_F(ChatMessageListModelTest, TypingRowThenAMessageOfANewDay) {
    auto model = NewModel();
    Add(*model, alice, "monday", "1", At(2024, 6, 10, 23, 0));
    int composing = 2;
    model->UpdateRemoteChatState("alice", composing);
    Add(*model, alice, "tuesday", "2", At(2024, 6, 11, 9, 0));
    // The separator comes from the previous message, not from the typing row behind it.
    EXPECT_EQ(Shape(*model), (std::vector<std::string>{"D", "monday", "D", "tuesday", "T"}));
    Add(*model, alice, "later", "3", At(2024, 6, 11, 9, 1));
    EXPECT_EQ(Shape(*model), (std::vector<std::string>{"D", "monday", "D", "tuesday", "later", "T"}));
    // The two messages are 60 s apart and form one run, although the typing row stood right behind
    // "tuesday" when "later" came in. Row 3 gives up its time and row 4 its name.
    EXPECT_FALSE(Row(*model, 3).showTime);
    EXPECT_FALSE(Row(*model, 4).showName);
}

TEST_F(ChatMessageListModelTest, DuplicatesByIdAndOwnDeliveryState) {
    auto model = NewModel();
    const QDateTime t = At(2024, 6, 12, 10, 0);
    // Add returns the existing row when a message turns out to be a duplicate, so comparing
    // pointers tells a merge from a new row.
    const auto own = Add(*model, me, "hello", "x", t, kDeliverySending);
    const auto theirs = Add(*model, alice, "hello", "x", t.addSecs(1), kDeliveryNone);
    ASSERT_TRUE(own && theirs);
    EXPECT_NE(own, theirs);  // the same id from another sender is another message
    // Alice's copy arriving again must not touch my message of the same id.
    EXPECT_EQ(Add(*model, alice, "hello", "x", t.addSecs(30), kDeliveryFailed), theirs);
    EXPECT_EQ(std::static_pointer_cast<ChatMessageData>(own)->deliveryState, kDeliverySending);
    // My own copy arriving again brings its new state.
    EXPECT_EQ(Add(*model, me, "hello", "x", t.addSecs(59), kDeliveryDelivered), own);
    EXPECT_EQ(std::static_pointer_cast<ChatMessageData>(own)->deliveryState, kDeliveryDelivered);
    // One separator and two messages: neither repeated copy added a row, even with times 29 and 59
    // s off the first ones.
    EXPECT_EQ(model->rowCount(), 3);
    // The call names no sender. It applies to the own message, and alice's row with the same id
    // keeps its state.
    model->UpdateMessageStatus(kDeliveryFailed, "x");
    EXPECT_EQ(std::static_pointer_cast<ChatMessageData>(own)->deliveryState, kDeliveryFailed);
    EXPECT_EQ(std::static_pointer_cast<ChatMessageData>(theirs)->deliveryState, kDeliveryNone);
}

TEST_F(ChatMessageListModelTest, RefusedAndUnknownMessagesChangeNothing) {
    auto model = NewModel();
    const QDateTime t = At(2024, 6, 12, 10, 0);
    Add(*model, alice, "A", "1", t);
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    // Three days later than the first message, so a separator created before the refusal would
    // show up as an extra row and an insert signal.
    EXPECT_FALSE(Add(*model, alice, "B", "1", t.addDays(3)));
    // Default-constructed content holds nothing to show and is refused just like the null pointer
    // below.
    const MessageContent none;
    EXPECT_FALSE(model->InsertOrUpdateMessage(alice, &none, "2", t.addDays(3), 0, {}, false));
    EXPECT_FALSE(model->InsertOrUpdateMessage(alice, nullptr, "3", t.addDays(3), 0, {}, false));
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(model->rowCount(), 2);
}

TEST_F(ChatMessageListModelTest, HistoryPagesMatchASortedReference) {
    // A fixed seed gives the same shuffled page in every run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 random(7);
    auto model = NewModel();
    const QDateTime base = At(2024, 6, 1, 8, 0);
    // Live rows first: every fifth message of three days.
    struct Message {
        UIDBare sender;
        std::string id;
        QDateTime time;
    };
    std::vector<Message> all;
    for (int i = 0; i < 60; ++i) {
        const UIDBare sender = (i / 3) % 2 ? alice : bob;
        // The extra 0 to 150 s stay well below the hourly step, so the list is already in
        // ascending order and can serve as the sorted reference.
        all.push_back({sender, "m" + std::to_string(i), base.addSecs(i * 3600 + (i % 4) * 50)});
    }
    // Text and id are equal here and in the page below, so the page's copies of these twelve live
    // messages count as duplicates rather than as refused content.
    for (size_t i = 0; i < all.size(); i += 5) Add(*model, all[i].sender, all[i].id, all[i].id, all[i].time, 1);

    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    std::vector<std::pair<int, int>> changedRanges;
    // Rows are remembered by object, because their numbers shift while the page is being inserted.
    std::vector<const ChatItemData*> changedRows;
    QObject::connect(model.get(), &QAbstractItemModel::dataChanged, [&](const QModelIndex& a, const QModelIndex& b) {
        for (int r = a.row(); r <= b.row(); ++r) changedRows.push_back(model->MessageAt(r).get());
    });
    // Snapshot of the live rows' flags, to find the neighbours the page changes.
    std::map<const ChatItemData*, std::pair<bool, bool>> before;
    // The model keeps its live row objects across the page insert, so their addresses remain
    // usable as keys.
    for (int i = 0; i < model->rowCount(); ++i)
        if (auto row = model->MessageAt(i)) before[row.get()] = {row->showName, row->showTime};

    std::vector<MessageEntry> page;
    for (const auto& m : all) {
        MessageEntry entry;
        entry.sender = m.sender;
        entry.content = std::make_shared<MessageContent>(TextContent{m.id});
        entry.msgId = m.id;
        entry.time = m.time;
        entry.deliveryState = 1;
        page.push_back(entry);
    }
    // m3 is not among the live rows, whose numbers are multiples of five. Its second copy can thus
    // be caught only against the page itself.
    page.push_back(page[3]);  // a duplicate inside the page
    // InsertMessages gets no order to rely on and has to sort the entries by itself.
    std::shuffle(page.begin(), page.end(), random);
    model->InsertMessages(page);

    // Order: the sorted reference with a separator before each local day.
    std::vector<std::string> reference;
    // A default QDate is null and differs from a valid date, so the first message gets its
    // separator too.
    QDate day;
    for (const auto& m : all) {
        if (m.time.toLocalTime().date() != day) reference.push_back("D");
        day = m.time.toLocalTime().date();
        reference.push_back(m.id);
    }
    EXPECT_EQ(Shape(*model), reference);

    // Insert ranges are the maximal runs of new rows, announced in ascending order.
    std::vector<bool> isNew(static_cast<size_t>(model->rowCount()), true);
    for (int i = 0; i < model->rowCount(); ++i)
        if (auto row = model->MessageAt(i); row && before.count(row.get())) isNew[static_cast<size_t>(i)] = false;
    // The first live day's separator was there before the page.
    isNew[0] = false;
    int expectedRuns = 0;
    for (size_t i = 0; i < isNew.size(); ++i)
        if (isNew[i] && (i == 0 || !isNew[i - 1])) ++expectedRuns;
    EXPECT_EQ(inserted.count(), expectedRuns);
    int last = -1;
    for (const auto& args : inserted) {
        // Arguments 1 and 2 of rowsInserted are the first and last row of a range. Each range has
        // to start behind the end of the previous one, or a view that applies them in turn would
        // place rows wrongly.
        EXPECT_GT(args.at(1).toInt(), last);
        last = args.at(2).toInt();
    }
    // Every live row whose flags the page changed was announced at its final row.
    for (const auto& [row, flags] : before) {
        const auto* message = static_cast<const ChatMessageData*>(row);
        if (std::make_pair(message->showName, message->showTime) != flags) {
            EXPECT_NE(std::find(changedRows.begin(), changedRows.end(), row), changedRows.end()) << message->msgId;
        }
    }

    // The same page again is all duplicates: nothing is inserted.
    inserted.clear();
    model->InsertMessages(page);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(Shape(*model), reference);
}

// The archive stamps whole seconds: messages of one time stand in their stored order (history
// pages come newest first), and live ones of one time as they arrived.
TEST_F(ChatMessageListModelTest, MessagesOfOneTimeStandInTheirStoredOrderOrAsTheyArrived) {
    auto model = NewModel();
    // Four seconds after the stored messages, so every history row belongs before the live ones,
    // whatever the order in which the pages are loaded.
    const QDateTime live = At(2024, 6, 12, 10, 0, 5);
    for (const char* id : {"l1", "l2", "l3", "l4"}) Add(*model, alice, id, id, live);
    const QDateTime stored = At(2024, 6, 12, 10, 0, 1);
    // Each entry has a text of its own, so messages of the same second are not taken for copies.
    // The order number is the one thing that ranks them, as their times are equal.
    const auto page = [&](std::vector<int> orders) {
        std::vector<MessageEntry> entries;
        for (const int order : orders) {
            MessageEntry entry;
            entry.sender = order % 2 ? alice : me;
            entry.msgId = "h" + std::to_string(order);
            entry.content = std::make_shared<MessageContent>(TextContent{entry.msgId});
            entry.time = stored;
            entry.order = order;
            entries.push_back(entry);
        }
        model->InsertMessages(entries);
    };
    page({5, 4, 3});
    // An older page of the same second has to go in front of the rows already there: h1 and h2
    // before h3.
    page({2, 1});
    page({7, 6});  // stored later (another sync), still of that second
    EXPECT_EQ(Shape(*model), (std::vector<std::string>{"D", "h1", "h2", "h3", "h4", "h5", "h6", "h7", "l1", "l2", "l3",
                                                       "l4"}));
}

TEST_F(ChatMessageListModelTest, AppendGoesToTheEndBeforeTheTypingRow) {
    auto model = NewModel();
    Add(*model, alice, "late", "1", At(2024, 6, 12, 12, 0));
    int composing = 2;
    model->UpdateRemoteChatState("alice", composing);
    const ImageContent picture{"/tmp/p.png", ""};
    const MessageContent content = picture;
    // The time is an hour before "late", yet the row goes behind it: an append ignores the time
    // and stops just before the typing row. With the separator in row 0 and "late" in row 1, that
    // is row 2.
    const auto row = model->AppendMessage(me, &content, "img", At(2024, 6, 12, 11, 0), {});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Type(), kChatItemOwnImage);
    EXPECT_EQ(model->RowOfKey(row->key), 2);
    EXPECT_EQ(std::static_pointer_cast<ImageMessageFromSelfData>(row)->sourcePath, "/tmp/p.png");
    // AppendMessage takes no delivery state; a new own message starts out as being sent.
    EXPECT_EQ(std::static_pointer_cast<ChatMessageData>(row)->deliveryState, kDeliverySending);
    EXPECT_FALSE(model->AppendMessage(me, &content, "img", At(2024, 6, 12, 11, 0), {}));  // same key

    // Without an id every message is appended as one of its own, and a notice without one too.
    const MessageContent first = Text("first"), second = Text("second");
    const auto a = model->AppendMessage(me, &first, "", At(2024, 6, 12, 12, 1), {});
    const auto b = model->AppendMessage(me, &second, "", At(2024, 6, 12, 12, 1), {});
    ASSERT_TRUE(a && b);
    // The keys must differ even though both messages lack an id, or the second would be refused as
    // a duplicate like the image above.
    EXPECT_NE(a->key.id, b->key.id);
    model->AddSystemMessage(alice, "notice 1", At(2024, 6, 12, 12, 2), "", {});
    model->AddSystemMessage(alice, "notice 2", At(2024, 6, 12, 12, 3), "", {});
    EXPECT_EQ(Shape(*model), (std::vector<std::string>{"D", "late", "img", "first", "second", "S", "S", "T"}));
    EXPECT_EQ(std::static_pointer_cast<ChatMessageData>(b)->msgId, "");  // nothing invents an id to answer
}

TEST_F(ChatMessageListModelTest, TypingRowInVirtualTime) {
    auto model = NewModel();
    QDateTime now = At(2024, 6, 12, 10, 0);
    // The lambda reads `now` by reference, so changing the variable moves the model's time. It is
    // set before the first chat state, so that state is stamped by the same clock.
    model->SetClockForTesting([&] { return now; });
    int composing = 2;
    model->UpdateRemoteChatState("alice", composing);
    // The typing row needs no messages and brings no day separator into an empty list.
    ASSERT_EQ(Shape(*model), (std::vector<std::string>{"T"}));
    EXPECT_TRUE(model->IsChatStateTimerActive());
    const auto typing = model->index(0, 0).data(kChatRoleRow).value<std::shared_ptr<ChatStateData>>();
    ASSERT_TRUE(typing);
    now = now.addSecs(30);
    // The tick is called directly, so the test waits for no real timer.
    model->ChatStateTick();
    EXPECT_EQ(typing->states.at("alice").state, 2);  // 30 s are not more than 30 s
    now = now.addMSecs(1);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    model->ChatStateTick();
    // At 30.001 s the limit is passed and composing falls back to 1. The row itself stays and is
    // reported by one change.
    EXPECT_EQ(typing->states.at("alice").state, 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(model->IsChatStateTimerActive());  // someone was composing at this tick
    // This tick finds nobody composing, and that is what stops the timer.
    model->ChatStateTick();
    EXPECT_FALSE(model->IsChatStateTimerActive());
    // Clearing one user leaves the row in place; the empty name below removes it.
    model->ClearRemoteChatState("alice");
    EXPECT_EQ(model->rowCount(), 1);
    model->ClearRemoteChatState("");
    EXPECT_EQ(model->rowCount(), 0);
}

TEST_F(ChatMessageListModelTest, RemovalQueriesAndOutOfRangeArguments) {
    auto model = NewModel();
    Add(*model, alice, "a", "1", At(2024, 6, 10, 10, 0));
    Add(*model, alice, "b", "2", At(2024, 6, 11, 10, 0));
    Add(*model, alice, "c", "3", At(2024, 6, 11, 11, 0));
    EXPECT_EQ(model->FirstMessage()->msgId, "1");
    EXPECT_EQ(model->LastMessage()->msgId, "3");
    EXPECT_FALSE(model->MessageAt(-1));
    EXPECT_FALSE(model->MessageAt(99));
    // Neither a count of zero nor a start at rowCount names an existing row, so both are refused.
    EXPECT_FALSE(model->removeRows(0, 0));
    EXPECT_FALSE(model->removeRows(model->rowCount(), 1));
    // The kind of a row cannot be written from outside.
    EXPECT_FALSE(model->setData(model->index(1, 0), 1, kChatRoleKind));
    EXPECT_EQ(model->IndexOfMessage("2").row(), 3);
    // The id exists, but under alice. A lookup that names the sender must not fall back to it, and
    // an invalid index has row -1.
    EXPECT_EQ(model->IndexOfMessage(bob, "2").row(), -1);
    // Keeps the separator of the given day and every later message.
    model->RemoveMessagesUpTo(At(2024, 6, 11, 10, 30));
    EXPECT_EQ(Shape(*model), (std::vector<std::string>{"D", "b", "c"}));
    model->Clear();
    EXPECT_EQ(model->rowCount(), 0);
}

TEST_F(ChatMessageListModelTest, SelectionTextIsWhatTheViewHighlights) {
    auto model = NewModel();
    Add(*model, alice, "first line", "1", At(2024, 6, 12, 10, 0));
    Add(*model, bob, "second", "2", At(2024, 6, 12, 10, 1));
    Add(*model, alice, "third one", "3", At(2024, 6, 12, 10, 2));
    // Takes row and character position of both ends. Row 0 is the separator, so the three messages
    // are rows 1 to 3.
    auto sel = [&](int r1, int p1, int r2, int p2) {
        return model->GetSelectionText({model->index(r1, 0), p1, model->index(r2, 0), p2});
    };
    EXPECT_EQ(sel(1, 6, 1, 10), "line");
    // The ends may come in either order; 10 to 6 gives the same "line" as 6 to 10.
    EXPECT_EQ(sel(1, 10, 1, 6), "line");
    EXPECT_EQ(sel(1, 3, 1, 3), "");    // an empty range
    EXPECT_EQ(sel(1, 40, 1, 50), "");  // past the end
    // Runs from position 6 of row 1 to its end, through all of row 2, and up to position 5 of row
    // 3, which leaves "third" as the last piece.
    const std::string across = sel(1, 6, 3, 5);
    EXPECT_EQ(across.substr(0, 5), "line\n");
    EXPECT_NE(across.find("second"), std::string::npos);
    EXPECT_EQ(across.substr(across.size() - 6), "\nthird");
    EXPECT_EQ(sel(3, 5, 1, 6), across);  // dragged upwards
    auto empty = NewModel();
    EXPECT_EQ(empty->GetSelectionText({}), "");
}

TEST_F(ChatMessageListModelTest, RolesOfMessageAndSeparatorRows) {
    auto model = NewModel();
    Add(*model, alice, "a", "1", At(2024, 6, 12, 10, 0));
    const QModelIndex date = model->index(0, 0), message = model->index(1, 0);
    EXPECT_EQ(date.data(kChatRoleKind).toInt(), kChatItemDate);
    // The stored type is checked by name, because a view reads the value back by type and gets an
    // empty one on a mismatch.
    EXPECT_EQ(QString(date.data(kChatRoleKind).metaType().name()), "ChatItemType");
    EXPECT_EQ(QString(date.data(kChatRoleRow).metaType().name()), "std::shared_ptr<MessageDateData>");
    EXPECT_FALSE(date.data(kChatRoleMessage).isValid());
    EXPECT_EQ(date.data(kChatRoleFlash).toDouble(), 0.0);
    EXPECT_FALSE(date.data(kChatRolePinned).toBool());
    EXPECT_EQ(QString(message.data(kChatRoleRow).metaType().name()), "std::shared_ptr<MessageFromRemoteData>");
    EXPECT_TRUE(message.data(kChatRoleMessage).value<std::shared_ptr<ChatMessageData>>());
    // The message role holds the common message type. Asking it for a derived row type yields
    // null, even before the sender comes into it.
    EXPECT_FALSE(message.data(kChatRoleMessage).value<std::shared_ptr<MessageFromSelfData>>());
    // Without reactions the role is invalid rather than 0, so a caller can test for their
    // presence.
    EXPECT_FALSE(message.data(kChatRoleReactions).isValid());
    EXPECT_TRUE(model->setData(message, 0.5, kChatRoleFlash));
    EXPECT_EQ(message.data(kChatRoleFlash).toDouble(), 0.5);
    // A separator reads as flash level 0 but accepts none, so no flash state is stored for it.
    EXPECT_FALSE(model->setData(date, 0.5, kChatRoleFlash));
    EXPECT_FALSE(model->index(5, 0).data(kChatRoleKind).isValid());
}

// A view lays new rows out the moment they are announced: each row's run and marker flags
// must be final inside rowsInserted, not set by a change that follows.
TEST_F(ChatMessageListModelTest, NewRowsAreAnnouncedWithTheirFinalFlags) {
    struct Case {
        const char* name;
        std::function<void(ChatMessageListModel&)> change;
    };
    const QDateTime t = At(2024, 6, 12, 10, 0);
    // Minutes count from `t` and may be negative, which puts an entry above the rows already
    // shown. The id is built from the minute, so it is unique within one page.
    auto page = [&](const std::vector<std::pair<UIDBare, int>>& messages) {
        std::vector<MessageEntry> entries;
        for (const auto& [sender, minute] : messages) {
            MessageEntry e;
            e.sender = sender;
            e.content = std::make_shared<MessageContent>(TextContent{"p" + std::to_string(minute)});
            e.msgId = "p" + std::to_string(minute);
            e.time = t.addSecs(60LL * minute);
            e.deliveryState = kDeliveryDelivered;
            entries.push_back(e);
        }
        return entries;
    };
    const std::vector<Case> cases = {
        {"an arrival joining a run", [&](ChatMessageListModel& m) { Add(m, alice, "again", "n1", t.addSecs(90)); }},
        {"an own message joining a run",
         [&](ChatMessageListModel& m) { Add(m, me, "mine too", "n2", t.addSecs(150), kDeliveryDelivered); }},
        {"an arrival between two of a run", [&](ChatMessageListModel& m) { Add(m, alice, "between", "n3", t.addSecs(30)); }},
        {"a page above and between",
         [&](ChatMessageListModel& m) { m.InsertMessages(page({{alice, -3}, {alice, -2}, {bob, -1}, {alice, 0}})); }},
        {"a page of two runs apart", [&](ChatMessageListModel& m) { m.InsertMessages(page({{bob, -30}, {bob, -29}, {me, 3}, {me, 4}})); }},
        {"an own upload behind its run",
         [&](ChatMessageListModel& m) {
             const MessageContent picture = ImageContent{"/tmp/p.png", ""};
             ASSERT_TRUE(m.AppendMessage(me, &picture, "n4", t.addSecs(170), {}));
         }},
    };
    // Every case starts from alice at 0 s and 60 s, one run, and an own message at 120 s. An
    // arrival at 90 s therefore extends alice's run, and an upload at 170 s joins the own one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = NewModel();
        Add(*model, alice, "one", "a1", t);
        Add(*model, alice, "two", "a2", t.addSecs(60));
        Add(*model, me, "mine", "m1", t.addSecs(120), kDeliveryDelivered);
        struct Flags {
            bool name, time, first, last, marker;
            bool operator==(const Flags&) const = default;
        };
        auto flagsOf = [](const ChatMessageData& row) {
            return Flags{row.showName, row.showTime, row.messageStyle.firstInGroup, row.messageStyle.lastInGroup,
                         row.markerVisible};
        };
        // Holds each row's flags as they were when it was announced. The shared pointer as key
        // gives access to the same row for the comparison afterwards.
        std::map<std::shared_ptr<ChatMessageData>, Flags> announced;
        // Connected after the starting rows are in, so they are not recorded. The handler runs
        // inside the insertion, at the moment a view would lay the rows out.
        QObject::connect(model.get(), &QAbstractItemModel::rowsInserted, model.get(),
                         [&](const QModelIndex&, int first, int last) {
                             for (int r = first; r <= last; ++r)
                                 if (auto row = model->index(r, 0).data(kChatRoleMessage).value<std::shared_ptr<ChatMessageData>>())
                                     announced[row] = flagsOf(*row);
                         });
        c.change(*model);
        // With nothing announced, the loop below would pass without comparing a single row.
        ASSERT_FALSE(announced.empty());
        // A difference means the model corrected the row after announcing it, and a view would
        // have measured it with the wrong flags.
        for (const auto& [row, flags] : announced) EXPECT_TRUE(flags == flagsOf(*row)) << row->msgId;
    }
}

// A notice goes behind the messages but before the typing row: there is one typing row, the
// last, which the partner's next state updates and a clear removes.
TEST_F(ChatMessageListModelTest, ANoticeKeepsTheTypingRowLastAndSingle) {
    auto model = NewModel();
    Add(*model, alice, "hi", "1", At(2024, 6, 12, 10, 0));
    int composing = 2, active = 1;
    model->UpdateRemoteChatState("alice", composing);
    model->AddSystemMessage(alice, "alice joined", At(2024, 6, 12, 10, 1), "s1", messageStyle_t{});
    EXPECT_EQ(Shape(*model), (std::vector<std::string>{"D", "hi", "S", "T"}));
    // A further state has to find the existing typing row behind the notice. Otherwise a second
    // "T" would appear.
    model->UpdateRemoteChatState("alice", active);
    EXPECT_EQ(Shape(*model), (std::vector<std::string>{"D", "hi", "S", "T"}));
    const auto typing = model->index(model->rowCount() - 1, 0).data(kChatRoleRow).value<std::shared_ptr<ChatStateData>>();
    ASSERT_TRUE(typing);
    EXPECT_EQ(typing->states.at("alice").state, active);
    model->ClearRemoteChatState("");
    EXPECT_EQ(Shape(*model), (std::vector<std::string>{"D", "hi", "S"}));
}

// The fixture conversation the view also renders: its Select-All text is kept as an artefact.
TEST_F(ChatMessageListModelTest, FixtureConversationSelectAllText) {
    auto model = NewModel();
    const QDateTime t = At(2024, 3, 5, 9, 0);
    Add(*model, alice, "Good morning! Agenda: https://example.com/agenda?day=1&room=2", "a1", t);
    Add(*model, alice, "Bring the <draft> please \xF0\x9F\x99\x82", "a2", t.addSecs(40));
    Add(*model, me, "Will do.   See you at 10", "m1", t.addSecs(300), kDeliveryDelivered);
    // The size is 1.5 times 1024 times 1024 bytes, which the selection text prints as 1.5MB.
    FileContent file{"", FileMessageData{"https://files.example.com/f1", "report.pdf", "application/pdf", 1572864, "", 0}};
    MessageContent fileContent = file;
    model->InsertOrUpdateMessage(alice, &fileContent, "a3", t.addSecs(360), 0, {}, false);
    Add(*model, bob, "Priority: call me", "b1", t.addDays(1), 0, true);
    Add(*model, alice, "Room changed", "s1", t.addDays(1).addSecs(60), 0, false, true);
    // The end position of 1000 lies far behind the last row's text and stands for its end.
    // Starting in row 0 takes the first date line in as well.
    const std::string text =
        model->GetSelectionText({model->index(0, 0), 0, model->index(model->rowCount() - 1, 0), 1000});
    EXPECT_EQ(text.substr(0, 11), "2024 Mar 5\n");
    // The three spaces have to survive, since the copied text must be what was written, not a form
    // with collapsed blanks.
    EXPECT_NE(text.find("Me\nWill do.   See you at 10\n"), std::string::npos);
    EXPECT_NE(text.find("[Filereport.pdf 1.5MB]"), std::string::npos);
    EXPECT_NE(text.find("Bring the <draft> please \xF0\x9F\x99\x82"), std::string::npos);
    EXPECT_NE(text.find("2024 Mar 6\n"), std::string::npos);
    // The file is written just when the variable names a directory; without it the test ends with
    // the checks above. QFile does not create the directory, so it has to exist.
    if (const char* artefacts = std::getenv("TEST_ARTEFACT_DIR"); artefacts && *artefacts) {
        QFile out(QString::fromUtf8(artefacts) + "/conversation.txt");
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text.data(), static_cast<qint64>(text.size()));
    }
}

// A notice read back from the archive shows the words it was sent with, as the same notice
// shows while the chat is open: its line is plain text, so nothing in it is markup and nothing
// is escaped for it.
TEST_F(ChatMessageListModelTest, ANoticeFromTheArchiveShowsItsOwnWords) {
    // An ampersand, a tag and a link with a query would each change if the text were escaped or
    // read as markup. The plain text has nothing to change.
    const char* texts[] = {"Tom & Jerry left the chat.", "<b>Ann</b> joined the chat.",
                           "read https://example.org/a?b=1&c=2 first", "plain words"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        auto model = NewModel();
        MessageEntry entry;
        entry.sender = alice;
        entry.msgId = "s1";
        entry.content = std::make_shared<MessageContent>(TextContent{text});
        entry.time = At(2024, 6, 12, 10, 0);
        entry.isSystem = true;
        model->InsertMessages({entry});
        // The control: the same notice added while the chat is open.
        model->AddSystemMessage(alice, text, At(2024, 6, 12, 10, 1), "s2", messageStyle_t{});
        ASSERT_EQ(Shape(*model), (std::vector<std::string>{"D", "S", "S"}));
        for (const int row : {1, 2}) {
            const auto notice = model->index(row, 0).data(kChatRoleRow).value<std::shared_ptr<SystemMessageData>>();
            ASSERT_TRUE(notice) << row;
            // Goes through the item that displays a notice. If it took the text as markup,
            // "<b>Ann</b>" would come back from toPlainText without its tags.
            SystemMessage shown;
            shown.setText(notice->text);
            EXPECT_EQ(shown.message->toPlainText().toStdString(), text) << row;
            EXPECT_EQ(notice->GetCopyText(), text) << row;
        }
    }
}

}  // namespace
