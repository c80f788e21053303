// The conversation view over the model: keeping the place, copying, editors of visible rows
// only, flashes and quote jumps, and the reactions popup.
#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>

#include "ChatTestSupport.h"
#include "ChatViewPlace.h"
#include "Windows/Chat/ChatContentFetcher.h"
#include "Windows/Chat/chat_display/ChatDisplayBox.h"
#include "Windows/Chat/chat_display/ChatMessageListItemDelegate.h"
#include "Windows/Chat/chat_display/ChatRowHeights.h"
#include "Windows/Chat/chat_display/PinnedChatProxyModel.h"
#include "Windows/Chat/chat_display/ReactionsDetailsWidget.h"
#include "Windows/Chat/chat_display/chat_display_items/ChatCards.h"
#include "Windows/Chat/chat_display/chat_display_items/ViewOverlays.h"
#include "Windows/QtGUI/DateTexts.h"
#include "Windows/QtGUI/QtText.h"
#include "support/QtWaitUntil.h"

namespace {

// Fixture for tests that drive a real, shown ChatDisplayBox over a ChatMessageListModel. The usual
// course is NewModel, Fill, NewView, an action, then Settle before anything is read, because
// layout, painting and editor clean-up happen partly in posted events. Tests declare the model
// before the view, so the view is destroyed first and does not outlive the rows it points at.
class ChatDisplayBoxTest : public ChatModelTest {
protected:
    // Row heights depend on how text wraps, and so on the font. Where Arial is not installed, the
    // substitution makes Qt pick Liberation Sans for it rather than whatever fallback the machine
    // would offer.
    void SetUp() override {
        ChatModelTest::SetUp();
        QFont::insertSubstitutions(QStringLiteral("Arial"), {QStringLiteral("Liberation Sans")});
    }
    // Picture rows start downloads (from a closed loopback port); none may still run when the
    // process exits, where a late download thread meets the TLS library already torn down.
    void TearDown() override {
        // The wait spins the event loop through qWait instead of sleeping, so completions
        // delivered to this thread are handled while it waits. After 20 seconds it gives up and
        // the expectation below reports the downloads left over.
        const auto fetcher = CChatContentFetcher::Instance();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Both counts matter: with one download active and one waiting, the end of the first may
        // start the second, so an active count of zero alone would not mean that all is done.
        while ((fetcher->ActiveCount() != 0 || fetcher->WaitingCount() != 0) && std::chrono::steady_clock::now() < end)
            QTest::qWait(20);
        EXPECT_EQ(fetcher->ActiveCount() + fetcher->WaitingCount(), 0u) << "downloads still running";
        ChatModelTest::TearDown();
    }

    // n text rows of varying length from alternating senders, a minute apart.
    void Fill(ChatMessageListModel& model, int n, int firstId = 0, const QDateTime& start = QDateTime()) {
        // An invalid start, the default, stands for 5 March 2024, 9:00. Row i is stamped i minutes
        // later, so 120 rows run from 9:00 to 10:59. Tests that add rows afterwards choose their
        // times against this range to decide whether they land above or below.
        const QDateTime t0 = start.isValid() ? start : At(2024, 3, 5, 9, 0);
        std::vector<MessageEntry> entries;
        for (int i = 0; i < n; ++i) {
            MessageEntry e;
            // The sender follows the position i, not the id: rows 0, 3 and 6 are own, while 1 and
            // 2 are both from alice and form a run. The copy test relies on that run when it
            // expects her name once.
            e.sender = (i % 3 == 0) ? me : alice;
            const int id = firstId + i;
            std::string text = "message " + std::to_string(id);
            // The length follows the id, not the position: m4 has no extra words, m7 has three
            // repeats. Neighbouring rows thus differ in height, and code that takes one height for
            // all rows would misplace them.
            for (int k = 0; k < id % 4; ++k) text += " with a few more words to wrap the line";
            e.content = std::make_shared<MessageContent>(TextContent{text});
            e.msgId = "m" + std::to_string(id);
            e.time = t0.addSecs(60LL * i);
            entries.push_back(e);
        }
        // The rows go in as one batch, as a page of history would. Ids must not repeat those
        // already in the model, which is why callers adding a second batch pass another firstId.
        model.InsertMessages(entries);
    }

    // Size and model are set before the view is shown, so the first layout already has its final
    // width. The view takes no ownership of the model; the caller keeps it alive for as long as
    // the view uses it.
    std::unique_ptr<ChatDisplayBox> NewView(QAbstractItemModel* model, QSize size = QSize(600, 800)) {
        auto view = std::make_unique<ChatDisplayBox>();
        view->resize(size);
        view->setModel(model);
        view->show();
        Settle(*view);
        return view;
    }

    // Lays out, paints and lets the editors' clear pass run.
    static void Settle(ChatDisplayBox& view) {
        // Each round runs the posted events and then paints at once. What a paint posts is picked
        // up by the next round, and the last processEvents below takes what the third paint left.
        // Reading positions or editors without this would see a half-finished layout.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            view.viewport()->repaint();
        }
        QCoreApplication::processEvents();
    }

    // A snapshot of the scroll position. The row is held by shared pointer, so its msgId can still
    // be read after the model has changed, when the row number it had may belong to another
    // message.
    struct Place {
        std::shared_ptr<ChatMessageData> row;  // the first visible message
        int offset = 0;
        bool atBottom = false;
    };
    // The place is tied to a message rather than to a scroll value, since inserting rows above
    // changes the value even if nothing moves on screen. Over another kind of model, or with no
    // message in view, row stays null and callers must check it.
    static Place PlaceOf(ChatDisplayBox& view) {
        Place p;
        const auto [id, offset] = TopMessageOfView(view);
        const auto* chat = qobject_cast<const ChatMessageListModel*>(view.model());
        if (chat && !id.empty()) p.row = chat->MessageAt(chat->IndexOfMessage(id).row());
        p.offset = offset;
        // Exact equality is intended: one pixel above the maximum counts as reading further up,
        // which the case "new row 1 px above" depends on.
        p.atBottom = view.verticalScrollBar()->value() == view.verticalScrollBar()->maximum();
        return p;
    }
};

