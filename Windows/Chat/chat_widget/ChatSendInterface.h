#pragma once
// The send side of a conversation as the tool bar, the drop and paste handling and the
// message view see it. Each conversation widget implements it beside its QWidget base, so a
// child finds it by walking up its parents with dynamic_cast.
#include <QModelIndex>
#include <QPixmap>
#include <string>

#include "ApplicationLayer/XMPP/Session/xmppOutgoingChat.h"

class ChatSendInterface {
public:
    virtual ~ChatSendInterface() = default;

    // The preview strip holds an attachment or the reply.
    virtual bool HasPreviewItems() = 0;
    virtual void SendPreviewItems() = 0;
    virtual void AddImagePreview(const QPixmap& picture, const std::string& path) = 0;
    virtual void AddFilePreview(const std::string& path) = 0;
    // kind: 1 text, 2 picture, 3 file.
    virtual void ShowReplyPreview(int kind, const std::string& sender, const std::string& content,
                                  const std::string& pictureUrl) = 0;
    // An empty message id asks for a new one.
    virtual void SendImage(const QPixmap& picture, const std::string& path, std::string messageId) = 0;
    virtual void SendFile(const std::string& path, std::string messageId) = 0;
    virtual void CancelFileUpload(int row) = 0;
    virtual void ResendMessage(const QModelIndex& index) = 0;
    // Scrolls the message view to its end on the next event-loop turn.
    virtual void scrollToBottom() = 0;
    virtual bool CanSendPriorityMessage() = 0;
    virtual void SendText(const std::string& text, const XMPP::ChatMessageMarkup& markup) = 0;
};
