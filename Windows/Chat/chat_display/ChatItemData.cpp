#include "Windows/Chat/chat_display/ChatItemData.h"

#include <QCoreApplication>
#include <QLocale>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "Windows/Chat/ChatContentText.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/QtGUI/DateTexts.h"

namespace {

std::string ChatRowTr(const char* text, const char* comment) {
    return QCoreApplication::translate("ChatItemData", text, comment).toStdString();
}

std::string ChatRowSenderLine(const UIDBare& sender) {
    if (IsMyUID(sender)) return ChatRowTr("Me", "Me");
    if (sender.IsNull() || !sender.jid()) return std::string();
    return GetUserDisplayName(sender.account_name(), false, std::string());
}

std::string ChatRowTimeText(const QDateTime& time) { return QtDateTimeToString(time.toLocalTime(), kDateTimeShort); }

// [min, max) of the plain text in UTF-16 units, widened so no surrogate pair is cut.
std::string ChatRowCut(const std::string& html, int from, int to) {
    const QString plain = ChatHtmlToPlainText(html);
    const int n = static_cast<int>(plain.size());
    int start = std::clamp(std::min(from, to), 0, n);
    int end = std::clamp(std::max(from, to), 0, n);
    if (start >= end) return std::string();
    if (start > 0 && plain.at(start).isLowSurrogate() && plain.at(start - 1).isHighSurrogate()) --start;
    if (end < n && plain.at(end).isLowSurrogate() && plain.at(end - 1).isHighSurrogate()) ++end;
    return plain.mid(start, end - start).toStdString();
}

std::string ChatRowTextCopy(const std::string& nameLine, const ChatMessageData& row, const std::string& html) {
    std::string text;
    if (row.showName) text += nameLine + "\n";
    text += ChatHtmlToPlainText(html).toStdString();
    if (row.showTime) text += "\n" + ChatRowTimeText(row.time) + "\n";
    return text;
}

std::string ChatRowImageCopy(const ChatMessageData& row) {
    return ChatRowSenderLine(row.sender) + "\n[" + ChatRowTr("Image", "chat image") + "]\n";
}

std::string ChatRowFileCopy(const ChatMessageData& row, const FileMessageData& file) {
    return ChatRowSenderLine(row.sender) + "\n[" + ChatRowTr("File", "chat file") + file.fileName + " " +
           FormatFileSize(file.fileSize) + "]\n";
}

bool ChatRowSameMentions(const std::vector<MentionRange>& a, const std::vector<MentionRange>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const MentionRange& x, const MentionRange& y) {
        return x.jid == y.jid && x.begin == y.begin && x.end == y.end;
    });
}

bool ChatRowSameText(const ChatTextFields& row, const MessageContent& content) {
    if (const auto* text = std::get_if<TextContent>(&content)) return row.body == text->text;
    if (const auto* styled = std::get_if<StyledTextContent>(&content))
        return row.body == styled->text && ChatRowSameMentions(row.mentions, styled->styling.mentions);
    return false;
}

}  // namespace

bool ItemKeyLess::operator()(const ItemKey& a, const ItemKey& b) const {
    if (a.sender.id() != b.sender.id()) return a.sender.id() < b.sender.id();
    return std::strcmp(a.id.c_str(), b.id.c_str()) < 0;
}

std::string ChatItemData::GetSelectedText(int /*from*/, int /*to*/) const { return GetCopyText(); }

std::string MessageFromSelfData::GetSelectedText(int from, int to) const { return ChatRowCut(html, from, to); }
std::string MessageFromRemoteData::GetSelectedText(int from, int to) const { return ChatRowCut(html, from, to); }

std::string MessageFromSelfData::GetCopyText() const { return ChatRowTextCopy(ChatRowTr("Me", "Me"), *this, html); }
std::string MessageFromRemoteData::GetCopyText() const {
    return ChatRowTextCopy(ChatRowSenderLine(sender), *this, html);
}