// Where the view stands before and after a change.
TEST_F(ChatDisplayBoxTest, KeepsBottomOrPlace) {
    struct Case {
        const char* name;
        int startAbove;  // pixels above the bottom before the change; -1: middle of the list; -2: top
        std::function<void(ChatMessageListModel&, ChatDisplayBox&)> change;
        bool expectBottom;
    };
    // Dated a day after all other rows, so it is sorted to the end of the list and arrives under
    // the last picture.
    auto newRow = [this](ChatMessageListModel& m, ChatDisplayBox&) {
        Add(m, alice, "just arrived", "new1", At(2024, 3, 6, 12, 0));
    };
    // Ids m1000 to m1049 do not clash with m0 to m119. Dated 1 March, the batch goes above
    // everything, with a day of its own.
    auto history = [this](ChatMessageListModel& m, ChatDisplayBox&) { Fill(m, 50, 1000, At(2024, 3, 1, 9, 0)); };
    // Earlier on the first day shown: the rows go in below that day's separator.
    auto sameDay = [this](ChatMessageListModel& m, ChatDisplayBox&) { Fill(m, 50, 1000, At(2024, 3, 5, 8, 0)); };
    auto taller = [](ChatMessageListModel&, ChatDisplayBox& v) { v.resize(v.width(), v.height() + 40); };
    // A narrower view rewraps the text, so rows above the kept message can change height. Holding
    // the scroll value alone would then shift the message; the offset check notices it.
    auto narrower = [](ChatMessageListModel&, ChatDisplayBox& v) { v.resize(v.width() - 40, v.height()); };
    auto picture = [this](ChatMessageListModel& m, ChatDisplayBox&) {
        // The picture is tried at the last row first; if that row takes no image size, the one
        // above it is tried. At least one must accept, or the case would change nothing and pass
        // without testing anything.
        const int row = m.rowCount() - 2;  // above the typing row, if any: the last message
        ASSERT_TRUE(m.SetImageSize(m.index(m.rowCount() - 1, 0), 400, 300) ||
                    m.SetImageSize(m.index(row, 0), 400, 300));
    };
    const std::vector<Case> cases = {
        {"new row at the bottom", 0, newRow, true},
        {"new row 1 px above", 1, newRow, false},
        {"history above while reading", -1, history, false},
        {"history of an earlier day at the very top", -2, history, false},
        {"earlier history of the same day at the very top", -2, sameDay, false},
        {"earlier history of the same day while reading", -1, sameDay, false},
        {"40 px taller at the bottom", 0, taller, true},
        {"40 px taller in the middle", -1, taller, false},
        {"40 px narrower in the middle", -1, narrower, false},
        {"picture arriving at the bottom", 0, picture, true},
        {"picture arriving below while reading", -1, picture, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a model and view of its own, so heights measured or rows added by one
        // case cannot decide the outcome of the next.
        auto model = NewModel();
        Fill(*model, 120);
        ImageContent image{"", "https://127.0.0.1:9/p.png"};
        MessageContent content = image;
        // At 12:00 the picture comes after the last text row at 10:59, which makes it the bottom
        // message. Its size is not given here, so setting it later changes the height of a row
        // that is already laid out.
        model->InsertOrUpdateMessage(alice, &content, "pic", At(2024, 3, 5, 12, 0), 0, {}, false);
        auto view = NewView(model.get());
        QScrollBar* bar = view->verticalScrollBar();
        view->scrollToBottom();
        // The three ifs exclude each other by value. Zero matches none of them and leaves the view
        // where scrollToBottom put it.
        if (c.startAbove > 0) bar->setValue(bar->maximum() - c.startAbove);
        if (c.startAbove == -1) bar->setValue(bar->maximum() / 2);
        if (c.startAbove == -2) bar->setValue(0);
        Settle(*view);
        // Taken after Settle, when the rows in view have been measured. An earlier snapshot could
        // hold an offset that changes by itself, which the comparison below would blame on the
        // change under test.
        const Place before = PlaceOf(*view);
        c.change(*model, *view);
        Settle(*view);
        const Place after = PlaceOf(*view);
        if (c.expectBottom) {
            EXPECT_TRUE(after.atBottom);
        } else {
            EXPECT_FALSE(after.atBottom);
            ASSERT_NE(before.row, nullptr);
            ASSERT_NE(after.row, nullptr);
            // The message first shown before stands where it stood (older rows of its day
            // may show above it where its day's separator stood).
            const QModelIndex kept = model->IndexOfMessage(before.row->msgId);
            // The message is looked up anew by id: after 50 rows went in above, its old row number
            // names a different message.
            ASSERT_TRUE(kept.isValid());
            // The pixel position must match, not just the row. A message cut off by 12 pixels at
            // the top edge, offset -12, has to be cut off by the same 12 afterwards.
            EXPECT_EQ(view->visualRect(kept).top(), before.offset);
            // An offset of zero or less means the message reached the top edge, so nothing could
            // appear above it and it must still be the first one. With a positive offset there was
            // room above it, and an older message may now stand there.
            if (before.offset <= 0) {
                EXPECT_EQ(after.row->msgId, before.row->msgId);
            }
        }
    }
}

// A resize at the bottom keeps the view there once more when the rows settle at the new width;
// a user who scrolls away straight after the resize stays where he went.
TEST_F(ChatDisplayBoxTest, AScrollRightAfterAResizeAtTheBottomKeepsItsPlace) {
    auto model = NewModel();
    Fill(*model, 120);
    auto view = NewView(model.get());
    QScrollBar* bar = view->verticalScrollBar();
    view->scrollToBottom();
    Settle(*view);
    // A precondition: the follow-up after a resize concerns a view that stood at the bottom, so
    // starting elsewhere would let the test pass without reaching it.
    ASSERT_EQ(bar->value(), bar->maximum());
    view->resize(view->width() - 40, view->height());  // a shown view has its resize event at once
    bar->setValue(bar->maximum() / 2);
    // The value is read back rather than computed, since the bar's range may have changed with the
    // resize and setValue clamps to the range.
    const int placed = bar->value();
    // Timers of one thread fire in the order they fall due: once this later one has fired, any
    // follow-up the resize left behind has run too.
    bool later = false;
    QTimer::singleShot(50, view.get(), [&later] { later = true; });
    // The flag, not the time passed, ends the wait. Ten seconds is just the limit for a slow
    // machine; normally the wait ends soon after the 50 ms timer.
    ASSERT_TRUE(QTest::qWaitFor([&later] { return later; }, 10000));
    EXPECT_EQ(bar->value(), placed);
}

// What Copy puts on the clipboard, and when it is enabled.
TEST_F(ChatDisplayBoxTest, CopyTakesWhatIsHighlighted) {
    auto model = NewModel();
    Fill(*model, 8);
    auto view = NewView(model.get());
    const int first = 1;  // row 0 is the day separator
    // Hands the view a selection as a pair of row and character position, without any mouse.
    // Positions lie between characters: in "message 0", 2 to 9 covers "ssage 0". The end may come
    // before the start, which the reversed case uses.
    auto select = [&](int a, int pa, int b, int pb) {
        chatContentSelection_t s{model->index(a, 0), pa, model->index(b, 0), pb};
        view->onItemContentSelectionChanged(s);
    };
    struct Case {
        const char* name;
        std::function<void()> act;
        QString expected;  // empty: the clipboard keeps "before"
        bool enabled;
    };
    // In the case over several rows, position 8 of "message 0" leaves "0". Then come alice's name
    // and the whole of message 1, and position 9 cuts message 2 after its number. Her name is not
    // repeated before message 2, because both rows belong to the same run.
    const std::vector<Case> cases = {
        {"part of one row", [&] { select(first, 2, first, 9); }, QStringLiteral("ssage 0"), true},
        {"reversed within one row", [&] { select(first, 9, first, 2); }, QStringLiteral("ssage 0"), true},
        {"several rows",
         [&] { select(first, 8, first + 2, 9); },
         QStringLiteral("0\nalice\nmessage 1 with a few more words to wrap the line\nmessage 2"), true},
        {"empty selection", [&] { select(first + 1, 3, first + 1, 3); }, QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clipboard is shared by the whole process, so each case starts from a known text. If
        // Copy does nothing, "before" is still there; without it, text left by the previous case
        // could pass for a result.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        c.act();
        // Checked before copying, so the state comes from the selection change itself and not from
        // the copy. The empty selection, 3 to 3 in one row, must disable the action that the
        // earlier cases enabled.
        EXPECT_EQ(view->CopyAction()->isEnabled(), c.enabled);
        view->CopySelectedContentsToClipboard();
        EXPECT_EQ(QApplication::clipboard()->text(), c.expected.isEmpty() ? QStringLiteral("before") : c.expected);
    }
    // Select All takes every row's copy text, the day separator included.
    view->SelectAllContents();
    EXPECT_TRUE(view->CopyAction()->isEnabled());
    view->CopySelectedContentsToClipboard();
    const QString all = QApplication::clipboard()->text();
    // The separator is row 0 and its text comes first, which shows that Select All starts at the
    // very first row and not at the first message.
    EXPECT_TRUE(all.startsWith(QStringLiteral("2024 Mar 5\n"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("message 7"))) << all.toStdString();

    // Through the pinned messages: the pinned rows' text, in the view's order.
    PinnedChatProxyModel pinned;
    pinned.setSourceChatModel(model.get());
    for (const char* id : {"m1", "m4"}) {
        pinnedMessage pin;
        pin.msgId = id;
        pin.msgSender = "alice";
        pin.pinnedAt = At(2024, 3, 5, 10, 0);
        // m1 and m4 are pinned with message 2 between them, so a copy that took the range between
        // the pins from the underlying model would bring in rows that are not pinned.
        model->AddOrUpdatePinnedMessage(pin);
    }
    view->setModel(&pinned);
    Settle(*view);
    // Two pins give exactly two rows: the proxy shows no day separator, so its row numbers differ
    // from those of the chat model.
    ASSERT_EQ(pinned.rowCount(), 2);
    view->SelectAllContents();
    view->CopySelectedContentsToClipboard();
    const QString pinnedText = QApplication::clipboard()->text();
    EXPECT_TRUE(pinnedText.contains(QStringLiteral("message 1"))) << pinnedText.toStdString();
    EXPECT_TRUE(pinnedText.contains(QStringLiteral("message 4"))) << pinnedText.toStdString();
    // The proxy must limit the copy. Message 2 lies between the two pins in the chat and would
    // appear if the view walked the source rows.
    EXPECT_FALSE(pinnedText.contains(QStringLiteral("message 2"))) << pinnedText.toStdString();
}

// A drag with the mouse from one bubble into another enables Copy without opening a menu.
TEST_F(ChatDisplayBoxTest, DragSelectsAcrossBubblesAndEnablesCopy) {
    auto model = NewModel();
    Fill(*model, 6);
    auto view = NewView(model.get());
    view->scrollToTop();
    Settle(*view);
    // Finds the centre of a row's text and converts it to viewport coordinates, because the tests
    // send their mouse events to the viewport rather than to the bubble. The checks inside are
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns a point.
    auto textCentre = [&](int row) {
        auto* item = qobject_cast<CChatItemBase*>(view->indexWidget(model->index(row, 0)));
        EXPECT_NE(item, nullptr);
        QTextBrowser* box = item ? item->findChild<QTextBrowser*>(QStringLiteral("contentText")) : nullptr;
        EXPECT_NE(box, nullptr);
        return box ? box->viewport()->mapTo(view->viewport(), box->viewport()->rect().center()) : QPoint();
    };
    const QPoint from = textCentre(1);
    const QPoint to = textCentre(3);
    EXPECT_FALSE(view->CopyAction()->isEnabled());
    // The press goes to the viewport, so the view itself has to work out which bubble and which
    // character lie under the pointer. That is what lets a selection cross from one bubble into
    // another.
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
    // A move has no button that caused it, hence NoButton, while the left button is listed as
    // held. That held button is what tells a drag from plain hovering.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(view->viewport()->mapToGlobal(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, to);
    // Read after the release: the selection must stay, while IsSelecting must have ended.
    // Otherwise later moves without a button would keep changing the selection.
    const ChatContentSelection s = view->GetContentSelection();
    EXPECT_EQ(s.startIndex.row(), 1);
    EXPECT_EQ(s.endIndex.row(), 3);
    EXPECT_TRUE(view->CopyAction()->isEnabled());
    EXPECT_FALSE(view->IsSelecting());
}

// A scroll during a drag extends the selection to where the pointer's events left it, not to
// where the window system reports the cursor (asking costs a round trip per scroll step).
TEST_F(ChatDisplayBoxTest, ScrollingDuringADragFollowsThePointersEvents) {
    auto model = NewModel();
    Fill(*model, 30);
    auto view = NewView(model.get(), QSize(600, 400));
    view->scrollToTop();
    Settle(*view);
    // The list must be able to scroll, or the key press below would leave everything in place and
    // the test would prove nothing. Thirty rows in a view 400 pixels high provide the range.
    ASSERT_GT(view->verticalScrollBar()->maximum(), 40);
    auto textCentre = [&](int row) {
        auto* item = qobject_cast<CChatItemBase*>(view->indexWidget(model->index(row, 0)));
        QTextBrowser* box = item ? item->findChild<QTextBrowser*>(QStringLiteral("contentText")) : nullptr;
        EXPECT_NE(box, nullptr) << row;
        return box ? box->viewport()->mapTo(view->viewport(), box->viewport()->rect().center()) : QPoint();
    };
    const QPoint from = textCentre(1);
    const QPoint to = textCentre(3);
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(view->viewport()->mapToGlobal(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    ASSERT_EQ(view->GetContentSelection().endIndex.row(), 3);
    // The real cursor is put back on row 1 while the last event said row 3. If the scroll step
    // asked for the cursor's position, the selection's end would jump back towards row 1.
    QCursor::setPos(view->viewport()->mapToGlobal(from));
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &down);
    // At least 3, not exactly 3: the key scrolls the content up under an unmoved pointer, so the
    // pointer may now be over a later row.
    EXPECT_GE(view->GetContentSelection().endIndex.row(), 3);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, to);
}

// Rows are model rows of a chosen kind; one can be swapped for another kind in place.
class SwapRowsModel : public QAbstractListModel {
public:
    // Tests fill this directly before the view gets the model, so no insert signals are sent. Once
    // a view is attached, changes must go through Replace for the view to hear of them.
    std::vector<std::shared_ptr<ChatItemData>> rows;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const auto& row = rows.at(static_cast<size_t>(index.row()));
        // A QVariant gives a value back only for the type it was made with, so each row is wrapped
        // as a pointer to its own class. The static casts are valid because Type() has just named
        // the class.
        if (role == kChatRoleKind) return QVariant::fromValue(row->Type());
        if (role == kChatRoleRow && row->Type() == kChatItemOwnText)
            return QVariant::fromValue(std::static_pointer_cast<MessageFromSelfData>(row));
        if (role == kChatRoleRow && row->Type() == kChatItemSystem)
            return QVariant::fromValue(std::static_pointer_cast<SystemMessageData>(row));
        // For a row that is no ChatMessageData the cast gives null, and the variant then holds a
        // null pointer. Readers of this role have to check for it.
        if (role == kChatRoleMessage) return QVariant::fromValue(std::dynamic_pointer_cast<ChatMessageData>(row));
        return QVariant();
    }
    // Sends dataChanged and nothing else: the row count and the indexes stay as they were. The
    // view therefore gets no removal that would close the old editor and has to notice by itself
    // that the row's kind is different.
    void Replace(int i, std::shared_ptr<ChatItemData> row) {
        rows[static_cast<size_t>(i)] = std::move(row);
        emit dataChanged(index(i, 0), index(i, 0));
    }
};

// A flood at the bottom of an open chat: each pass brings in as many rows as it scrolls out, and
// the rows coming in take the editors of the rows going out. New bubbles are made only while the
// viewport fills, not for every row of the flood.
TEST_F(ChatDisplayBoxTest, AFloodReusesTheEditorsOfTheRowsItScrollsOut) {
    auto model = NewModel();
    Fill(*model, 3);
    auto view = NewView(model.get());
    view->scrollToBottom();
    Settle(*view);
    const QDateTime t0 = At(2024, 3, 5, 12, 0);
    int n = 0;
    // One pass adds a batch of arrivals and then lets the view lay out once. The counter n runs on
    // over all passes, so ids stay unique, and a millisecond between messages keeps them in order
    // of arrival.
    auto pass = [&](int count) {
        for (int k = 0; k < count; ++k, ++n) {
            MessageContent content = TextContent{"flood message " + std::to_string(n)};
            model->InsertOrUpdateMessage(alice, &content, "f" + std::to_string(n), t0.addMSecs(n), 0, {}, false);
        }
        Settle(*view);
    };
    // Warm-up: 200 rows in ten passes. While the viewport is still filling, each row needs a new
    // bubble, so counting starts after this.
    for (int i = 0; i < 10; ++i) pass(20);  // the viewport fills
    qsizetype most = 0;
    for (int i = 0; i < 20; ++i) {
        pass(20);
        // findChildren also returns hidden bubbles. Closed editors that no arriving row takes over
        // therefore show up as a surplus over the open ones.
        most = std::max(most, view->viewport()->findChildren<CChatItemBase*>().size());
    }
    // The highest count over 400 further rows may exceed the open editors by four at most.
    // Comparing with the open count, not with a fixed number, keeps the bound true for any row
    // height.
    const size_t open = view->Delegate()->OpenEditorCount();
    EXPECT_LE(most, static_cast<qsizetype>(open + 4)) << "open " << open;
}

// Closed editors are kept for rows coming into view; once the chat is still, only a few stay
// (each kept bubble holds its styled widgets). The rows shown keep their editors, and a scroll
// after the trim still shows every row it brings in.
TEST_F(ChatDisplayBoxTest, KeptEditorsAreFewOnceTheChatIsStill) {
    auto model = NewModel();
    Fill(*model, 2000);
    // Starts tall, so that many rows have open editors. Shrinking to 150 pixels then closes most
    // of them at once and fills the pool beyond its idle limit.
    auto view = NewView(model.get(), QSize(600, 1200));
    view->scrollToBottom();
    Settle(*view);
    CChatMessageListItemDelegate* delegate = view->Delegate();
    // The view shrinks: the rows it no longer shows leave their editors kept.
    view->resize(600, 150);
    Settle(*view);
    // Without more kept editors than the idle limit there would be nothing to trim, and the wait
    // below would succeed at once.
    ASSERT_GT(delegate->PooledEditorCount(), CChatMessageListItemDelegate::kIdleEditorPoolLimit)
        << "the rows no longer shown leave more kept editors than a still chat keeps";
    // Recorded before the trim and compared after it: trimming may take kept editors but none that
    // belong to a row on screen.
    const size_t open = delegate->OpenEditorCount();
    // The trim runs by itself some time after the chat has gone quiet, so the test polls for its
    // result instead of assuming a delay.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return delegate->PooledEditorCount() <= CChatMessageListItemDelegate::kIdleEditorPoolLimit; }, 20000));
    EXPECT_EQ(delegate->OpenEditorCount(), open);
    QCoreApplication::processEvents();
    const auto items = view->viewport()->findChildren<CChatItemBase*>();
    // Counts the widgets themselves as well as the delegate's own numbers. A bubble dropped from
    // the pool but still a child of the viewport would be caught here.
    EXPECT_LE(items.size(), static_cast<qsizetype>(open + CChatMessageListItemDelegate::kIdleEditorPoolLimit));

    QKeyEvent down(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &down);
    Settle(*view);
    // Probes lie one pixel inside the top and bottom edges, so the rows found are ones with a
    // visible part. All rows from the first to the last must then have a visible editor, including
    // any made again after the trim.
    const QModelIndex top = view->indexAt(QPoint(1, 1));
    const QModelIndex bottom = view->indexAt(QPoint(1, view->viewport()->height() - 2));
    ASSERT_TRUE(top.isValid() && bottom.isValid());
    for (int row = top.row(); row <= bottom.row(); ++row) {
        QWidget* editor = view->indexWidget(model->index(row, 0));
        ASSERT_NE(editor, nullptr) << "row " << row;
        EXPECT_TRUE(editor->isVisible()) << "row " << row;
    }
}

TEST_F(ChatDisplayBoxTest, EditorsOnlyForVisibleRows) {
    auto model = NewModel();
    Fill(*model, 10000);
    auto view = NewView(model.get());
    view->scrollToBottom();
    Settle(*view);
    // Counts the rows between the top and bottom edge, both included. If the list ends above the
    // lower edge, indexAt finds no row there and the last row is taken instead.
    auto visibleRows = [&] {
        const QModelIndex top = view->indexAt(QPoint(1, 0));
        QModelIndex bottom = view->indexAt(QPoint(1, view->viewport()->height() - 1));
        if (!bottom.isValid()) bottom = model->index(model->rowCount() - 1, 0);
        return bottom.row() - top.row() + 1;
    };
    size_t most = 0;
    // Presses a page key and checks the limits after each step, so a brief excess in the middle of
    // the scroll is noticed too. A failing ASSERT leaves just this lambda, not the whole test.
    auto page = [&](Qt::Key key, int times) {
        for (int i = 0; i < times; ++i) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(view.get(), &press);
            Settle(*view);
            const size_t open = view->Delegate()->OpenEditorCount();
            most = std::max(most, open);
            // The allowance of two covers a row next to each edge whose editor may still be open.
            // With 10000 rows in the model, an editor for each row would be far above the bound.
            ASSERT_LE(open, static_cast<size_t>(visibleRows() + 2)) << "step " << i;
            // Closed editors are kept hidden for rows scrolling in, a bounded number of them.
            const auto items = view->viewport()->findChildren<CChatItemBase*>();
            // Counts real visibility separately from the total: a closed editor that was left
            // showing would cover a row, even if the pool is within its size.
            const auto shown = std::count_if(items.begin(), items.end(), [](QWidget* w) { return w->isVisible(); });
            ASSERT_LE(shown, static_cast<qsizetype>(visibleRows() + 2));
            ASSERT_LE(items.size(), static_cast<qsizetype>(visibleRows() + 2 +
                                                           CChatMessageListItemDelegate::kDefaultEditorPoolLimit));
        }
    };
    // Goes up from the bottom and then down from the top, since rows enter at opposite edges in
    // the two directions.
    page(Qt::Key_PageUp, 25);
    view->scrollToTop();
    Settle(*view);
    page(Qt::Key_PageDown, 25);
    // The limits above are upper bounds and would also hold if no editor were ever opened; this
    // rules that out.
    EXPECT_GT(most, 0U);

    // A row that changes kind in place gets an editor of its new class.
    SwapRowsModel swap;
    auto own = std::make_shared<MessageFromSelfData>(ItemKey{me, "x1"});
    own->html = "<p>first</p>";
    own->time = At(2024, 3, 5, 9, 0);
    auto other = std::make_shared<MessageFromSelfData>(ItemKey{me, "x2"});
    other->html = "<p>second</p>";
    other->time = At(2024, 3, 5, 9, 1);
    swap.rows = {own, other};
    view->setModel(&swap);
    Settle(*view);
    ASSERT_NE(qobject_cast<CMessageFromSelf*>(view->indexWidget(swap.index(0, 0))), nullptr);
    // The notice has the same key, x1, as the text row it replaces. An editor chosen by key alone
    // would be taken for the right one, so the kind has to be compared as well.
    auto notice = std::make_shared<SystemMessageData>(ItemKey{me, "x1"});
    notice->text = "Room changed";
    swap.Replace(0, notice);
    Settle(*view);
    Settle(*view);
    // The cast succeeds only for the new class, so an old text bubble refilled with the notice's
    // words would fail.
    EXPECT_NE(qobject_cast<SystemMessage*>(view->indexWidget(swap.index(0, 0))), nullptr);
}

TEST_F(ChatDisplayBoxTest, FlashReachesTheConversationAndQuoteJumps) {
    auto model = NewModel();
    Fill(*model, 60);
    pinnedMessage pin;
    pin.msgId = "m4";
    pin.msgSender = "alice";
    model->AddOrUpdatePinnedMessage(pin);
    PinnedChatProxyModel pinned;
    pinned.setSourceChatModel(model.get());
    ASSERT_EQ(pinned.rowCount(), 1);
    // A delegate without a view, given an index of the proxy. The flash has to be carried through
    // to the conversation's row, where the next check reads it.
    CChatMessageListItemDelegate delegate;
    delegate.flashIndex(pinned.index(0, 0), 2000);
    // Read at once, with no turn of the event loop in between, so the flash has had no chance to
    // fade and still stands at its full 1.0.
    EXPECT_DOUBLE_EQ(model->IndexOfMessage("m4").data(kChatRoleFlash).toDouble(), 1.0);

    // A reply at the bottom quoting m2: a click scrolls up to it and then flashes it.
    auto view = NewView(model.get());
    // The flash is timed from the click, not from the scroll's end: it may start while the
    // view still scrolls, and the test must wait for both.
    view->SetSmoothScrollDurationForTesting(150);
    view->Delegate()->SetReplyFlashDelayForTesting(1);
    auto reply = Add(*model, me, "answer", "r1", At(2024, 3, 5, 12, 0));
    // Quotes are kept in ChatTextFields, which the pointer type returned by Add does not offer,
    // hence the cast. It would be null for a row without text.
    auto* replyRow = dynamic_cast<ChatTextFields*>(reply.get());
    ASSERT_NE(replyRow, nullptr);
    ReplyReference ref;
    ref.id = "m2";
    // The quote is put straight into the row's data, and the model sends no signal for it. It
    // therefore goes in before Settle, while the arrival still has to be shown.
    replyRow->replies.push_back(ref);
    Settle(*view);
    view->scrollToBottom();
    Settle(*view);
    const QModelIndex replyIndex = model->IndexOfMessage("r1");
    auto* bubble = qobject_cast<CMessageBubble*>(view->indexWidget(replyIndex));
    ASSERT_NE(bubble, nullptr);
    const QModelIndex quoted = model->IndexOfMessage("m2");
    // The quoted message has to start off screen; if it were visible already, the check after the
    // click could not tell whether the view had scrolled.
    EXPECT_FALSE(view->viewport()->rect().intersects(view->visualRect(quoted)));
    // Emits the bubble's own signal instead of clicking, so this covers the way from the signal to
    // the scroll and flash. RowEditorTest makes the same jump with mouse events.
    emit bubble->replyContentClicked(replyIndex);
    ZUMI_TRY_VERIFY_WITH_TIMEOUT(model->IndexOfMessage("m2").data(kChatRoleFlash).toDouble() > 0, 5000);
    ZUMI_TRY_VERIFY_WITH_TIMEOUT(view->viewport()->rect().intersects(view->visualRect(quoted)), 5000);
    // Unknown quote: nothing moves.
    const int value = view->verticalScrollBar()->value();
    // An id that is not in the model gives no valid index, and the animated scroll must accept
    // that as nothing to do.
    view->ScrollToIndexAnimated(view->IndexForMessageId("not-loaded"));
    EXPECT_EQ(view->verticalScrollBar()->value(), value);
}

TEST_F(ChatDisplayBoxTest, ReactionsPopupFollowsItsMessage) {
    auto model = NewModel();
    Fill(*model, 5, 0, At(2024, 3, 5, 9, 0));
    // A plain index, which is not updated when rows are inserted. It keeps the row number from
    // before the history arrives, and the test later uses it to prove that the message moved.
    const QModelIndex target = model->IndexOfMessage("m2");
    ASSERT_TRUE(target.isValid());
    const UIDBare zed("zed-never-seen", "example.com");
    for (const auto& [who, emojis] : std::vector<std::pair<UIDBare, std::vector<std::string>>>{
             {me, {"\xF0\x9F\x91\x8D", "\xF0\x9F\x98\x82"}}, {alice, {"\xF0\x9F\x91\x8D"}}, {bob, {"\xF0\x9F\x98\x82"}}}) {
        // Own reactions are two emojis, alice and bob add one each. That makes four rows in all
        // and two for each emoji, the numbers the tabs are checked against.
        reactions_t r;
        r.from = who;
        r.msgId = "m2";
        r.emojis = emojis;
        r.time = At(2024, 3, 5, 10, 0);
        model->ApplyReactions(r);
    }
    ReactionsDetailsWidget popup;
    // The order matters: the source gives the model its rows, the tabs are counted from those
    // rows, sorting puts own rows first, and the heights are computed last, from the finished
    // lists.
    popup.model()->setSource(model.get(), target);
    popup.rebuildEmojiList();
    popup.filter()->sort(0);
    popup.updateHeights();
    // Tabs: All 4, then each emoji with its count.
    ASSERT_EQ(popup.emojiList->count(), 3);
    // A tab is a widget with two labels, the second being the count. With any other number of
    // labels the result is an empty string, which matches none of the expected counts.
    auto tabCount = [&](int i) {
        const auto labels = popup.emojiList->itemWidget(popup.emojiList->item(i))->findChildren<QLabel*>();
        return labels.size() == 2 ? labels[1]->text() : QString();
    };
    EXPECT_EQ(tabCount(0), QStringLiteral("4"));
    EXPECT_EQ(tabCount(1), QStringLiteral("2"));
    EXPECT_EQ(tabCount(2), QStringLiteral("2"));
    // Own rows first.
    ASSERT_EQ(popup.filter()->rowCount(), 4);
    // Rows 0 and 1 are the two own reactions and row 2 is the first of someone else. Clicks
    // further down depend on this order.
    EXPECT_TRUE(popup.filter()->index(0, 0).data(ReactionsDetailsModel::kIsSelfRole).toBool());
    EXPECT_TRUE(popup.filter()->index(1, 0).data(ReactionsDetailsModel::kIsSelfRole).toBool());
    EXPECT_FALSE(popup.filter()->index(2, 0).data(ReactionsDetailsModel::kIsSelfRole).toBool());

    // History arrives above; a click on an own row still names m2.
    Fill(*model, 30, 500, At(2024, 3, 1, 9, 0));
    // Confirms that the insert really moved the message. A popup that remembered a row number
    // would now point at another message, and the click below would name the wrong id.
    ASSERT_NE(model->IndexOfMessage("m2").row(), target.row());
    std::vector<std::string> removed;
    QObject::connect(&popup, &ReactionsDetailsWidget::removeReactionRequested,
                     [&](UIDBare uid, QString emoji, std::string msgId) {
                         EXPECT_EQ(uid, me);
                         EXPECT_FALSE(emoji.isEmpty());
                         removed.push_back(msgId);
                     });
    // Row 0 is an own reaction and asks for its removal; row 3 belongs to another user and must
    // ask for nothing. One entry in removed after both clicks proves the two halves together.
    popup.onItemClicked(popup.filter()->index(0, 0));
    popup.onItemClicked(popup.filter()->index(3, 0));  // someone else's: nothing
    ASSERT_EQ(removed.size(), 1U);
    EXPECT_EQ(removed[0], "m2");

    // The row goes: the popup empties and asks nothing more.
    model->RemoveMessagesUpTo(At(2024, 3, 6, 0, 0));
    // The removal covers everything before 6 March, m2 included. The popup is still there but must
    // hold no rows of a message that is gone.
    EXPECT_EQ(popup.model()->rowCount(), 0);
    // With no rows left this index is invalid, so the click handler also has to cope with an index
    // that names nothing.
    popup.onItemClicked(popup.filter()->index(0, 0));
    EXPECT_EQ(removed.size(), 1U);
}

}  // namespace

