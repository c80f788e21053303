// The row widget and the list view of the recent chats: what a row shows, the texts from
// outside that it must show as text, hover, and the editors kept only for visible rows.
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Windows/Chat/recent_chats/RecentChatItemWidget.h"
#include "Windows/Chat/recent_chats/RecentChatListView.h"
#include "Windows/Chat/recent_chats/RecentChatSortFilterModel.h"
#include "Windows/QtGUI/DateTexts.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtTestApplication.h"

namespace {

class RecentChatRowTest : public QtTest {
protected:
    void SetUp() override {
        SetCurrentXmppDomain("localhost");
        UID::SetMyself(UID("alice", "localhost", "desk"));
    }
    void TearDown() override {
        SetUIThemeName("");
        UID::SetMyself(UID());
    }
    recentChatItemInfoPtr_t Item(const std::string& account, const std::string& preview, int unread = 0) {
        auto item = std::make_shared<recentChatItemInfo_t>();
        item->uid = UID(account, GetDefaultUserDomain());
        item->type = ChatTypeSingle;
        item->lastMessageTime = 1700000000000;
        item->latestText = preview;
        item->unreadCount = unread;
        return item;
    }
    QModelIndex Put(const recentChatItemInfoPtr_t& item) {
        auto* cell = new QStandardItem();
        cell->setData(QVariant::fromValue(item), RecentChatItemRole);
        source.appendRow(cell);
        return source.index(source.rowCount() - 1, 0);
    }
    static void Keep(const QImage& image, const QString& name) {
        if (const char* dir = std::getenv("TEST_ARTEFACT_DIR"); dir && *dir) {
            EXPECT_TRUE(image.save(QString::fromLocal8Bit(dir) + "/" + name, "PNG"));
        }
    }
    QStandardItemModel source;
};

TEST_F(RecentChatRowTest, PreviewIsOneLineWhateverTheLineBreaks) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"CRLF", "one\r\ntwo"}, {"LF", "one\ntwo"}, {"CR", "one\rtwo"},
        {"U+2028", "one\u2028two"}, {"U+2029", "one\u2029two"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RecentChatItemWidget::SingleLinePreview(c.text), QString("one two"));
    }
    EXPECT_EQ(RecentChatItemWidget::SingleLinePreview("a\r\nb\nc\rd"), QString("a b c d"));
}

