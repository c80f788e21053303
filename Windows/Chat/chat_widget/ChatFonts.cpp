/*
 * Builds the chat fonts and text metrics once each, on first call, from one family list with Arial
 * first.
 */
#include "Windows/Chat/chat_widget/ChatFonts.h"

#include <QStringList>

namespace {

QFont ChatFontsMake(int points) {
    QFont font;
    font.setFamilies(QStringList{QStringLiteral("Arial"), QStringLiteral("Microsoft YaHei")});
    font.setPointSize(points);
    return font;
}

}  // namespace

// The reference is writable and shared: a change made through it is seen by each later caller.
QFont& GetChatMessageFont() {
    static QFont font = ChatFontsMake(11);
    return font;
}

QFont& GetChatContentFont() {
    static QFont font = ChatFontsMake(11);
    return font;
}

const QFontMetrics& GetChatMediumFontMetrics() {
    static const QFontMetrics metrics(ChatFontsMake(10));
    return metrics;
}

const QFontMetrics& GetChatSmallFontMetrics() {
    static const QFontMetrics metrics(ChatFontsMake(8));
    return metrics;
}