namespace {

// The fixture conversation through the real view, kept as pictures: top, middle, bottom, a
// selection across bubbles and the reactions popup.
TEST_F(ChatDisplayBoxTest, FixtureConversationPictures) {
    auto model = NewModel();
    const QDateTime t = At(2024, 3, 5, 9, 0);
    // The texts are chosen for what HTML would alter: an ampersand inside a link, angle brackets
    // around a word, an emoji and several spaces in a row. A mistake in escaping shows in the
    // pictures.
    Add(*model, alice, "Good morning! Agenda: https://example.com/agenda?day=1&room=2", "a1", t);
    Add(*model, alice, "Bring the <draft> please \xF0\x9F\x99\x82", "a2", t.addSecs(40));
    Add(*model, me, "Will do.   See you at 10", "m1", t.addSecs(300), kDeliveryDelivered);
    FileContent file{"", FileMessageData{"https://127.0.0.1:9/f1", "report.pdf", "application/pdf", 1572864, "", 0}};
    MessageContent fileContent = file;
    model->InsertOrUpdateMessage(alice, &fileContent, "a3", t.addSecs(360), 0, {}, false);
    ImageContent image{"", "https://127.0.0.1:9/p.png"};
    MessageContent imageContent = image;
    model->InsertOrUpdateMessage(bob, &imageContent, "b0", t.addSecs(420), 0, {}, false);
    Add(*model, bob, "Priority: call me", "b1", t.addDays(1), 0, true);
    Add(*model, alice, "Room changed", "s1", t.addDays(1).addSecs(60), 0, false, true);
    // Ids start at m100 because m1 is already the id of an own message above; a second m1 would
    // address that message instead of adding a row.
    Fill(*model, 30, 100, t.addDays(1).addSecs(120));
    reactions_t r{alice, "m1", {"\xF0\x9F\x91\x8D"}, t.addSecs(400), {}, {}};
    model->ApplyReactions(r);

    QString out;
    // Pictures are written if the variable names a directory. Unset or empty, the test still
    // renders and checks each view but leaves no files behind.
    if (const char* dir = std::getenv("TEST_ARTEFACT_DIR"); dir && *dir) {
        out = QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("conversation"));
        QDir().mkpath(out);
    }
    auto view = NewView(model.get());
    // Renders a widget, checks that something was drawn and saves the picture when a directory was
    // given. The pictures are not compared with stored ones; they are for looking at.
    auto keep = [&](QWidget& w, const char* name) {
        const QImage shot = w.grab().toImage();
        ASSERT_FALSE(shot.isNull());
        // Something besides the background is drawn.
        const QRgb background = shot.pixel(0, 0);
        // Takes the corner pixel as background and looks at every third pixel in both directions
        // until one differs. That is enough to tell a blank widget from a drawn one and keeps the
        // search short.
        bool drawn = false;
        for (int y = 0; y < shot.height() && !drawn; y += 3)
            for (int x = 0; x < shot.width() && !drawn; x += 3) drawn = shot.pixel(x, y) != background;
        EXPECT_TRUE(drawn) << name;
        if (!out.isEmpty()) {
            EXPECT_TRUE(shot.save(QDir(out).filePath(QLatin1String(name) + ".png"))) << name;
        }
    };
    QScrollBar* bar = view->verticalScrollBar();
    bar->setValue(0);
    Settle(*view);
    keep(*view, "top");
    // From character 5 of the first message to character 8 of the third. Row 0 is the day
    // separator, so the selection starts in a bubble of alice and ends in an own one.
    view->onItemContentSelectionChanged({model->index(1, 0), 5, model->index(3, 0), 8});
    Settle(*view);
    keep(*view, "selection");
    bar->setValue(bar->maximum() / 2);
    Settle(*view);
    keep(*view, "middle");
    view->scrollToBottom();
    Settle(*view);
    keep(*view, "bottom");