std::string ImageMessageFromSelfData::GetCopyText() const { return ChatRowImageCopy(*this); }
std::string ImageMessageFromRemoteData::GetCopyText() const { return ChatRowImageCopy(*this); }
std::string FileMessageFromSelfData::GetCopyText() const { return ChatRowFileCopy(*this, *this); }
std::string FileMessageFromRemoteData::GetCopyText() const { return ChatRowFileCopy(*this, *this); }

std::string MessageDateData::GetCopyText() const {
    // Month names of the C locale, whatever the user's locale.
    return QLocale::c().toString(time.toLocalTime(), QStringLiteral("yyyy MMM d")).toStdString() + "\n";
}

bool IsCloseInTime(const ChatItemData& row, const QDateTime& t) {
    if (!IsMessageItemType(row.Type())) return false;
    const auto* message = dynamic_cast<const ChatMessageData*>(&row);
    if (!message || !message->time.isValid() || !t.isValid()) return false;
    return std::llabs(message->time.msecsTo(t)) <= 60000;
}

bool IsSameContent(const ChatItemData& row, const MessageContent& content) {
    switch (row.Type()) {
        case kChatItemOwnText:
            return ChatRowSameText(static_cast<const MessageFromSelfData&>(row), content);
        case kChatItemRemoteText:
            return ChatRowSameText(static_cast<const MessageFromRemoteData&>(row), content);
        case kChatItemSystem: {
            const auto* text = std::get_if<TextContent>(&content);
            return text && static_cast<const SystemMessageData&>(row).text == ConvertToHtml(text->text, {}, true, false);
        }
        case kChatItemOwnImage:
        case kChatItemRemoteImage: {
            const auto* image = std::get_if<ImageContent>(&content);
            const auto* data = dynamic_cast<const ImageMessageData*>(&row);
            return image && data && data->url == image->url;
        }
        case kChatItemOwnFile:
        case kChatItemRemoteFile: {
            const auto* file = std::get_if<FileContent>(&content);
            const auto* data = dynamic_cast<const FileMessageData*>(&row);
            return file && data && data->url == file->file.url;
        }
        default:
            return false;
    }
}

QString ChatHtmlToPlainText(const std::string& html) {
    // One document for the program's life: setHtml on a kept document is much cheaper than
    // building one per row. GUI thread only.
    static ChatPlainTextDocument* document = new ChatPlainTextDocument();
    document->setHtml(QString::fromUtf8(html.data(), static_cast<qsizetype>(html.size())));
    return document->toPlainText();
}

void RegisterChatItemMetaTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<ChatItemType>("ChatItemType");
        qRegisterMetaType<std::shared_ptr<MessageFromSelfData>>("std::shared_ptr<MessageFromSelfData>");
        qRegisterMetaType<std::shared_ptr<MessageFromRemoteData>>("std::shared_ptr<MessageFromRemoteData>");
        qRegisterMetaType<std::shared_ptr<SystemMessageData>>("std::shared_ptr<SystemMessageData>");
        qRegisterMetaType<std::shared_ptr<ImageMessageFromSelfData>>("std::shared_ptr<ImageMessageFromSelfData>");
        qRegisterMetaType<std::shared_ptr<ImageMessageFromRemoteData>>("std::shared_ptr<ImageMessageFromRemoteData>");
        qRegisterMetaType<std::shared_ptr<FileMessageFromSelfData>>("std::shared_ptr<FileMessageFromSelfData>");
        qRegisterMetaType<std::shared_ptr<FileMessageFromRemoteData>>("std::shared_ptr<FileMessageFromRemoteData>");
        qRegisterMetaType<std::shared_ptr<MessageDateData>>("std::shared_ptr<MessageDateData>");
        qRegisterMetaType<std::shared_ptr<ChatStateData>>("std::shared_ptr<ChatStateData>");
        qRegisterMetaType<std::shared_ptr<ChatMessageData>>("std::shared_ptr<ChatMessageData>");
    });
}
