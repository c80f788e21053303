// The conversation view over the model: keeping the place, copying, editors of visible rows
// only, flashes and quote jumps, and the reactions popup.
#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "ChatTestSupport.h"
#include "Windows/Chat/ChatContentFetcher.h"
#include "Windows/Chat/chat_display/ChatDisplayBox.h"
#include "Windows/Chat/chat_display/ChatMessageListItemDelegate.h"
#include "Windows/Chat/chat_display/PinnedChatProxyModel.h"
#include "Windows/Chat/chat_display/ReactionsDetailsWidget.h"
#include "Windows/Chat/chat_display/chat_display_items/ViewOverlays.h"

namespace {

class ChatDisplayBoxTest : public ChatModelTest {
protected:
    void SetUp() override {
        ChatModelTest::SetUp();
        QFont::insertSubstitutions(QStringLiteral("Arial"), {QStringLiteral("Liberation Sans")});
    }
    // Picture rows start downloads (from a closed loopback port); none may still run when the
    // process exits, where a late download thread meets the TLS library already torn down.
    void TearDown() override {
        const auto fetcher = CChatContentFetcher::Instance();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((fetcher->ActiveCount() != 0 || fetcher->WaitingCount() != 0) && std::chrono::steady_clock::now() < end)
            QTest::qWait(20);
        EXPECT_EQ(fetcher->ActiveCount() + fetcher->WaitingCount(), 0u) << "downloads still running";
        ChatModelTest::TearDown();
    }

    // n text rows of varying length from alternating senders, a minute apart.
    void Fill(ChatMessageListModel& model, int n, int firstId = 0, const QDateTime& start = QDateTime()) {
        const QDateTime t0 = start.isValid() ? start : At(2024, 3, 5, 9, 0);
        std::vector<MessageEntry> entries;
        for (int i = 0; i < n; ++i) {
            MessageEntry e;
            e.sender = (i % 3 == 0) ? me : alice;
            const int id = firstId + i;
            std::string text = "message " + std::to_string(id);
            for (int k = 0; k < id % 4; ++k) text += " with a few more words to wrap the line";
            e.content = std::make_shared<MessageContent>(TextContent{text});
            e.msgId = "m" + std::to_string(id);
            e.time = t0.addSecs(60LL * i);
            entries.push_back(e);
        }
        model.InsertMessages(entries);
    }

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
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            view.viewport()->repaint();
        }
        QCoreApplication::processEvents();
    }

    struct Place {
        std::shared_ptr<ChatMessageData> row;  // the first visible message
        int offset = 0;
        bool atBottom = false;
    };
    static Place PlaceOf(ChatDisplayBox& view) {
        Place p;
        const QModelIndex top = view.indexAt(QPoint(1, 0));
        p.row = top.data(kChatRoleMessage).value<std::shared_ptr<ChatMessageData>>();
        p.offset = view.visualRect(top).top();
        p.atBottom = view.verticalScrollBar()->value() == view.verticalScrollBar()->maximum();
        return p;
    }
};

// Where the view stands before and after a change.
TEST_F(ChatDisplayBoxTest, KeepsBottomOrPlace) {
    struct Case {
        const char* name;
        int startAbove;  // pixels above the bottom before the change; -1: middle of the list
        std::function<void(ChatMessageListModel&, ChatDisplayBox&)> change;
        bool expectBottom;
    };
    auto newRow = [this](ChatMessageListModel& m, ChatDisplayBox&) {
        Add(m, alice, "just arrived", "new1", At(2024, 3, 6, 12, 0));
    };
    auto history = [this](ChatMessageListModel& m, ChatDisplayBox&) { Fill(m, 50, 1000, At(2024, 3, 1, 9, 0)); };
    auto taller = [](ChatMessageListModel&, ChatDisplayBox& v) { v.resize(v.width(), v.height() + 40); };
    auto narrower = [](ChatMessageListModel&, ChatDisplayBox& v) { v.resize(v.width() - 40, v.height()); };
    auto picture = [this](ChatMessageListModel& m, ChatDisplayBox&) {
        const int row = m.rowCount() - 2;  // above the typing row, if any: the last message
        ASSERT_TRUE(m.SetImageSize(m.index(m.rowCount() - 1, 0), 400, 300) ||
                    m.SetImageSize(m.index(row, 0), 400, 300));
    };
    const std::vector<Case> cases = {
        {"new row at the bottom", 0, newRow, true},
        {"new row 1 px above", 1, newRow, false},
        {"history above while reading", -1, history, false},
        {"40 px taller at the bottom", 0, taller, true},
        {"40 px taller in the middle", -1, taller, false},
        {"40 px narrower in the middle", -1, narrower, false},
        {"picture arriving at the bottom", 0, picture, true},
        {"picture arriving below while reading", -1, picture, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = NewModel();
        Fill(*model, 120);
        ImageContent image{"", "https://127.0.0.1:9/p.png"};
        MessageContent content = image;
        model->InsertOrUpdateMessage(alice, &content, "pic", At(2024, 3, 5, 12, 0), 0, {}, false);
        auto view = NewView(model.get());
        QScrollBar* bar = view->verticalScrollBar();
        view->scrollToBottom();
        if (c.startAbove > 0) bar->setValue(bar->maximum() - c.startAbove);
        if (c.startAbove < 0) bar->setValue(bar->maximum() / 2);
        Settle(*view);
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
            EXPECT_EQ(after.row->msgId, before.row->msgId);
            EXPECT_EQ(after.offset, before.offset);
        }
    }
}

