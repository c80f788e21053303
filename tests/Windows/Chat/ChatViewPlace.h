#pragma once
// Where a conversation view stands: the first message that shows and that row's offset, and
// where that message stands after older history went in above.
#include <QCoreApplication>
#include <QScrollBar>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "Windows/Chat/chat_display/ChatDisplayBox.h"

using ChatViewTop = std::pair<std::string, int>;

// The first row showing a message (a day separator may stand above it), and its offset.
inline ChatViewTop TopMessageOfView(const ChatDisplayBox& view) {
    for (QModelIndex row = view.indexAt(QPoint(1, 0)); row.isValid(); row = row.sibling(row.row() + 1, 0)) {
        const QRect rect = view.visualRect(row);
        if (rect.top() >= view.viewport()->height()) break;
        if (const auto message = row.data(kChatRoleMessage).value<std::shared_ptr<ChatMessageData>>())
            return {message->msgId, rect.top()};
    }
    return {};
}

// Where the view stands as the page goes in: the middle of its rows, or its very top (where a
// window asks for the page).
enum class ChatViewStart { Middle, Top };

inline const char* ChatViewStartName(ChatViewStart start) {
    return start == ChatViewStart::Top ? "at the very top" : "in the middle";
}

// Stands the view at start, lets insertOlder add a page above, and gives the first message
// shown before with its offset, and that message with its offset after (empty when it is gone).
// Where a day separator stood above it, older messages of the day may show above it after.
inline std::pair<ChatViewTop, ChatViewTop> TopAroundOlderPage(ChatDisplayBox& view, ChatViewStart start,
                                                              const std::function<void()>& insertOlder) {
    auto settle = [] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    };
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(start == ChatViewStart::Top ? 0 : bar->maximum() / 2);
    const int stood = bar->value();
    settle();
    // A view that did not stay where it was put would measure some other place.
    if (bar->value() != stood) ADD_FAILURE() << "the view moved from " << stood << " to " << bar->value();
    const ChatViewTop before = TopMessageOfView(view);
    insertOlder();
    settle();
    const QModelIndex kept = view.IndexForMessageId(before.first);
    if (!kept.isValid()) return {before, {}};
    return {before, {before.first, view.visualRect(kept).top()}};
}