    ReactionsDetailsWidget popup;
    popup.model()->setSource(model.get(), model->IndexOfMessage("m1"));
    popup.rebuildEmojiList();
    popup.filter()->sort(0);
    popup.updateHeights();
    // The popup is a window without a parent layout, so it takes its size from its content before
    // it is shown and grabbed.
    popup.adjustSize();
    popup.show();
    QCoreApplication::processEvents();
    keep(popup, "popup");
}

}  // namespace

namespace {

// Indexed by round in Build: own files use round % 4 and bob's (round + 2) % 4. Within one round
// the two files thus differ in state, and over ten rounds both sides go through all four states.
constexpr int kFileStates[] = {kFileNotDownloaded, kFileDownloaded, kFileUploading, kFileUploaded};

// A long conversation of every row kind, scrolled through the real view: whatever widget a row
// is shown by, it shows that row and answers for that row.
class RowEditorTest : public ChatDisplayBoxTest {
protected:
    // Writes a small picture to a temporary directory, builds the conversation and only then
    // connects to dataChanged. Changes made while building are not counted, so m_changes starts at
    // zero for the finished list.
    void SetUp() override {
        ChatDisplayBoxTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        m_picture = m_dir.filePath(QStringLiteral("own.png"));
        QImage picture(120, 80, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        ASSERT_TRUE(picture.save(m_picture));
        model = NewModel();
        Build(*model);
        // A row that changed (a download ending, say) is made fresh again.
        QObject::connect(model.get(), &QAbstractItemModel::dataChanged, model.get(),
                         [this](const QModelIndex& first, const QModelIndex& last) {
                             // Forgets the remembered fields of the changed rows, and the counter
                             // tells FreshFields that a change came while it was working. Both go
                             // by row number, which holds because no rows are inserted or removed
                             // once the list is built.
                             for (int r = first.row(); r <= last.row(); ++r) m_fresh.erase(r);
                             ++m_changes;
                         });
    }

    // 150 rows over four days: own and remote text with and without quotes, priority runs,
    // pictures, files in each state, notices (every other one red), pins, reactions, read
    // markers, and the typing row last.
    void Build(ChatMessageListModel& m) {
        const UIDBare carol("carol", "example.com");
        const QDateTime t0 = At(2024, 3, 4, 9, 0);
        const std::string picture = m_picture.toStdString();
        for (int i = 0; i < 150; ++i) {
            // Forty rows a day, 20 seconds apart. Row 85 falls on day 85 / 40 = 2 in place 5, so
            // it is stamped two days and 100 seconds after t0. Rows 0 to 149 cover days 0 to 3,
            // which gives four date separators.
            const QDateTime t = t0.addDays(i / 40).addSecs(20LL * (i % 40));
            const std::string id = "r" + std::to_string(i);
            // The kinds repeat every 15 rows, so 150 rows make rounds 0 to 9. The round picks the
            // variant within a kind: even rounds have own pictures and red notices, odd ones bob's
            // pictures and plain notices.
            const int round = i / 15;
            auto text = [&](const UIDBare& who, const std::string& words, int state, bool priority,
                            const char* quoteType = nullptr, int quoted = 0) {
                StyledTextContent styled{words, {}};
                if (quoteType) {
                    ReplyReference quote;
                    // Clamped at zero because the first rounds have nothing far enough above them:
                    // row 1 would quote row -30 and quotes r0 instead.
                    quote.id = "r" + std::to_string(std::max(quoted, 0));
                    quote.senderName = "sender of " + quote.id;
                    quote.messageType = quoteType;
                    quote.preview = std::string("quoted ") + quoteType + " of " + quote.id;
                    styled.styling.replies.push_back(quote);
                    // Remembers which message each row quotes, so the jump test can name the
                    // target without repeating the arithmetic.
                    quotes[id] = quote.id;
                }
                const MessageContent content = styled;
                PriorityInfo info;
                info.bPriority = priority;
                m.InsertOrUpdateMessage(who, &content, id, t, state, info, false);
            };
            // Every state but downloading: a download from the closed port ends whenever it ends.
            auto file = [&](const UIDBare& who, int state) {
                // The id is part of the file name and the size grows with i, so no two file rows
                // read the same. A card still showing another row's file is then visible as a
                // difference.
                FileContent c{"", FileMessageData{"https://127.0.0.1:9/" + id, "report-" + id + ".pdf", "application/pdf",
                                                  1000LL * (i + 1), "", state == kFileDownloaded ? 0 : state}};
                const MessageContent content = c;
                m.InsertOrUpdateMessage(who, &content, id, t, kDeliveryDelivered, {}, false);
                // A downloaded file is first inserted with state 0 and then moved on through
                // SetFileState, which also records a local path. The path is that of the picture
                // written in SetUp, a file that exists.
                if (state == kFileDownloaded) {
                    ASSERT_TRUE(m.SetFileState(m.IndexOfMessage(id), state, picture));
                }
            };
            switch (i % 15) {
                case 0: text(me, "own delivered " + id, kDeliveryDelivered, false); break;
                // Quotes 31 rows back: row 136 quotes r105, an own text row of two rounds before.
                // The distance keeps the quoted message out of view when the quoting row is on
                // screen.
                case 1: text(alice, "answer " + id, 0, false, "text", i - 31); break;
                // Two priority messages in a row from the same sender. The header belongs to the
                // first of a run, so the second shows that a reused bubble hides it again.
                case 2: text(alice, "urgent first " + id, 0, true); break;
                case 3: text(alice, "urgent second " + id, 0, true); break;
                // Thirteen rows back from place 4 is place 6 of the round before, a picture: row
                // 19 quotes r6. In round 0 the clamp makes it r0, though the quote still says
                // image.
                case 4: text(me, "about the picture " + id, kDeliveryDelivered, false, "image", i - 13); break;
                case 5: text(me, "failed " + id, kDeliveryFailed, false); break;
                case 6: {
                    const MessageContent content = round % 2 ? ImageContent{"", "https://127.0.0.1:9/" + id + ".png"}
                                                             : ImageContent{picture, ""};
                    m.InsertOrUpdateMessage(round % 2 ? bob : me, &content, id, t, kDeliveryDelivered, {}, false);
                    break;
                }
                case 7: file(me, kFileStates[round % 4]); break;
                case 8: file(bob, kFileStates[(round + 2) % 4]); break;
                case 9: {
                    messageStyle_t style;
                    // Red in even rounds, plain in odd ones, so both colours come into view and an
                    // editor passed from one to the other would be noticed.
                    style.styleExtra = round % 2 == 0 ? 1 : 0;
                    m.AddSystemMessage(alice, "notice " + id + (style.styleExtra ? " in red" : ""), t, id, style);
                    break;
                }
                case 10: text(me, "sending " + id, kDeliverySending, false); break;
                // Three rows back is bob's file of the same round: row 11 quotes r8.
                case 11: text(bob, "on the file " + id, 0, false, "file", i - 3); break;
                case 12: text(me, "read by someone " + id, kDeliveryDelivered, false); break;
                case 13:
                    text(carol,
                         "a longer message " + id + " with enough words to wrap over more than one line in the "
                                                    "bubble of a conversation six hundred pixels wide",
                         0, false);
                    break;
                default: text(me, "own plain " + id, 0, false); break;
            }
            // Row 6 gets one emoji from alice. Row 11 also gets two from bob, one of them the
            // same, so its counts are 2 and 1. The count of 2 is what ScrollThrough looks for.
            if (i % 5 == 1) {
                m.ApplyReactions(reactions_t{alice, id, {"\xF0\x9F\x91\x8D"}, t.addSecs(5), {}, {}});
                if (i % 10 == 1) m.ApplyReactions(reactions_t{bob, id, {"\xF0\x9F\x91\x8D", "\xF0\x9F\x98\x82"}, t.addSecs(6), {}, {}});
            }
        }
        for (int r = 0; r < m.rowCount(); ++r) {
            const auto row = m.MessageAt(r);
            // Pins the rows whose number leaves 3 when divided by 7: r3, r10, r17 and so on. The
            // tests for a missing row and a short id come first, because stoi throws when there
            // are no digits to read.
            if (!row || row->msgId.size() < 2 || std::stoi(row->msgId.substr(1)) % 7 != 3) continue;
            pinnedMessage pin;
            pin.msgId = row->msgId;
            pin.msgSender = row->sender.account_name();
            pin.pinnedAt = row->time;
            m.AddOrUpdatePinnedMessage(pin);
        }
        // Each reader's last displayed message: three own rows read by someone.
        for (const auto& [who, row] : std::vector<std::pair<UIDBare, int>>{{alice, 27}, {bob, 87}, {carol, 132}})
            m.ApplyChatMarkers(chatMarker_t{who, me, "r" + std::to_string(row), "displayed", t0.addDays(5), {}});
        // The model's clock is fixed at the day after the last row, so texts that depend on
        // today's date read the same whenever the test runs. The lambda holds its own copy of the
        // time, as it is used after Build has returned.
        const QDateTime now = t0.addDays(4);
        m.SetClockForTesting([now] { return now; });
        m.UpdateRemoteChatState("alice", 2);
    }

    // Through the whole conversation with the page keys and the scroll bar, checking every step.
    void ScrollThrough();

    // The delegate is set up before it gets the model, so the first bubbles are already made with
    // sender names. Scroll animation and flash delay are cut to a millisecond to keep the steps
    // short.
    std::unique_ptr<ChatDisplayBox> MakeView() {
        auto view = std::make_unique<ChatDisplayBox>();
        view->Delegate()->chatKind = 1;
        view->Delegate()->showSenderNames = true;
        view->SetSmoothScrollDurationForTesting(1);
        view->Delegate()->SetReplyFlashDelayForTesting(1);
        view->resize(600, 700);
        view->setModel(model.get());
        view->show();
        Settle(*view);
        return view;
    }

    // Sends the key straight to the view, which needs neither focus nor an active window, and
    // settles so that the caller can check the rows at once.
    static void Key(ChatDisplayBox& view, Qt::Key key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&view, &press);
        Settle(view);
    }