TEST_F(RecentChatRowTest, RowShowsCountsBadgesAndOutsideTextAsText) {
    // A preview naming a FIFO in an <img>: read as rich text it would block the Qt thread.
    QTemporaryDir dir;
    const std::string fifo = dir.path().toStdString() + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string hostile = "<img src=\"" + fifo + "\"><b>bold</b>";

    for (const char* theme : {"lightBlue", "darkBlue"}) {
        SCOPED_TRACE(theme);
        SetUIThemeName(theme);
        source.clear();
        struct Row {
            const char* name;
            recentChatItemInfoPtr_t item;
            bool rightToLeft = false;
        };
        std::vector<Row> rows;
        rows.push_back({"unread", Item("bob", "hello", 250)});
        auto mention = Item("carol", "@alice look");
        mention->unreadMentionCount = 1;
        rows.push_back({"mention", mention});
        auto muted = Item("team", "quiet", 0);
        muted->muted = true;
        rows.push_back({"muted", muted});
        auto priority = Item("dave", "urgent", 1);
        priority->newPriorityCount = 1;
        rows.push_back({"priority", priority});
        rows.push_back({"rtl", Item("erin", "שלום עולם"), true});
        rows.push_back({"fifo", Item("mallory", hostile)});

        QWidget sheet;
        sheet.resize(392, 50 * static_cast<int>(rows.size()));
        CRecentChatItemDelegate delegate;
        std::vector<RecentChatItemWidget*> widgets;
        for (size_t i = 0; i < rows.size(); ++i) {
            const QModelIndex index = Put(rows[i].item);
            // The constructor reads the direction its parent gives it.
            auto* holder = new QWidget(&sheet);
            if (rows[i].rightToLeft) holder->setLayoutDirection(Qt::RightToLeft);
            holder->setGeometry(0, static_cast<int>(i) * 50, 392, 50);
            auto* w = new RecentChatItemWidget(holder);
            w->resize(392, 50);
            w->Init(index, nullptr);
            widgets.push_back(w);
        }
        sheet.show();
        QApplication::processEvents();

        RecentChatItemWidget* unread = widgets[0];
        EXPECT_FALSE(unread->UnreadLabel()->isHidden());
        EXPECT_EQ(unread->UnreadLabel()->text(), "250");
        EXPECT_EQ(unread->UnreadLabel()->property("theme").toString(), QString(theme));
        // Unread rows are bold (read from the style the label really applies).
        unread->NameLabel()->ensurePolished();
        EXPECT_TRUE(unread->NameLabel()->font().bold());
        EXPECT_TRUE(unread->PreviewLabel()->font().bold());
        widgets[1]->NameLabel()->ensurePolished();
        EXPECT_FALSE(widgets[1]->NameLabel()->font().bold());
        EXPECT_FALSE(widgets[1]->MentionLabel()->isHidden());
        EXPECT_TRUE(widgets[0]->MentionLabel()->isHidden());
        EXPECT_FALSE(widgets[2]->MutedLabel()->isHidden());
        EXPECT_TRUE(widgets[1]->MutedLabel()->isHidden());
        EXPECT_TRUE(widgets[4]->PreviewLabel()->alignment() & Qt::AlignRight);
        EXPECT_TRUE(widgets[0]->PreviewLabel()->alignment() & Qt::AlignLeft);
        RecentChatItemWidget* outside = widgets[5];
        EXPECT_EQ(outside->PreviewLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(outside->NameLabel()->textFormat(), Qt::PlainText);
        EXPECT_TRUE(outside->PreviewLabel()->text().startsWith("<img"));

        // The priority row's background comes from the delegate.
        QImage image(sheet.size(), QImage::Format_ARGB32);
        image.fill(UIThemeName() == "darkBlue" ? QColor("#2B2B2B") : Qt::white);
        {
            QPainter painter(&image);
            QStyleOptionViewItem option;
            option.rect = QRect(0, 150, 392, 50);
            delegate.paint(&painter, option, source.index(3, 0));
        }
        EXPECT_EQ(QColor(image.pixel(5, 175)), QColor("#FAC99E"));
        {
            QPainter painter(&image);
            sheet.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        }
        Keep(image, QString("recent-chat-rows-%1.png").arg(theme));
    }
}

TEST_F(RecentChatRowTest, HoverShowsTimeAndCloseButtonExceptOnArchivedRows) {
    for (bool archived : {false, true}) {
        SCOPED_TRACE(archived ? "archived" : "recent");
        auto item = Item("bob", "hi");
        item->isArchived = archived;
        RecentChatItemWidget widget;
        widget.Init(Put(item), nullptr);
        widget.show();
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(&widget, &enter);
        EXPECT_FALSE(widget.TimeLabel()->isHidden());
        EXPECT_EQ(widget.CloseButton()->isHidden(), archived);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&widget, &leave);
        EXPECT_TRUE(widget.TimeLabel()->isHidden());
        EXPECT_TRUE(widget.CloseButton()->isHidden());
    }
}

TEST_F(RecentChatRowTest, CloseAsksThePaneUnlessPriorityMessagesWait) {
    std::vector<ChatItemId_t> closed;
    SetRecentChatPaneHooks(RecentChatPaneHooks{nullptr, nullptr, nullptr,
                                               [&](const ChatItemId_t& key) { closed.push_back(key); }});
    QWidget window;
    auto plain = Item("bob", "hi");
    auto urgent = Item("dave", "now", 1);
    urgent->newPriorityCount = 2;
    auto* a = new RecentChatItemWidget(&window);
    auto* b = new RecentChatItemWidget(&window);
    a->Init(Put(plain), nullptr);
    b->Init(Put(urgent), nullptr);
    window.show();
    a->p_onCloseClick();
    b->p_onCloseClick();
    QApplication::processEvents();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].uid, plain->uid);
    EXPECT_TRUE(window.findChild<QWidget*>("RecentChatCloseConfirmation"));
    SetRecentChatPaneHooks({});
}

