#pragma once
// The widgets showing one message row: incoming and outgoing bubbles built from parts, plus
// the day pill and the typing row. The delegate fills a bubble through its interfaces.
#include <QAbstractItemView>
#include <QPersistentModelIndex>
#include <QTimer>
#include <QWidget>

#include "Windows/Chat/chat_display/ChatItemData.h"
#include "Windows/Chat/chat_display/chat_display_items/SmallItems.h"
#include "Windows/Chat/chat_display/message_component_impl/MessageParts.h"

class QLabel;
class QPushButton;
class QGridLayout;
class QVBoxLayout;
class QTextEdit;
class CImageWidget;
class CFileWidget;
class QtDateTimeLabel;

// The text selection of a conversation view: from a position in one row to one in another.
struct ChatContentSelection {
    QModelIndex startIndex;
    int startPos = 0;
    QModelIndex endIndex;
    int endPos = 0;
};

// What a view offers its bubbles so they paint its selection.
class ChatContentSelectionModelInterface {
public:
    virtual ~ChatContentSelectionModelInterface() = default;
    virtual ChatContentSelection GetContentSelection() const = 0;
};

// A row editor: knows its row and paints the view's selection into its text boxes.
class CChatItemBase : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void RefreshContentSelection();
    virtual void SetItemIndex(const QModelIndex& index, QAbstractItemView* view);
    QModelIndex Index() const { return QModelIndex(m_index); }
    // Reports selections made inside the text boxes to the conversation view holding this.
    void ConnectTextSelection();

protected:
    // A text box built after ConnectTextSelection reports its selections too.
    void ConnectLateTextBox(QTextEdit* box) {
        if (m_textSelectionConnected) ConnectTextBox(box);
    }
    void ConnectTextBox(QTextEdit* box);
    bool m_textSelectionConnected = false;
    QPersistentModelIndex m_index;
    QAbstractItemView* m_view = nullptr;
    ChatContentSelectionModelInterface* m_selection = nullptr;
};