    // The rows on screen, top to bottom, with a height.
    std::vector<QModelIndex> VisibleRows(ChatDisplayBox& view) const {
        // Like a walk down the screen: from the row at the top edge to the one at the bottom edge,
        // or to the last row if the list ends earlier. Rows of height zero are left out, as they
        // show nothing that could be checked. An empty result means no row at the top.
        const QRect area = view.viewport()->contentsRect();
        const QModelIndex top = view.indexAt(area.topLeft());
        QModelIndex bottom = view.indexAt(area.bottomLeft());
        if (!bottom.isValid()) bottom = model->index(model->rowCount() - 1, 0);
        std::vector<QModelIndex> rows;
        if (!top.isValid()) return rows;
        for (int r = top.row(); r <= bottom.row(); ++r) {
            const QModelIndex index = model->index(r, 0);
            if (view.visualRect(index).height() > 0) rows.push_back(index);
        }
        return rows;
    }

    // Looks a part up by its object name. It returns null when the editor's kind has no such part,
    // and Shown accepts null as not shown.
    template <class T>
    static T* Child(QWidget* editor, const char* name) {
        return editor->findChild<T*>(QLatin1String(name));
    }
    // Asks whether the part would be visible within its editor, not on screen. An editor in the
    // holder and one in the view then give the same answer, whatever the windows around them do.
    static bool Shown(QWidget* editor, const QWidget* w) { return w && w->isVisibleTo(editor); }

