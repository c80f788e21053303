#pragma once
// The common base of every conversation widget the chats pane holds, and the way the pane
// creates them: each kind registers its factory at UI start.
#include <QMetaType>
#include <QWidget>
#include <compare>
#include <functional>

#include "ApplicationLayer/UID/UID.h"

// A conversation: its identifier and kind (1 one-to-one, 2 group room, 3 meeting chat,
// 4 clinic visit room).
struct ChatItemId_t {
    UIDBare id;
    int type = 0;
    friend bool operator==(const ChatItemId_t&, const ChatItemId_t&) = default;
    friend auto operator<=>(const ChatItemId_t& a, const ChatItemId_t& b) {
        if (auto c = a.id <=> b.id; c != 0) return c;
        return a.type <=> b.type;
    }
};
Q_DECLARE_METATYPE(ChatItemId_t)

class ChatWidget : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    virtual void SetXmppConnected(bool connected) = 0;
    virtual void OnChatsSynced() = 0;
    virtual ChatItemId_t GetChatItemId() = 0;
};

// Makes the widget of a conversation of one kind (parent may be null).
using ChatWidgetFactory = std::function<ChatWidget*(const UIDBare& id, QWidget* parent)>;
// One factory per kind; a later registration replaces the earlier one, an empty one removes it.
void RegisterChatWidgetFactory(int kind, ChatWidgetFactory factory);
// Null when no factory of that kind is registered.
ChatWidget* CreateChatWidget(const ChatItemId_t& id, QWidget* parent);