// What Copy puts on the clipboard, and when it is enabled.
TEST_F(ChatDisplayBoxTest, CopyTakesWhatIsHighlighted) {
    auto model = NewModel();
    Fill(*model, 8);
    auto view = NewView(model.get());
    const int first = 1;  // row 0 is the day separator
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
        QApplication::clipboard()->setText(QStringLiteral("before"));
        c.act();
        EXPECT_EQ(view->CopyAction()->isEnabled(), c.enabled);
        view->CopySelectedContentsToClipboard();
        EXPECT_EQ(QApplication::clipboard()->text(), c.expected.isEmpty() ? QStringLiteral("before") : c.expected);
    }
    // Select All takes every row's copy text, the day separator included.
    view->SelectAllContents();
    EXPECT_TRUE(view->CopyAction()->isEnabled());
    view->CopySelectedContentsToClipboard();
    const QString all = QApplication::clipboard()->text();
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
        model->AddOrUpdatePinnedMessage(pin);
    }
    view->setModel(&pinned);
    Settle(*view);
    ASSERT_EQ(pinned.rowCount(), 2);
    view->SelectAllContents();
    view->CopySelectedContentsToClipboard();
    const QString pinnedText = QApplication::clipboard()->text();
    EXPECT_TRUE(pinnedText.contains(QStringLiteral("message 1"))) << pinnedText.toStdString();
    EXPECT_TRUE(pinnedText.contains(QStringLiteral("message 4"))) << pinnedText.toStdString();
    EXPECT_FALSE(pinnedText.contains(QStringLiteral("message 2"))) << pinnedText.toStdString();
}

// A drag with the mouse from one bubble into another enables Copy without opening a menu.
TEST_F(ChatDisplayBoxTest, DragSelectsAcrossBubblesAndEnablesCopy) {
    auto model = NewModel();
    Fill(*model, 6);
    auto view = NewView(model.get());
    view->scrollToTop();
    Settle(*view);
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
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(view->viewport()->mapToGlobal(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, to);
    const ChatContentSelection s = view->GetContentSelection();
    EXPECT_EQ(s.startIndex.row(), 1);
    EXPECT_EQ(s.endIndex.row(), 3);
    EXPECT_TRUE(view->CopyAction()->isEnabled());
    EXPECT_FALSE(view->IsSelecting());
}

// Rows are model rows of a chosen kind; one can be swapped for another kind in place.
class SwapRowsModel : public QAbstractListModel {
public:
    std::vector<std::shared_ptr<ChatItemData>> rows;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const auto& row = rows.at(static_cast<size_t>(index.row()));
        if (role == kChatRoleKind) return QVariant::fromValue(row->Type());
        if (role == kChatRoleRow && row->Type() == kChatItemOwnText)
            return QVariant::fromValue(std::static_pointer_cast<MessageFromSelfData>(row));
        if (role == kChatRoleRow && row->Type() == kChatItemSystem)
            return QVariant::fromValue(std::static_pointer_cast<SystemMessageData>(row));
        if (role == kChatRoleMessage) return QVariant::fromValue(std::dynamic_pointer_cast<ChatMessageData>(row));
        return QVariant();
    }
    void Replace(int i, std::shared_ptr<ChatItemData> row) {
        rows[static_cast<size_t>(i)] = std::move(row);
        emit dataChanged(index(i, 0), index(i, 0));
    }
};