    // What one editor shows, field by field; "-" for a field its kind lacks or hides.
    struct Field {
        // Used to label failures and as the key into observed, so ScrollThrough has to spell the
        // names exactly as Fields does.
        const char* name;
        std::function<QString(QWidget*)> shown;
        // What the row says the field must read; null: only the fresh editor tells.
        std::function<QString(const QModelIndex&)> truth;
    };
    // The table that turns an editor into comparable text. A field has one function that reads the
    // widget and may have a second that works out the same text from the model's row. The lambdas
    // copy the helpers they need, because they are called after this function has returned.
    std::vector<Field> Fields() const {
        auto bubble = [](QWidget* e) { return qobject_cast<CMessageBubble*>(e); };
        auto message = [](const QModelIndex& i) { return i.data(kChatRoleMessage).value<std::shared_ptr<ChatMessageData>>(); };
        // Gives a bare pointer from a temporary shared one. It stays valid because the model still
        // holds the row; it must not be kept beyond that.
        auto textRow = [message](const QModelIndex& i) -> const ChatTextFields* {
            return dynamic_cast<const ChatTextFields*>(message(i).get());
        };
        auto flag = [](bool b) { return b ? QStringLiteral("yes") : QStringLiteral("no"); };
        // The map is ordered by emoji, so the text does not depend on who reacted first. Two
        // thumbs and one laugh give two entries with ":2" and ":1"; no reactions give "-".
        auto reactionCounts = [](const std::map<QString, int>& counts) {
            QStringList out;
            for (const auto& [emoji, n] : counts) out << emoji + QLatin1Char(':') + QString::number(n);
            return out.isEmpty() ? QStringLiteral("-") : out.join(QLatin1Char(' '));
        };
        const ChatMessageListModel* chat = model.get();
        return {
            {"class", [](QWidget* e) { return QString::fromLatin1(e->metaObject()->className()); },
             [](const QModelIndex& i) {
                 // Own and remote bubbles have a class each for text, picture and file alike. A
                 // bubble may thus pass from a text row to a file row, which is why the fields
                 // below must prove that the old content is hidden.
                 switch (i.data(kChatRoleKind).toInt()) {
                     case kChatItemOwnText: case kChatItemOwnImage: case kChatItemOwnFile: return QStringLiteral("CMessageFromSelf");
                     case kChatItemRemoteText: case kChatItemRemoteImage: case kChatItemRemoteFile: return QStringLiteral("CMessageFromRemote");
                     case kChatItemSystem: return QStringLiteral("SystemMessage");
                     case kChatItemDate: return QStringLiteral("MessageDate");
                     case kChatItemTyping: return QStringLiteral("ChatStateDisplay");
                     default: return QStringLiteral("?");
                 }
             }},
            {"body",
             [=](QWidget* e) {
                 // The parts are asked in a fixed order and the first one shown decides. A text
                 // box left visible over a picture row would read as text and fail against the
                 // row's kind.
                 auto* b = bubble(e);
                 if (!b) return QStringLiteral("-");
                 auto* box = Child<QTextBrowser>(e, "contentText");
                 if (Shown(e, box)) return QStringLiteral("text ") + box->toPlainText();
                 if (Shown(e, b->contentImg)) return QStringLiteral("picture");
                 if (Shown(e, b->contentFile)) return QStringLiteral("file");
                 return QStringLiteral("none");
             },
             [=](const QModelIndex& i) {
                 switch (i.data(kChatRoleKind).toInt()) {
                     case kChatItemOwnText: case kChatItemRemoteText:
                         return QStringLiteral("text ") + ChatHtmlToPlainText(textRow(i)->html);
                     case kChatItemOwnImage: case kChatItemRemoteImage: return QStringLiteral("picture");
                     case kChatItemOwnFile: case kChatItemRemoteFile: return QStringLiteral("file");
                     default: return QStringLiteral("-");
                 }
             }},
            {"name", [=](QWidget* e) { auto* b = bubble(e); return b && Shown(e, b->displayname) ? b->displayname->text() : QStringLiteral("-"); }, nullptr},
            {"time", [=](QWidget* e) { auto* b = bubble(e); return b && Shown(e, b->labTimestamp) ? b->labTimestamp->text() : QStringLiteral("-"); }, nullptr},
            {"quote",
             [=](QWidget* e) {
                 // The kind of quote is told by which small image is visible; with neither, it is
                 // text. A leftover picture from an earlier quote would change the first half of
                 // the result.
                 auto* b = bubble(e);
                 if (!b || !Shown(e, b->replyContent)) return QStringLiteral("-");
                 const QString kind = Shown(e, b->replyImg) ? QStringLiteral("picture") : Shown(e, b->replyFile) ? QStringLiteral("file") : QStringLiteral("text");
                 return kind + QLatin1Char('|') + b->replyText->toPlainText();
             },
             [=](const QModelIndex& i) {
                 const ChatTextFields* text = textRow(i);
                 if (!text || text->replies.empty()) return QStringLiteral("-");
                 const ReplyReference& q = text->replies.front();
                 // Brings both sides to one wording: the row says "image" where the widget's
                 // reading says "picture". Text and file are spelled the same on both sides.
                 const QString kind = q.messageType == "image" ? QStringLiteral("picture") : QString::fromStdString(q.messageType);
                 return kind + QLatin1Char('|') + QString::fromStdString(q.preview);
             }},
            {"quote sender", [=](QWidget* e) { auto* b = bubble(e); return b && Shown(e, b->replyContent) ? b->replySender->text() : QStringLiteral("-"); }, nullptr},
            {"priority header", [=](QWidget* e) { auto* b = bubble(e); return b ? flag(Shown(e, b->labPriority)) : QStringLiteral("-"); },
             [=](const QModelIndex& i) {
                 const auto m = message(i);
                 // Notices are messages too but have no bubble, so they must give "-" here as the
                 // widget's side does, instead of "no".
                 if (!m || i.data(kChatRoleKind).toInt() == kChatItemSystem) return QStringLiteral("-");
                 // Priority alone is not enough: in each round the row in place 2 starts the run
                 // and shows the header, the one in place 3 is also priority and shows none.
                 return flag(m->bPriority && m->messageStyle.firstInGroup);
             }},
            {"pin", [=](QWidget* e) { auto* b = bubble(e); return b ? flag(Shown(e, b->pinMarker) && Shown(e, b->pinnedSpacer)) : QStringLiteral("-"); },
             [=](const QModelIndex& i) {
                 const auto m = message(i);
                 if (!m || i.data(kChatRoleKind).toInt() == kChatItemSystem) return QStringLiteral("-");
                 return flag(chat->IsPinned(m->msgId));
             }},
            {"reactions",
             [=](QWidget* e) {
                 // Reads the counts from the pill, if it is shown. A pill that is hidden but still
                 // holds another row's emojis counts as empty, because the user does not see it.
                 auto* b = bubble(e);
                 if (!b) return QStringLiteral("-");
                 std::map<QString, int> counts;
                 if (Shown(e, b->reactionsBubble))
                     for (const QString& emoji : b->reactionsBubble->Emojis()) counts[emoji] = b->reactionsBubble->Count(emoji);
                 return reactionCounts(counts);
             },
             [=](const QModelIndex& i) {
                 if (!IsMessageItemType(i.data(kChatRoleKind).toInt()) || i.data(kChatRoleKind).toInt() == kChatItemSystem)
                     return QStringLiteral("-");
                 // The model keeps the reactions by user and the pill shows them by emoji, so they
                 // are counted over. Row 1 has one emoji from alice and two from bob, which makes
                 // counts of 2 and 1.
                 std::map<UIDBare, std::vector<std::string>> byUser;
                 chat->GetReactions(i, byUser);
                 std::map<QString, int> counts;
                 for (const auto& [user, emojis] : byUser)
                     for (const auto& emoji : emojis) ++counts[QString::fromStdString(emoji)];
                 return reactionCounts(counts);
             }},
            {"read line",
             [=](QWidget* e) {
                 // Joins the marker's text with the icons beside it, so a text that changed while
                 // the old icon stayed gives a different string, such as "Seen +delivered".
                 auto* b = bubble(e);
                 if (!b || !Shown(e, b->labMessageMarker)) return QStringLiteral("-");
                 return b->labMessageMarker->text() + (Shown(e, b->labSeen) ? QStringLiteral(" +seen") : QString()) +
                        (Shown(e, b->labDelivered) ? QStringLiteral(" +delivered") : QString());
             },
             nullptr},
            {"resend", [=](QWidget* e) { auto* b = bubble(e); return b ? flag(Shown(e, b->btnResend)) : QStringLiteral("-"); },
             [=](const QModelIndex& i) {
                 const int kind = i.data(kChatRoleKind).toInt();
                 const auto m = message(i);
                 if (!m || kind == kChatItemSystem) return QStringLiteral("-");
                 // Failure alone does not offer a resend; the row must be an own one as well. For
                 // remote rows the expected answer is "no" whatever their state.
                 const bool own = kind == kChatItemOwnText || kind == kChatItemOwnImage || kind == kChatItemOwnFile;
                 return flag(own && m->deliveryState == kDeliveryFailed);
             }},
            {"file",
             [=](QWidget* e) {
                 auto* b = bubble(e);
                 if (!b || !Shown(e, b->contentFile)) return QStringLiteral("-");
                 const CFileWidget* f = b->contentFile;
                 // Puts name, size and the visibility of both buttons and the progress bar into
                 // one string, so that a card with the right name but the buttons of another state
                 // is caught.
                 return f->labFilename->toolTip() + QLatin1Char('|') + f->labFilename->text() + QLatin1Char('|') +
                        f->labFileSize->text() + QLatin1Char('|') + flag(Shown(e, f->btnOpen)) + flag(Shown(e, f->btnDownload)) +
                        flag(Shown(e, f->progressBar));
             },
             nullptr},
            {"file name",
             [=](QWidget* e) { auto* b = bubble(e); return b && Shown(e, b->contentFile) ? b->contentFile->labFilename->toolTip() : QStringLiteral("-"); },
             [=](const QModelIndex& i) {
                 // The expected name goes through PlainToolTip like the tool tip it is compared
                 // with, so any escaping done there is the same on both sides.
                 const auto* f = dynamic_cast<const FileMessageData*>(message(i).get());
                 return f ? zumiqt::PlainToolTip(QString::fromStdString(f->fileName)) : QStringLiteral("-");
             }},
            {"picture",
             [=](QWidget* e) {
                 auto* b = bubble(e);
                 if (!b || !Shown(e, b->contentImg)) return QStringLiteral("-");
                 const QSize s = b->GetImageSize();
                 return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
             },
             nullptr},
            {"notice",
             [](QWidget* e) { auto* n = qobject_cast<SystemMessage*>(e); return n ? n->message->toPlainText() : QStringLiteral("-"); },
             [](const QModelIndex& i) {
                 const auto row = i.data(kChatRoleRow).value<std::shared_ptr<SystemMessageData>>();
                 return i.data(kChatRoleKind).toInt() == kChatItemSystem && row ? QString::fromStdString(row->text) : QStringLiteral("-");
             }},
            {"notice colour", [check = m_checkNoticeColour](QWidget* e) {
                 // The flag is copied when Fields runs, not when the colour is read. A test that
                 // wants colours has to set it before the first check; otherwise both functions
                 // answer "-" and agree.
                 auto* n = qobject_cast<SystemMessage*>(e);
                 return n && check ? NoticeColour(*n) : QStringLiteral("-");
             },
             [check = m_checkNoticeColour](const QModelIndex& i) {
                 const auto row = i.data(kChatRoleRow).value<std::shared_ptr<SystemMessageData>>();
                 if (i.data(kChatRoleKind).toInt() != kChatItemSystem || !row || !check) return QStringLiteral("-");
                 return row->messageStyle.styleExtra == 1 ? QStringLiteral("red") : QStringLiteral("plain");
             }},
            {"date", [](QWidget* e) { auto* d = qobject_cast<MessageDate*>(e); return d ? d->label->text() : QStringLiteral("-"); }, nullptr},
            {"typing", [](QWidget* e) { auto* t = qobject_cast<ChatStateDisplay*>(e); return t ? t->labChatState->text() : QStringLiteral("-"); }, nullptr},
        };
    }

    // Whether the notice's words are drawn red: the colour of its text as painted.
    static QString NoticeColour(SystemMessage& notice) {
        // Judges by the pixels painted, so a colour that is set but has no effect does not pass.
        // The image is converted to 32 bits a pixel, because the lines are read as QRgb values.
        // One pixel with red above 150 and green and blue below 90 is enough.
        const QImage shot = notice.message->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < shot.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
            for (int x = 0; x < shot.width(); ++x)
                if (qRed(line[x]) > 150 && qGreen(line[x]) < 90 && qBlue(line[x]) < 90) return QStringLiteral("red");
        }
        return QStringLiteral("plain");
    }

    // The fields of a new editor the delegate makes for the row, where the view would place it.
    std::vector<QString> FreshFields(ChatDisplayBox& view, const QModelIndex& index) {
        // Results are kept by row, as the same row is checked at many scroll positions and making
        // an editor is slow. The dataChanged handler drops an entry once its row changes.
        auto found = m_fresh.find(index.row());
        if (found != m_fresh.end()) return found->second;
        if (!m_holder) {
            // A window of its own for the fresh editors. They stay out of the view's viewport and
            // cannot be mistaken for its editors, yet are shown, so that visibility and layout
            // work as usual.
            m_holder = std::make_unique<QWidget>();
            m_holder->resize(view.viewport()->size());
            m_holder->show();
        }
        std::vector<QString> fields;
        // A row that changes while its editor is made is made again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Noted before the editor is made and compared after its fields are read. A difference
            // means that some row changed in between, and the fields may mix old and new; after
            // three attempts the last reading is taken.
            const int changes = m_changes;
            QStyleOptionViewItem option;
            option.initFrom(&view);
            // The rectangle is the one the row has in the view, so the fresh editor gets the same
            // width and wraps its text at the same places.
            option.rect = view.visualRect(index);
            option.widget = &view;
            std::unique_ptr<QWidget> editor(view.Delegate()->createEditor(m_holder.get(), option, index));
            // Returns an empty list and remembers nothing. The caller's size check then fails for
            // this row instead of comparing fields that do not exist.
            if (!editor) return fields;
            editor->show();
            view.Delegate()->updateEditorGeometry(editor.get(), option, index);
            // The reactions pill and the pin marker are placed once the event loop turns.
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
            // An own picture is read off the GUI thread: its size comes once the read is back.
            if (auto* bubble = qobject_cast<CMessageBubble*>(editor.get()); bubble && bubble->contentImagePart)
                (void)QTest::qWaitFor([&] { return !bubble->contentImagePart->FileReadPending(); }, 10000);
            // Cleared on each attempt, or a second round would append to the first and the number
            // of fields would no longer match.
            fields.clear();
            for (const Field& f : Fields()) fields.push_back(f.shown(editor.get()));
            if (changes == m_changes) break;
        }
        m_fresh[index.row()] = fields;
        return fields;
    }

    // Every visible row's editor shows its row: against a fresh editor and against the row.
    void CheckVisibleRows(ChatDisplayBox& view, const std::string& step) {
        // Later steps would repeat the same failure for many rows, and each needs fresh editors to
        // be made, so the walk stops checking after the first.
        if (HasFailure()) return;  // one broken step tells enough
        SCOPED_TRACE(step);
        const std::vector<Field> fields = Fields();
        const std::vector<QModelIndex> rows = VisibleRows(view);
        ASSERT_FALSE(rows.empty());
        for (const QModelIndex& index : rows) {
            SCOPED_TRACE("row " + std::to_string(index.row()));
            QWidget* editor = view.indexWidget(index);
            ASSERT_NE(editor, nullptr);
            EXPECT_TRUE(editor->isVisible());
            // An editor can show the right content in the wrong place. Its top and height are
            // therefore compared with the rectangle the view computes for the row.
            EXPECT_EQ(editor->geometry().top(), view.visualRect(index).top());
            EXPECT_EQ(editor->geometry().height(), view.visualRect(index).height());
            // Making the fresh editor runs the event loop, so this comes before the fields of the
            // view's own editor are read. Both are then read in the same state of the row.
            const std::vector<QString> fresh = FreshFields(view, index);
            ASSERT_EQ(fresh.size(), fields.size());
            // Its own picture is read off the GUI thread too (late on a busy machine).
            if (auto* bubble = qobject_cast<CMessageBubble*>(editor); bubble && bubble->contentImagePart)
                (void)QTest::qWaitFor([&] { return !bubble->contentImagePart->FileReadPending(); }, 10000);
            for (size_t f = 0; f < fields.size(); ++f) {
                // Two comparisons for each field: the fresh editor shows what reuse left behind
                // from another row, while the row's own data shows mistakes that a fresh and a
                // reused editor would share.
                const QString shown = fields[f].shown(editor);
                EXPECT_EQ(shown.toStdString(), fresh[f].toStdString()) << fields[f].name << " (fresh editor)";
                if (fields[f].truth) {
                    EXPECT_EQ(shown.toStdString(), fields[f].truth(index).toStdString()) << fields[f].name;
                }
                // Collected over all steps, so that ScrollThrough can prove at the end that each
                // variant really came on screen.
                observed[fields[f].name].insert(shown);
            }
        }
    }

    QTemporaryDir m_dir;
    QString m_picture;
    std::unique_ptr<ChatMessageListModel> model;
    std::map<std::string, std::string> quotes;  // quoting row id -> quoted id
    // Field texts of fresh editors by row number. Valid for one setting of m_checkNoticeColour,
    // since the colour field is stored along with the others.
    std::map<int, std::vector<QString>> m_fresh;
    // Counts changes and is not reset; FreshFields compares two readings of it.
    int m_changes = 0;
    // Whether the notices' painted colour is compared too.
    bool m_checkNoticeColour = false;
    std::unique_ptr<QWidget> m_holder;
    // Every value each field showed on screen.
    std::map<std::string, std::set<QString>> observed;
};

