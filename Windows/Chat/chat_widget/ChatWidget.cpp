/*
 * Keeps one maker of conversation widgets per chat type and calls the one that matches a chat's
 * id.
 */
#include "Windows/Chat/chat_widget/ChatWidget.h"

#include <map>
#include <mutex>

namespace {
std::mutex gChatWidgetFactoryLock;
std::map<int, ChatWidgetFactory>& ChatWidgetFactories() {
    static std::map<int, ChatWidgetFactory> factories;
    return factories;
}
}  // namespace

void RegisterChatWidgetFactory(int kind, ChatWidgetFactory factory) {
    std::lock_guard<std::mutex> g(gChatWidgetFactoryLock);
    if (factory)
        ChatWidgetFactories()[kind] = std::move(factory);
    else
        ChatWidgetFactories().erase(kind);
}

ChatWidget* CreateChatWidget(const ChatItemId_t& id, QWidget* parent) {
    ChatWidgetFactory factory;
    {
        // The lock covers only the lookup and the copy; the maker runs outside it, so it may
        // register or create widgets itself without a deadlock.
        std::lock_guard<std::mutex> g(gChatWidgetFactoryLock);
        const auto it = ChatWidgetFactories().find(id.type);
        if (it == ChatWidgetFactories().end()) return nullptr;
        factory = it->second;
    }
    return factory(id.id, parent);
}