TEST_F(ChatDisplayBoxTest, EditorsOnlyForVisibleRows) {
    auto model = NewModel();
    Fill(*model, 10000);
    auto view = NewView(model.get());
    view->scrollToBottom();
    Settle(*view);
    auto visibleRows = [&] {
        const QModelIndex top = view->indexAt(QPoint(1, 0));
        QModelIndex bottom = view->indexAt(QPoint(1, view->viewport()->height() - 1));
        if (!bottom.isValid()) bottom = model->index(model->rowCount() - 1, 0);
        return bottom.row() - top.row() + 1;
    };
    size_t most = 0;
    auto page = [&](Qt::Key key, int times) {
        for (int i = 0; i < times; ++i) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(view.get(), &press);
            Settle(*view);
            const size_t open = view->Delegate()->OpenEditorCount();
            most = std::max(most, open);
            ASSERT_LE(open, static_cast<size_t>(visibleRows() + 2)) << "step " << i;
            // Closed editors are kept hidden for rows scrolling in, a bounded number of them.
            const auto items = view->viewport()->findChildren<CChatItemBase*>();
            const auto shown = std::count_if(items.begin(), items.end(), [](QWidget* w) { return w->isVisible(); });
            ASSERT_LE(shown, static_cast<qsizetype>(visibleRows() + 2));
            ASSERT_LE(items.size(), static_cast<qsizetype>(visibleRows() + 2 +
                                                           CChatMessageListItemDelegate::kDefaultEditorPoolLimit));
        }
    };
    page(Qt::Key_PageUp, 25);
    view->scrollToTop();
    Settle(*view);
    page(Qt::Key_PageDown, 25);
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
    auto notice = std::make_shared<SystemMessageData>(ItemKey{me, "x1"});
    notice->text = "Room changed";
    swap.Replace(0, notice);
    Settle(*view);
    Settle(*view);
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
    CChatMessageListItemDelegate delegate;
    delegate.flashIndex(pinned.index(0, 0), 2000);
    EXPECT_DOUBLE_EQ(model->IndexOfMessage("m4").data(kChatRoleFlash).toDouble(), 1.0);

    // A reply at the bottom quoting m2: a click scrolls up to it and then flashes it.
    auto view = NewView(model.get());
    view->SetSmoothScrollDurationForTesting(1);
    view->Delegate()->SetReplyFlashDelayForTesting(1);
    auto reply = Add(*model, me, "answer", "r1", At(2024, 3, 5, 12, 0));
    auto* replyRow = dynamic_cast<ChatTextFields*>(reply.get());
    ASSERT_NE(replyRow, nullptr);
    ReplyReference ref;
    ref.id = "m2";
    replyRow->replies.push_back(ref);
    Settle(*view);
    view->scrollToBottom();
    Settle(*view);
    const QModelIndex replyIndex = model->IndexOfMessage("r1");
    auto* bubble = qobject_cast<CMessageBubble*>(view->indexWidget(replyIndex));
    ASSERT_NE(bubble, nullptr);
    const QModelIndex quoted = model->IndexOfMessage("m2");
    EXPECT_FALSE(view->viewport()->rect().intersects(view->visualRect(quoted)));
    emit bubble->replyContentClicked(replyIndex);
    QTRY_VERIFY_WITH_TIMEOUT(model->IndexOfMessage("m2").data(kChatRoleFlash).toDouble() > 0, 5000);
    EXPECT_TRUE(view->viewport()->rect().intersects(view->visualRect(quoted)));
    // Unknown quote: nothing moves.
    const int value = view->verticalScrollBar()->value();
    view->ScrollToIndexAnimated(view->IndexForMessageId("not-loaded"));
    EXPECT_EQ(view->verticalScrollBar()->value(), value);
}