void RowEditorTest::ScrollThrough() {
    auto view = MakeView();
    QScrollBar* bar = view->verticalScrollBar();
    // The conversation must be much longer than the screen, over ten viewport heights, or rows
    // would seldom leave the view and their editors would not be passed on.
    ASSERT_GT(bar->maximum(), 10 * view->viewport()->height());
    view->scrollToBottom();
    Settle(*view);
    CheckVisibleRows(*view, "bottom");
    // Up to the top, then down and up again in the upper half, then jumps with the scroll bar.
    auto page = [&](Qt::Key key, int times, const char* name) {
        for (int i = 0; i < times; ++i) {
            // Sixty is an upper limit: going up ends as soon as the bar is at 0, and the check
            // after the call confirms that the top was reached and not just the limit.
            if (key == Qt::Key_PageUp && bar->value() == 0) return;
            Key(*view, key);
            CheckVisibleRows(*view, std::string(name) + " " + std::to_string(i));
        }
    };
    page(Qt::Key_PageUp, 60, "page up");
    EXPECT_EQ(bar->value(), 0);
    page(Qt::Key_PageDown, 6, "page down");
    page(Qt::Key_PageUp, 3, "page up again");
    page(Qt::Key_PageDown, 2, "page down again");
    // Mostly far jumps, after which no row stays in view and all editors change hands at once. The
    // last step, from 0.7 to 0.71, is small, so some rows may keep their editors while others are
    // replaced.
    for (const double at : {1.0, 0.5, 0.05, 0.95, 0.3, 0.7, 0.71}) {
        bar->setValue(static_cast<int>(bar->maximum() * at));
        Settle(*view);
        CheckVisibleRows(*view, "scroll bar at " + std::to_string(at));
    }
    // Every variant of the conversation came on screen.
    auto showed = [&](const char* field, std::function<bool(const QString&)> test) {
        // An unknown field name gives an empty set and so false, which means that a misspelt name
        // fails instead of passing unnoticed.
        const auto& values = observed[field];
        return std::any_of(values.begin(), values.end(), test);
    };
    for (const char* line : {"Seen +seen", "Delivered +delivered", "!Not Delivered", "Sending..."})
        EXPECT_TRUE(observed["read line"].count(QString::fromLatin1(line))) << line;
    // Both answers must have been seen. If a header, pin or resend button showed on all rows or on
    // none, reuse could not have gone wrong in a way the comparisons would notice.
    for (const char* field : {"priority header", "pin", "resend"}) {
        EXPECT_TRUE(observed[field].count(QStringLiteral("yes"))) << field;
        EXPECT_TRUE(observed[field].count(QStringLiteral("no"))) << field;
    }
    if (m_checkNoticeColour) {
        EXPECT_TRUE(observed["notice colour"].count(QStringLiteral("red")));
        EXPECT_TRUE(observed["notice colour"].count(QStringLiteral("plain")));
    }
    for (const char* kind : {"text|", "picture|", "file|"})
        EXPECT_TRUE(showed("quote", [&](const QString& v) { return v.startsWith(QLatin1String(kind)); })) << kind;
    EXPECT_TRUE(showed("reactions", [](const QString& v) { return v.contains(QLatin1String(":2")); }));
    EXPECT_TRUE(showed("body", [](const QString& v) { return v == QLatin1String("picture"); }));
    EXPECT_GE(observed["file"].size(), 5u);
    // Four days of rows give four separators, so all four date texts must have been on screen.
    EXPECT_GE(observed["date"].size(), 4u);
    EXPECT_TRUE(showed("typing", [](const QString& v) { return v.endsWith(QLatin1String("typing...")); }));
}

// Leaves the colour check off, so the colour field reads "-" on both sides and no notice is
// rendered for it. The next test does the same walk with colours.
TEST_F(RowEditorTest, ScrolledRowsShowTheirOwnDetails) { ScrollThrough(); }

// A kept red notice is never handed to a plain notice's row, nor a plain one to a red row.
TEST_F(RowEditorTest, ScrolledNoticesShowTheirOwnColour) {
    // Set before the walk starts, because the field table copies the flag and the fresh fields are
    // remembered from the first check on.
    m_checkNoticeColour = true;
    ScrollThrough();
}

// Back from far away, a bubble's buttons, pill and quote speak for the row it shows now.
TEST_F(RowEditorTest, SignalsNameTheRowShownAfterScrolling) {
    auto view = MakeView();
    QScrollBar* bar = view->verticalScrollBar();
    QSignalSpy more(view->Delegate(), &CChatMessageListItemDelegate::moreOptionsForMsg);
    QSignalSpy details(view->Delegate(), &CChatMessageListItemDelegate::reactionsDetailsRequested);
    // Both signals carry the row's index as their first argument; the row number is all that is
    // needed to tell whose bubble spoke.
    auto rowOf = [](const QList<QVariant>& args) { return args.at(0).value<QModelIndex>().row(); };
    int clickedMore = 0;
    int clickedPills = 0;
    for (const double at : {1.0, 0.5, 0.1}) {
        SCOPED_TRACE("scroll bar at " + std::to_string(at));
        // Going to the top and then to the bottom before each position makes the bubbles pass
        // through many rows, so the ones clicked have shown other messages before.
        view->scrollToTop();
        Settle(*view);
        view->scrollToBottom();
        Settle(*view);
        bar->setValue(static_cast<int>(bar->maximum() * at));
        Settle(*view);
        for (const QModelIndex& index : VisibleRows(*view)) {
            auto* bubble = qobject_cast<CMessageBubble*>(view->indexWidget(index));
            if (!bubble) continue;
            SCOPED_TRACE("row " + std::to_string(index.row()));
            // The hover buttons come with the pointer; own rows not delivered offer none.
            QEvent enter(QEvent::Enter);
            // The buttons appear on hover. The enter event is sent to the container directly, so
            // the test does not depend on where the real pointer is.
            QCoreApplication::sendEvent(bubble->msgContainer, &enter);
            const auto row = index.data(kChatRoleMessage).value<std::shared_ptr<ChatMessageData>>();
            ASSERT_NE(row, nullptr);
            const bool own = qobject_cast<CMessageFromSelf*>(bubble) != nullptr;
            if (!own || row->deliveryState == kDeliveryDelivered) {
                ASSERT_TRUE(bubble->btnMore && bubble->btnMore->isVisible());
                QTest::mouseClick(bubble->btnMore, Qt::LeftButton);
                // Exactly one signal per click: a bubble connected again on each reuse would send
                // several. takeFirst empties the spy, so the next row starts from zero.
                ASSERT_EQ(more.count(), 1);
                EXPECT_EQ(rowOf(more.takeFirst()), index.row());
                ++clickedMore;
            }
            QEvent leave(QEvent::Leave);
            // Ends the hover before the pill is clicked, so the buttons are not left open over
            // this bubble or when the next one is entered.
            QCoreApplication::sendEvent(bubble->msgContainer, &leave);
            if (!bubble->reactionsBubble->isHidden()) {
                QTest::mouseClick(bubble->reactionsBubble, Qt::LeftButton, {}, bubble->reactionsBubble->rect().center());
                ASSERT_EQ(details.count(), 1);
                EXPECT_EQ(rowOf(details.takeFirst()), index.row());
                ++clickedPills;
            }
        }
    }
    // The checks in the loop are skipped for rows without buttons or pills, so these counts prove
    // that enough clicks took place.
    EXPECT_GT(clickedMore, 5);
    EXPECT_GT(clickedPills, 0);
    EXPECT_EQ(more.count(), 0);
    EXPECT_EQ(details.count(), 0);

    // A click on a quote jumps to that row's quoted message and flashes it alone.
    auto flashed = [&] {
        // Lists the messages with a flash still running, over the whole model and not just the
        // rows in view, since a wrong row could flash off screen.
        std::vector<std::string> ids;
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->index(r, 0).data(kChatRoleFlash).toDouble() > 0)
                if (const auto m = model->MessageAt(r)) ids.push_back(m->msgId);
        return ids;
    };
    // Rows that began to flash, as the model tells it: a busy machine may let a 2 s flash fade
    // before the test looks again, so the record does not depend on when the test looks.
    std::set<std::string> began;
    QObject::connect(model.get(), &QAbstractItemModel::dataChanged, view.get(),
                     [&](const QModelIndex& a, const QModelIndex& b, const QList<int>& roles) {
                         // Other changes of a row are ignored: a file state changing during a
                         // flash would otherwise be taken for a new flash.
                         if (!roles.contains(kChatRoleFlash)) return;
                         for (int r = a.row(); r <= b.row(); ++r)
                             if (model->index(r, 0).data(kChatRoleFlash).toDouble() > 0)
                                 if (const auto m = model->MessageAt(r)) began.insert(m->msgId);
                     });
    int jumps = 0;
    for (const char* id : {"r136", "r76"}) {
        SCOPED_TRACE(id);
        view->scrollToTop();
        Settle(*view);
        view->scrollToBottom();
        Settle(*view);
        const QModelIndex index = model->IndexOfMessage(id);
        // The quoting row is placed at the lower edge. Its quoted message lies 31 rows further up,
        // beyond what the view can show, as the check below confirms.
        view->scrollTo(index, QAbstractItemView::PositionAtBottom);
        Settle(*view);
        auto* quoting = qobject_cast<CMessageBubble*>(view->indexWidget(index));
        ASSERT_NE(quoting, nullptr);
        ASSERT_TRUE(quoting->replyContent && quoting->replyContent->isVisible());
        // From the list made in Build: r136 quotes r105 and r76 quotes r45.
        const std::string target = quotes[id];
        ASSERT_FALSE(view->viewport()->rect().intersects(view->visualRect(model->IndexOfMessage(target))));
        // Flashes of an earlier jump have faded.
        ZUMI_TRY_VERIFY_WITH_TIMEOUT(flashed().empty(), 10000);
        // The centre of the quote in viewport coordinates, because the events go to the viewport,
        // as in the drag tests.
        const QPoint at1 = quoting->replyContent->mapTo(view->viewport(), quoting->replyContent->rect().center());
        began.clear();
        // Press and release at the same point make a click. A move in between would make it a
        // selection.
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at1);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at1);
        ZUMI_TRY_VERIFY_WITH_TIMEOUT(!began.empty(), 5000);
        // Whatever else a click set off runs within a few turns of the loop.
        for (int i = 0; i < 5; ++i) QTest::qWait(10);
        // The set must hold the target and nothing else, so a click that also sets off the jump of
        // a row shown earlier by the same bubble fails.
        EXPECT_EQ(began, std::set<std::string>{target});
        ZUMI_TRY_VERIFY_WITH_TIMEOUT(view->viewport()->rect().intersects(view->visualRect(model->IndexOfMessage(target))), 5000);
        ++jumps;
    }
    // Confirms that both rows got through the whole loop body.
    EXPECT_EQ(jumps, 2);
}