TEST_F(RecentChatRowTest, EditorsStayOnlyForVisibleRows) {
    for (int i = 0; i < 1000; ++i) Put(Item("user" + std::to_string(i), "message " + std::to_string(i)));
    RecentChatListView view;
    view.resize(400, 600);
    view.setModel(&source);
    view.show();
    QApplication::processEvents();
    QApplication::processEvents();
    const int visible = 600 / 50 + 1;
    EXPECT_GT(view.Delegate()->OpenEditorCount(), 0);
    EXPECT_LE(view.Delegate()->OpenEditorCount(), visible + 1);
    for (int step = 0; step < 5; ++step) {
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() * (step + 1) / 5);
        view.viewport()->repaint();
        QApplication::processEvents();
        QApplication::processEvents();
    }
    EXPECT_LE(view.Delegate()->OpenEditorCount(), visible + 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_LE(view.findChildren<RecentChatItemWidget*>().size(), visible + 1);
    const QModelIndex last = source.index(999, 0);
    EXPECT_TRUE(view.isPersistentEditorOpen(last));
}

}  // namespace

namespace {

// The row icons are drawn once and shared: a row refreshed for every message in a flood must
// not draw its SVG pictures again, and each row shows the same pixmap data as the others.
TEST_F(RecentChatRowTest, RowIconsAreDrawnOnceAndShared) {
    auto inCall = Item("bob", "hello");
    inCall->type = ChatTypeInCall;
    const QModelIndex a = Put(inCall);
    const QModelIndex b = Put(Item("carol", "hi", 2));
    RecentChatItemWidget first;
    RecentChatItemWidget second;
    first.Init(a, nullptr);
    second.Init(a, nullptr);
    const size_t drawn = RecentChatItemWidget::IconRenderCount();
    struct Case {
        const char* name;
        QLabel* (RecentChatItemWidget::*label)() const;
    };
    const Case cases[] = {
        {"status", &RecentChatItemWidget::StatusLabel},
        {"mention", &RecentChatItemWidget::MentionLabel},
        {"muted", &RecentChatItemWidget::MutedLabel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 key = (first.*c.label)()->pixmap().cacheKey();
        ASSERT_FALSE((first.*c.label)()->pixmap().isNull());
        EXPECT_EQ((second.*c.label)()->pixmap().cacheKey(), key);
        for (int i = 0; i < 20; ++i) first.Init(i % 2 ? a : b, nullptr);
        first.Init(a, nullptr);
        EXPECT_EQ((first.*c.label)()->pixmap().cacheKey(), key);
    }
    EXPECT_EQ(RecentChatItemWidget::IconRenderCount(), drawn);
}

// Each message of a busy chat changes its row again: the row then sets only what changed.
// Setting a label's style sheet polishes it again, the most costly part of a row; the unread
// count turns the row bold only as it leaves zero and plain only as it comes back.
TEST_F(RecentChatRowTest, RowChangesRestyleOnlyWhenBoldnessChanges) {
    class StyleChanges : public QObject {
    public:
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::StyleChange) ++count;
            return false;
        }
    };
    const QModelIndex row = Put(Item("bob", "hello", 0));
    RecentChatItemWidget widget;
    widget.resize(392, 50);
    widget.Init(row, nullptr);
    widget.show();
    QApplication::processEvents();
    StyleChanges name, preview;
    widget.NameLabel()->installEventFilter(&name);
    widget.PreviewLabel()->installEventFilter(&preview);
    auto setUnread = [&](int unread, const std::string& text) {
        auto item = Item("bob", text, unread);
        source.setData(row, QVariant::fromValue(item), RecentChatItemRole);
        widget.Init(row, nullptr);
    };
    setUnread(1, "one");
    const int restyledOnce = name.count;
    EXPECT_GT(restyledOnce, 0);
    for (int unread = 2; unread <= 40; ++unread) setUnread(unread, "message " + std::to_string(unread));
    EXPECT_EQ(name.count, restyledOnce);
    EXPECT_EQ(preview.count, restyledOnce);
    EXPECT_EQ(widget.UnreadLabel()->text(), "40");
    EXPECT_EQ(widget.PreviewLabel()->text(), "message 40");
    widget.NameLabel()->ensurePolished();
    EXPECT_TRUE(widget.NameLabel()->font().bold());
    setUnread(0, "message 40");
    EXPECT_GT(name.count, restyledOnce);
    EXPECT_TRUE(widget.UnreadLabel()->isHidden());
    widget.NameLabel()->ensurePolished();
    EXPECT_FALSE(widget.NameLabel()->font().bold());
}

}  // namespace
