#pragma once
// A conversation shown by the chats pane (one-to-one, group, in-call or visit chat). The
// conversation widgets register their maker here; while none is registered the pane opens no
// conversation (it says so once in the log) and its right column stays empty.
#include <QWidget>

#include <functional>

#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "Windows/Chat/recent_chats/RecentChatTypes.h"

class ChatWidget : public QWidget {
public:
    using QWidget::QWidget;
    ~ChatWidget() override = default;

    // The XMPP stream is up (true) or down.
    virtual void SetXMPPConnected(bool connected) = 0;
    // The chat synchronisation has finished: a shown conversation reloads its history, a
    // hidden one does so when next shown.
    virtual void OnChatsSynced() = 0;
    virtual ChatItemId_t GetChatId() const = 0;
    // The conversation becomes the one the user reads: its input box takes the keyboard (on
    // the next turn of the event loop), unless a button of the window is being pressed.
    virtual void autoFocus() { setFocus(); }
};

struct ChatWidgetFactory : RegisteredHooks<ChatWidgetFactory> {
    // Qt thread: the conversation widget of a chat, a child of parent; null when it cannot.
    std::function<ChatWidget*(const ChatItemId_t& chat, QWidget* parent)> create;

    ZUMI_SLOTS(ChatWidgetFactory, create)
};