// A selection across rows, scrolled away and back: rows inside show their part, rows outside none.
TEST_F(RowEditorTest, SelectionSurvivesScrollingAway) {
    auto view = MakeView();
    // From the middle of one text row to the middle of another a few rows below.
    const QModelIndex from = model->IndexOfMessage("r45");
    const QModelIndex to = model->IndexOfMessage("r55");
    ASSERT_TRUE(from.isValid() && to.isValid());
    // Sets the selection once. The view has to give each bubble its part whenever a row comes into
    // view, as no further selection signal follows.
    view->onItemContentSelectionChanged({from, 4, to, 5});
    // What a row should show as selected. For the first row, "own delivered r45" from position 4
    // on is "delivered r45"; for the last, the first five characters of "sending r55" are "sendi".
    // Rows between are selected in full, rows outside not at all.
    auto expected = [&](const QModelIndex& index, const QString& text) {
        if (index.row() < from.row() || index.row() > to.row()) return QString();
        if (index == from) return text.mid(4);
        if (index == to) return text.left(5);
        return text;
    };
    int inside = 0;
    int outside = 0;
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        for (const QModelIndex& index : VisibleRows(*view)) {
            auto* bubble = qobject_cast<CMessageBubble*>(view->indexWidget(index));
            // Bubbles without a text body have no characters to compare and are left out, as are
            // separators and notices.
            if (!bubble || bubble->ContentKind() != 1) continue;
            SCOPED_TRACE("row " + std::to_string(index.row()));
            QTextBrowser* box = bubble->findChild<QTextBrowser*>(QStringLiteral("contentText"));
            ASSERT_NE(box, nullptr);
            const QString want = expected(index, box->toPlainText());
            EXPECT_EQ(box->textCursor().selectedText().toStdString(), want.toStdString());
            if (want.isEmpty()) {
                ++outside;
                // Outside the selection, the other text boxes of the bubble, such as the quote,
                // must be clear too. A selection left there from an earlier row would be visible
                // to the user.
                for (QTextEdit* other : bubble->findChildren<QTextEdit*>()) EXPECT_FALSE(other->textCursor().hasSelection());
            } else {
                ++inside;
            }
        }
    };
    auto showAround = [&](int row) {
        view->scrollTo(model->index(row, 0), QAbstractItemView::PositionAtTop);
        Settle(*view);
    };
    // Starting four rows above the selection puts unselected and selected rows on screen together,
    // so the border between them is checked as well.
    showAround(from.row() - 4);
    check("first shown");
    view->scrollToBottom();
    Settle(*view);
    check("at the bottom");
    view->scrollToTop();
    Settle(*view);
    check("at the top");
    showAround(from.row() - 4);
    check("back");
    showAround(to.row() - 2);
    check("the end of it");
    // Moves away once more before returning to the middle, so the rows inside the selection come
    // back through reused bubbles.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 4);
    Settle(*view);
    showAround(from.row() + 2);
    check("inside it");
    // Sums over all the steps. They make sure that enough rows of both sorts were compared and not
    // skipped.
    EXPECT_GT(inside, 6);
    EXPECT_GT(outside, 10);
}

// Work per change does not grow with the chat: with the delegate's cache off every size the
// view asks for is computed, so the count is what the view's layout asks of the delegate.
TEST_F(ChatDisplayBoxTest, AChangeAsksSizesOfAFewRowsWhateverTheChatsLength) {
    // One kind of change to the chat. The number passed in differs for each call, so that ids and
    // times made from it do not repeat.
    struct Change {
        const char* name;
        std::function<void(ChatMessageListModel&, int)> apply;
    };
    const std::vector<Change> changes = {
        {"one arrival",
         [this](ChatMessageListModel& m, int n) {
             Add(m, alice, "one more " + std::to_string(n), "n" + std::to_string(n), At(2024, 4, 1, 9, 0).addSecs(n));
         }},
        {"contact starts typing", [](ChatMessageListModel& m, int) { m.UpdateRemoteChatState("alice@example.com", 2); }},
        {"contact stops typing", [](ChatMessageListModel& m, int) { m.UpdateRemoteChatState("alice@example.com", 1); }},
        {"a burst in one pass",
         [this](ChatMessageListModel& m, int n) {
             // Fifty rows without a turn of the event loop between them. The seconds run from n *
             // 100 to n * 100 + 49, so two bursts would not overlap.
             for (int i = 0; i < 50; ++i)
                 Add(m, alice, "burst " + std::to_string(i), "b" + std::to_string(n) + "_" + std::to_string(i),
                     At(2024, 4, 2, 9, 0).addSecs(n * 100 + i));
         }},
    };
    // The same limit is applied to 200 and to 3000 rows. If a change measured all rows again, the
    // longer chat would go far beyond it.
    for (const int rows : {200, 3000}) {
        auto model = NewModel();
        Fill(*model, rows);
        auto view = NewView(model.get());
        // With the cache on, repeated questions for the same row would not be counted, and a
        // layout that asks for all sizes could look cheap.
        view->Delegate()->SetSizeCacheEnabled(false);
        view->scrollToBottom();
        Settle(*view);
        int n = 0;
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(rows) + " rows");
            // The counter keeps rising, so the work of one change is the difference. The view was
            // settled before, which leaves no earlier work to be counted here.
            const size_t before = view->Delegate()->ComputedSizeCount();
            c.apply(*model, n++);
            Settle(*view);
            // The new or changed rows, and those of the viewport and one more above and below.
            EXPECT_LT(view->Delegate()->ComputedSizeCount() - before, 150u);
            QScrollBar* bar = view->verticalScrollBar();
            // Being cheap must not cost the position: after each change, the view that stood at
            // the bottom is still there, and the last message is fully visible, typing row or not.
            EXPECT_EQ(bar->value(), bar->maximum());
            const auto last = model->LastMessage();
            ASSERT_NE(last, nullptr);
            const QRect shown = view->visualRect(model->IndexOfMessage(last->msgId));
            EXPECT_TRUE(view->viewport()->rect().contains(shown)) << shown.top() << " " << shown.bottom();
        }
    }
}

// A flood handed over one message per pass of the event loop ends with the view on the last
// message, its scroll range the sum of the row heights, each row measured once.
TEST_F(ChatDisplayBoxTest, AFloodEndsOnTheLastMessage) {
    auto model = NewModel();
    Fill(*model, 500);
    auto view = NewView(model.get());
    view->scrollToBottom();
    Settle(*view);
    const size_t before = view->Delegate()->ComputedSizeCount();
    for (int i = 0; i < 300; ++i) {
        Add(*model, alice, "flood " + std::to_string(i), "f" + std::to_string(i), At(2024, 4, 3, 9, 0).addSecs(i));
        // One turn of the loop per message lets the view react to each arrival separately, unlike
        // the burst in the test above.
        QCoreApplication::processEvents();
    }
    // The limit below allows two measurements for each of the 300 arrivals and 60 more, 660 in
    // all. Measuring the 500 older rows again even once would go beyond what is left.
    Settle(*view);
    // Each arrival and the row before it, whose run it ends.
    EXPECT_LE(view->Delegate()->ComputedSizeCount() - before, 2 * 300u + 60u);
    QScrollBar* bar = view->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    // The scroll range is the total height less one viewport. If it drifted from the sum of the
    // rows, the end of the chat would be cut off or followed by empty space.
    EXPECT_EQ(int64_t(bar->maximum()) + view->viewport()->height(), view->RowHeights().Total());
    const QModelIndex last = model->IndexOfMessage("f299");
    EXPECT_TRUE(view->viewport()->rect().contains(view->visualRect(last)));
    // Goes the other way, from a point back to the row, so the heights used for drawing and for
    // finding a row under the pointer agree at the end of the list.
    EXPECT_EQ(view->indexAt(QPoint(1, view->visualRect(last).center().y())), last);
}

// The height index against a plain list: tops, totals and the row at a height after inserts,
// removals and measurements anywhere.
TEST(ChatRowHeightsTest, MatchesAPlainList) {
    // One operation on the index. For 's', count is the new height of row at; for 'r', at is not
    // used.
    struct Step {
        char op;  // 'r' reset, 'i' insert, 'd' remove, 's' set
        int at;
        int count;  // rows, or the height set
    };
    // The first case goes from 10 rows of 25, total 250, to 325 and then 300 by the two sets, 375
    // and 425 by the inserts, 225 by removing five rows and 201 by the last set. The others grow
    // from 1 to 18 rows and from 31 to 71, passing several powers of two on the way.
    const std::vector<std::vector<Step>> cases = {
        {{'r', 0, 10}, {'s', 3, 100}, {'s', 0, 0}, {'i', 10, 3}, {'i', 0, 2}, {'d', 4, 5}, {'s', 7, 1}},
        {{'r', 0, 1}, {'i', 0, 17}, {'i', 9, 1}, {'s', 9, 500}, {'d', 0, 18}, {'i', 0, 4}},
        {{'r', 0, 33}, {'s', 32, 7}, {'i', 32, 1}, {'d', 31, 3}, {'s', 0, 90}, {'i', 30, 40}},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE("case " + std::to_string(k));
        ChatRowHeights heights;
        std::vector<int> plain;
        // The height given to rows that have not been measured. Both the index and the plain list
        // use it, so they start out equal.
        const int guess = 25;
        for (const Step& step : cases[k]) {
            switch (step.op) {
                case 'r': heights.Reset(step.count, guess); plain.assign(size_t(step.count), guess); break;
                case 'i':
                    heights.Insert(step.at, step.count, guess);
                    plain.insert(plain.begin() + step.at, size_t(step.count), guess);
                    break;
                case 'd':
                    heights.Remove(step.at, step.count);
                    plain.erase(plain.begin() + step.at, plain.begin() + step.at + step.count);
                    break;
                case 's': heights.Set(step.at, step.count); plain[size_t(step.at)] = step.count; break;
            }
            ASSERT_EQ(heights.Count(), int(plain.size()));
            int64_t top = 0;
            // Compares all rows after each step, not just the changed one, since an insert or a
            // new height moves the tops of all rows below it.
            for (int row = 0; row < int(plain.size()); ++row) {
                ASSERT_EQ(heights.Top(row), top) << "row " << row;
                // A row of height zero covers no pixel; the height at its top belongs to the next
                // row that has one, so RowAt is not asked about it.
                if (plain[size_t(row)] > 0) {
                    EXPECT_EQ(heights.RowAt(top), row);
                    // The last pixel of a row still belongs to it. With the check at its top, this
                    // fixes both edges: a row of 25 at top 50 covers 50 to 74.
                    EXPECT_EQ(heights.RowAt(top + plain[size_t(row)] - 1), row);
                }
                top += plain[size_t(row)];
            }
            EXPECT_EQ(heights.Total(), top);
            // The total is one past the last pixel, so no row is there. This also holds the index
            // to -1 instead of the last row.
            EXPECT_EQ(heights.RowAt(top), -1);
        }
    }
}

}  // namespace
