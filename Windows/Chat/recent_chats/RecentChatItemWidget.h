#pragma once
// The widget over one row of the recent chats list: status icon, name, preview, and at the
// right the time, muted icon, mention badge and unread count; time and close button while the
// pointer is over the row.
#include <QPersistentModelIndex>
#include <QWidget>
#include <memory>
#include <string>

#include "Windows/Chat/recent_chats/RecentChatTypes.h"

class QAbstractItemView;
class QLabel;
class QPushButton;
class QtDateTimeLabel;

class RecentChatItemWidget : public QWidget {
    Q_OBJECT
public:
    explicit RecentChatItemWidget(QWidget* parent = nullptr);
    ~RecentChatItemWidget() override;

    void Init(const QModelIndex& index, QAbstractItemView* view);
    void ElideTexts();

    // The preview on one line: CRLF, LF, CR, U+2028 and U+2029 each become one space.
    static QString SingleLinePreview(const std::string& text);
    // Row icons drawn from their files so far (each is drawn once and shared by all rows).
    static size_t IconRenderCount();

    // For tests and the pane.
    QLabel* StatusLabel() const { return labStatus; }
    QLabel* NameLabel() const { return labUserDisplayName; }
    QLabel* PreviewLabel() const { return labLatestChat; }
    QLabel* UnreadLabel() const { return labUnread; }
    QLabel* MentionLabel() const { return labMention; }
    QLabel* MutedLabel() const { return labNotificationsMuted; }
    QtDateTimeLabel* TimeLabel() const { return labDatetime; }
    QPushButton* CloseButton() const { return btnClose; }
    const ChatItemId_t& ChatId() const { return chatId; }

signals:
    void UpdateStatusIcon();

public slots:
    void p_onCloseClick();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void p_SetHover(bool over);
    void p_RefreshInCallIcon();

    QLabel* labStatus = nullptr;
    QLabel* labUserDisplayName = nullptr;
    QLabel* labLatestChat = nullptr;
    QWidget* dateAndUnread = nullptr;
    QtDateTimeLabel* labDatetime = nullptr;
    QLabel* labNotificationsMuted = nullptr;
    QLabel* labMention = nullptr;
    QLabel* labUnread = nullptr;
    QPushButton* btnClose = nullptr;

    QPersistentModelIndex index;
    ChatItemId_t chatId;
    std::string displayName;
    QString latestTextWide;
    int newPriorityCount = 0;
    QString latestChatStyle;
    QString displayNameStyle;
    bool canClose = false;
    // What Init last put on the labels. Every change of the row (each message of a busy chat
    // raises its unread count) calls Init again; the parts it leaves as they were (style
    // sheets, whose change polishes the labels again, the time, the elided texts, the icons)
    // are not set again.
    struct Shown {
        bool valid = false;
        int64_t time = 0;
        int unread = 0;
        int bold = -1;
        qint64 statusIcon = 0;
        qint64 mentionIcon = 0;
        std::string name;
        std::string latest;
    };
    Shown shown;
    // Shared with callbacks from other threads: they post to the widget only while it lives.
    std::shared_ptr<RecentChatItemWidget*> liveToken;
};