// What the two bubbles share; own selects the outgoing form.
class CMessageBubble : public CChatItemBase,
                       public MessageDisplaynameInterface,
                       public MessageTimestampInterface,
                       public MessageContentTextInterface,
                       public MessageContentImageInterface,
                       public MessageContentFileInterface,
                       public MessageStyleInterface,
                       public MessageMarkerInterface,
                       public MessageReplyInterface {
    Q_OBJECT
    Q_INTERFACES(MessageDisplaynameInterface MessageTimestampInterface MessageContentTextInterface
                     MessageContentImageInterface MessageContentFileInterface MessageStyleInterface
                         MessageMarkerInterface MessageReplyInterface)
public:
    CMessageBubble(bool own, QWidget* parent);

    void SetDisplayname(const std::string& name) override { displaynamePart->SetDisplayname(name); }
    void SetDisplaynameVisible(bool visible) override { displaynamePart->SetDisplaynameVisible(visible); }
    void SetTimestamp(const QDateTime& time) override { timestampPart->SetTimestamp(time); }
    void SetTimestampVisible(bool visible) override { timestampPart->SetTimestampVisible(visible); }
    void SetContentText(const std::string& html) override {
        ContentText();
        contentTextPart->SetContentText(html);
    }
    void SetImageUrl(const std::string& url) override;
    void SetImage(QPixmap& pixmap) override;
    void SetImageFile(const std::string& path) override;
    void SetLoadingVisible(bool visible) override;
    // Both content interfaces name it: the content shown decides.
    void SetLoadingPercentage(int percent) override;
    QSize GetImageSize() override { return contentImagePart->GetImageSize(); }
    void SetFileInfo(const std::string& url, const std::string& sourcePath, const std::string& fileName,
                     const std::string& fileType, int64_t fileSize, const std::string& localPath) override;
    void SetFileContentState(FileContentState state) override;
    void SetMessageStyle(const messageStyle_t& style) override { stylePart->SetMessageStyle(style); }
    void SetDeliveryState(int state) override { markerPart->SetDeliveryState(state); }
    void SetMarkers(const MarkerLists& markers, bool isPriority, int chatKind) override {
        markerPart->SetMarkers(markers, isPriority, chatKind);
    }
    void SetMarkerVisible(bool visible) override { markerPart->SetMarkerVisible(visible); }
    bool IsInReplyContent(const QPoint& globalPos) override;

    void SetContentKind(int kind);
    void SetReplyKind(int kind);
    // Quote: the sender's name and the quoted words, both shown as text.
    void SetReply(int kind, const std::string& sender, const std::string& preview);
    void SetReactionsAllowed(bool allowed);
    void UpdateGeometry(QSize bubbleSize, int replyHeight);
    void SetReactions(const ReactionsByUser& reactionsByUser);
    void SetPinned(bool pinned);
    void SetItemIndex(const QModelIndex& index, QAbstractItemView* view) override;
    int ContentKind() const { return contentKind; }
    // The message's text box, built on first use.
    ChatBubbleTextBrowser* ContentText();
    // The message a click on the quote leads to; empty for none.
    void SetQuotedMessageId(const std::string& id) { m_quotedId = id; }
    const std::string& QuotedMessageId() const { return m_quotedId; }
    const QString& Theme() const { return m_theme; }
    // A closed bubble kept for a later row: its downloads stop, as they did when it went.
    void Park();
    // Before a parked bubble shows another row: what a row sets only when it has it (quote, pin,
    // reactions, readers) goes back to how a new bubble has it.
    virtual void PrepareForRow();

    CMessageContentImageImpl* contentImagePart;
    CMessageContentTextImpl* contentTextPart;
    CMessageContentFileImpl* contentFilePart;
    CMessageDisplaynameImpl* displaynamePart;
    CMessageContentImageImpl* replyImagePart;
    CMessageContentTextImpl* replyTextPart;
    CMessageDisplaynameImpl* replyDisplaynamePart;
    CMessageMarkerImpl* markerPart;
    CMessageTimestampImpl* timestampPart;
    CMessageStyleImpl* stylePart;

    // The form's widgets. The quote's, the picture card, the file card, the priority header and
    // the pin marker are null until a row first needs them, the hover buttons until the
    // pointer first enters the body.
    QLabel* displayname = nullptr;
    QWidget* pinnedSpacer = nullptr;
    QWidget* msgContainer = nullptr;
    QLabel* labPriority = nullptr;
    QWidget* contentContainer = nullptr;
    QWidget* replyContent = nullptr;
    CImageWidget* replyImg = nullptr;
    QWidget* replyFile = nullptr;
    QLabel* replySender = nullptr;
    ChatBubbleTextBrowser* replyText = nullptr;
    QWidget* normalContent = nullptr;
    CImageWidget* contentImg = nullptr;
    CFileWidget* contentFile = nullptr;
    QWidget* reactionWidget = nullptr;
    QPushButton* btnMore = nullptr;
    QPushButton* btnReaction = nullptr;
    QPushButton* btnResend = nullptr;
    QWidget* markerContainer = nullptr;
    QtDateTimeLabel* labTimestamp = nullptr;
    QLabel* labMessageMarker = nullptr;
    QLabel* labDelivered = nullptr;
    QLabel* labSeen = nullptr;
    QWidget* reactionsSpacer = nullptr;
    ReactionsBubbleWidget* reactionsBubble = nullptr;
    PinnedBubbleWidget* pinMarker = nullptr;

signals:
    void moreOptionsForMsg(QModelIndex index);
    void replyContentClicked(QModelIndex index);
    void reactionSelectorRequested(QModelIndex index, QPoint globalPos);
    void reactionsDetailsRequested(QModelIndex index, QPoint globalPos);

public slots:
    void p_OnBtnMoreClicked();
    void p_OnBtnReactionClicked();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void PlaceReactions();
    void PlacePinMarker();
    void HoverCheck();
    QWidget* MakePriorityLabel();
    void EnsureHoverButtons();
    // Hidden hover buttons keep their place in the row (or not, for an outgoing message
    // that is not delivered).
    void SetKeepButtonSpace(bool keep);
    void EnsureReplyWidgets();
    void EnsureContentImage();
    void EnsureContentFile();
    // The outgoing bubble binds its upload parts to a card when it is built.
    virtual void ContentImageMade() {}
    virtual void ContentFileMade() {}

    const bool m_own;
    int contentKind = 0;
    int replyKind = 0;
    bool reactionsAllowed = true;
    QTimer* hoverTimer = nullptr;
    QString replySenderName;
    std::string m_quotedId;
    QString m_theme;
    ChatBubbleTextBrowser* contentText = nullptr;
    QVBoxLayout* m_bodyColumn = nullptr;
    QVBoxLayout* m_buttonColumn = nullptr;
    bool m_keepButtonSpace = true;
    QVBoxLayout* m_contentColumn = nullptr;
    QVBoxLayout* m_normalColumn = nullptr;
    // What UpdateGeometry gave the parts built later.
    int m_bodyWidth = -1;
    int m_replyHeight = 0;
};

class CMessageFromRemote : public CMessageBubble {
    Q_OBJECT
public:
    explicit CMessageFromRemote(QWidget* parent = nullptr);
};

class CMessageFromSelf : public CMessageBubble, public MessageImageUploadInterface, public MessageFileUploadInterface {
    Q_OBJECT
    Q_INTERFACES(MessageImageUploadInterface MessageFileUploadInterface)
public:
    explicit CMessageFromSelf(QWidget* parent = nullptr);
    void SetDeliveryState(int state) override;
    void SetUploadingVisible(bool visible) override;
    // Both upload interfaces name it: the content shown decides.
    void SetUploadPercentage(int percent) override;
    void PrepareForRow() override;

    CMessageImageUploadImpl* imageUploadPart;
    CMessageFileUploadImpl* fileUploadPart;

public slots:
    void p_OnClickResendButton();

protected:
    void ContentImageMade() override;
    void ContentFileMade() override;
};

// The day separator pill.
class MessageDate : public QWidget {
    Q_OBJECT
public:
    explicit MessageDate(QWidget* parent = nullptr);
    void SetDate(const QDateTime& day);
    QLabel* label = nullptr;
};

// "X is typing..." under the last message.
class ChatStateDisplay : public QWidget {
    Q_OBJECT
public:
    explicit ChatStateDisplay(QWidget* parent = nullptr);
    // Display names of the people typing, in order.
    void Update(const ChatStateData& row);
    static QString TypingText(const QStringList& names);
    QLabel* labChatState = nullptr;
};
