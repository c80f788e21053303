#pragma once
// Where a conversation view stands: the message at its top and that row's offset, before and
// after older history goes in above.
#include <QCoreApplication>
#include <QScrollBar>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "Windows/Chat/chat_display/ChatDisplayBox.h"

using ChatViewTop = std::pair<std::string, int>;

inline ChatViewTop TopMessageOfView(const ChatDisplayBox& view) {
    const QModelIndex top = view.indexAt(QPoint(1, 0));
    const auto row = top.data(kChatRoleMessage).value<std::shared_ptr<ChatMessageData>>();
    return {row ? row->msgId : std::string(), view.visualRect(top).top()};
}

// Stands the view in the middle of its rows, lets insertOlder add a page above, and gives the
// top message before and after.
inline std::pair<ChatViewTop, ChatViewTop> TopAroundOlderPage(ChatDisplayBox& view,
                                                              const std::function<void()>& insertOlder) {
    auto settle = [] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    };
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    settle();
    const ChatViewTop before = TopMessageOfView(view);
    insertOlder();
    settle();
    return {before, TopMessageOfView(view)};
}
