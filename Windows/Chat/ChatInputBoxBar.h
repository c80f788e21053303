#pragma once
// The strip at the bottom of every conversation: options menu (pictures, files, priority
// message), emoji picker, the input box, and the send of attachments and text.
#include <QModelIndex>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Session/xmppOutgoingChat.h"
#include "Windows/Chat/ChatInputBox.h"
#include "Windows/Chat/chat_widget/ChatLinks.h"

class ChatSendInterface;
class QAction;
class QPushButton;

// One message of a long text.
struct OutgoingTextPart {
    QString text;
    XMPP::ChatMessageMarkup markup;
};

constexpr int kMaxMessageLength = 1000;

// Cuts a text into messages of at most kMaxMessageLength UTF-16 units. A cut never falls
// inside a mention, a link or a surrogate pair while another point exists; when none does,
// the cut is made anyway and a mention or link it crosses goes out as plain text. The parts
// joined give the text back. Only the first part carries the reply.
std::vector<OutgoingTextPart> SplitOutgoingText(const QString& text, const std::vector<ChatMention>& mentions,
                                                const std::vector<ChatLinkSpan>& links,
                                                const std::optional<XMPP::ChatReplyPart>& reply);

class ChatInputBoxBar : public QWidget {
    Q_OBJECT
public:
    // Asks the user for files: (parent, title, filter) gives the chosen paths in order.
    using FileChooser = std::function<QStringList(QWidget*, const QString&, const QString&)>;
    static void SetFileChooser(FileChooser chooser);

    explicit ChatInputBoxBar(QWidget* parent = nullptr);

    void SetChatSendInterface(ChatSendInterface* sendInterface);
    void SetReplyMessage(const QModelIndex& index);
    void ClearReplyMessage() { m_reply.reset(); }
    bool HasReplyMessage() const { return m_reply.has_value(); }
    const std::optional<XMPP::ChatReplyPart>& ReplyMessage() const { return m_reply; }
    // The options menu as it would open now (the caller owns it).
    class QMenu* CreateOptionsMenu();
    // The picker opened by the emoji button, while it is open.
    QWidget* OpenEmojiPicker() const;

    QAction* actionSendFiles = nullptr;
    QAction* actionSendImages = nullptr;
    QAction* actionSendPriorityMessage = nullptr;
    QWidget* widget = nullptr;
    QPushButton* btnOptions = nullptr;
    QPushButton* btnEmoji = nullptr;
    QPushButton* btnBackToNormalMessaging = nullptr;
    ChatInputBox* inputbox = nullptr;

private slots:
    void p_OnInputOptionsBtn();
    void p_OnSendImages();
    void p_OnSendFiles();
    void p_OnBtnPriorityMessage();
    void p_OnBtnBackToNormalMessaging();
    void p_InputBoxReturnPressed();
    void p_OnBtnEmoji();

private:
    void p_ChooseImageFiles();
    void p_ChooseFiles();
    void p_RetranslateActions();
    void p_ApplyTheme();

    ChatSendInterface* m_sendInterface = nullptr;
    std::optional<XMPP::ChatReplyPart> m_reply;
    QPointer<QWidget> m_picker;
};