TEST_F(ChatDisplayBoxTest, ReactionsPopupFollowsItsMessage) {
    auto model = NewModel();
    Fill(*model, 5, 0, At(2024, 3, 5, 9, 0));
    const QModelIndex target = model->IndexOfMessage("m2");
    ASSERT_TRUE(target.isValid());
    const UIDBare zed("zed-never-seen", "example.com");
    for (const auto& [who, emojis] : std::vector<std::pair<UIDBare, std::vector<std::string>>>{
             {me, {"\xF0\x9F\x91\x8D", "\xF0\x9F\x98\x82"}}, {alice, {"\xF0\x9F\x91\x8D"}}, {bob, {"\xF0\x9F\x98\x82"}}}) {
        reactions_t r;
        r.from = who;
        r.msgId = "m2";
        r.emojis = emojis;
        r.time = At(2024, 3, 5, 10, 0);
        model->ApplyReactions(r);
    }
    ReactionsDetailsWidget popup;
    popup.model()->setSource(model.get(), target);
    popup.rebuildEmojiList();
    popup.filter()->sort(0);
    popup.updateHeights();
    // Tabs: All 4, then each emoji with its count.
    ASSERT_EQ(popup.emojiList->count(), 3);
    auto tabCount = [&](int i) {
        const auto labels = popup.emojiList->itemWidget(popup.emojiList->item(i))->findChildren<QLabel*>();
        return labels.size() == 2 ? labels[1]->text() : QString();
    };
    EXPECT_EQ(tabCount(0), QStringLiteral("4"));
    EXPECT_EQ(tabCount(1), QStringLiteral("2"));
    EXPECT_EQ(tabCount(2), QStringLiteral("2"));
    // Own rows first.
    ASSERT_EQ(popup.filter()->rowCount(), 4);
    EXPECT_TRUE(popup.filter()->index(0, 0).data(ReactionsDetailsModel::kIsSelfRole).toBool());
    EXPECT_TRUE(popup.filter()->index(1, 0).data(ReactionsDetailsModel::kIsSelfRole).toBool());
    EXPECT_FALSE(popup.filter()->index(2, 0).data(ReactionsDetailsModel::kIsSelfRole).toBool());

    // History arrives above; a click on an own row still names m2.
    Fill(*model, 30, 500, At(2024, 3, 1, 9, 0));
    ASSERT_NE(model->IndexOfMessage("m2").row(), target.row());
    std::vector<std::string> removed;
    QObject::connect(&popup, &ReactionsDetailsWidget::removeReactionRequested,
                     [&](UIDBare uid, QString emoji, std::string msgId) {
                         EXPECT_EQ(uid, me);
                         EXPECT_FALSE(emoji.isEmpty());
                         removed.push_back(msgId);
                     });
    popup.onItemClicked(popup.filter()->index(0, 0));
    popup.onItemClicked(popup.filter()->index(3, 0));  // someone else's: nothing
    ASSERT_EQ(removed.size(), 1U);
    EXPECT_EQ(removed[0], "m2");

    // The row goes: the popup empties and asks nothing more.
    model->RemoveMessagesUpTo(At(2024, 3, 6, 0, 0));
    EXPECT_EQ(popup.model()->rowCount(), 0);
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
    Fill(*model, 30, 100, t.addDays(1).addSecs(120));
    reactions_t r{alice, "m1", {"\xF0\x9F\x91\x8D"}, t.addSecs(400)};
    model->ApplyReactions(r);

    QString out;
    if (const char* dir = std::getenv("TEST_ARTEFACT_DIR"); dir && *dir) {
        out = QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("conversation"));
        QDir().mkpath(out);
    }
    auto view = NewView(model.get());
    auto keep = [&](QWidget& w, const char* name) {
        const QImage shot = w.grab().toImage();
        ASSERT_FALSE(shot.isNull());
        // Something besides the background is drawn.
        const QRgb background = shot.pixel(0, 0);
        bool drawn = false;
        for (int y = 0; y < shot.height() && !drawn; y += 3)
            for (int x = 0; x < shot.width() && !drawn; x += 3) drawn = shot.pixel(x, y) != background;
        EXPECT_TRUE(drawn) << name;
        if (!out.isEmpty()) EXPECT_TRUE(shot.save(QDir(out).filePath(QLatin1String(name) + ".png"))) << name;
    };
    QScrollBar* bar = view->verticalScrollBar();
    bar->setValue(0);
    Settle(*view);
    keep(*view, "top");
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
    popup.adjustSize();
    popup.show();
    QCoreApplication::processEvents();
    keep(popup, "popup");
}

}  // namespace
