#pragma once
// The rows of a conversation: messages from either side (text, picture, file), system
// notices, day separators and the typing row. Plain data plus their kind, selected text and
// clipboard text; the model owns them through shared pointers.
#include <QDateTime>
#include <QMetaType>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Session/xmppOutgoingChat.h"
#include "Windows/Chat/chat_display/ChatTextFormat.h"

// The row kind; 3 and 9 are not used. 1 to 8 are message rows.
enum ChatItemType : int {
    kChatItemOwnText = 1,
    kChatItemRemoteText = 2,
    kChatItemSystem = 4,
    kChatItemOwnImage = 5,
    kChatItemRemoteImage = 6,
    kChatItemOwnFile = 7,
    kChatItemRemoteFile = 8,
    kChatItemDate = 10,
    kChatItemTyping = 11,
};
inline bool IsMessageItemType(int type) { return type >= 1 && type <= 8; }

// The sending state of an own message.
enum ChatDeliveryState : int32_t {
    kDeliveryNone = 0,
    kDeliveryDelivered = 1,
    kDeliveryFailed = 2,
    kDeliverySending = 3,
};

// Where a file of a file row is.
enum FileContentState : int32_t {
    kFileNotDownloaded = 0,
    kFileDownloading = 1,
    kFileDownloaded = 2,
    kFileUploading = 3,
    kFileUploaded = 4,
};

// The answered message of a reply.
using ReplyReference = XMPP::ChatReplyPart;

struct ItemKey {
    UIDBare sender;
    std::string id;
};
// By sender id, then id as a NUL-terminated byte string.
struct ItemKeyLess {
    bool operator()(const ItemKey& a, const ItemKey& b) const;
};

// The look of a bubble, handed to its style part unchanged.
struct messageStyle_t {
    bool firstInGroup = true;
    bool lastInGroup = true;
    int32_t roundSide = 0;
    int32_t messageType = 0;
    int32_t styleExtra = 0;
};

// The file of a file row, and of the chats pane's file signals.
struct FileMessageData {
    std::string url;
    std::string fileName;
    std::string fileType;
    int64_t fileSize = 0;
    std::string localPath;
    int32_t contentState = kFileNotDownloaded;
};

struct ImageMessageData {
    std::string url;
    int32_t width = 100;
    int32_t height = 100;
};

// What a conversation window hands the model; the alternative index is the content kind.
enum MessageContentKind : int { kContentNone = 0, kContentText = 1, kContentImage = 2, kContentFile = 3, kContentStyledText = 4 };
struct TextContent {
    std::string text;
};
struct ImageContent {
    std::string localPath;
    std::string url;
};
struct FileContent {
    std::string localPath;
    FileMessageData file;
};
struct StyledTextContent {
    std::string text;
    XMPP::ChatMessageMarkup styling;
};
using MessageContent = std::variant<std::monostate, TextContent, ImageContent, FileContent, StyledTextContent>;

class ChatItemData {
public:
    explicit ChatItemData(ItemKey key) : key(std::move(key)) {}
    virtual ~ChatItemData() = default;
    virtual ChatItemType Type() const = 0;
    // The text of [min(from, to), max(from, to)); rows without text ranges give their copy text.
    virtual std::string GetSelectedText(int from, int to) const;
    virtual std::string GetCopyText() const = 0;

    const ItemKey key;
};

class ChatMessageData : public ChatItemData {
public:
    using ChatItemData::ChatItemData;

    bool showTime = true;
    bool showName = true;
    bool markerVisible = false;
    messageStyle_t messageStyle;
    QDateTime time;
    int32_t deliveryState = kDeliveryNone;
    std::string msgId;
    std::map<std::string, std::string> attributes;
    bool bPriority = false;
    int32_t alertInterval = 0;
    QDateTime alertExpireTime;
    UIDBare sender;
    int64_t order = 0;  // the stored order among messages of one time (0: none, a live one)
};

class ChatRemoteMessageData : public ChatMessageData {
public:
    using ChatMessageData::ChatMessageData;
};

// The text rows share their fields and their text cut.
struct ChatTextFields {
    std::string html;
    std::string body;
    std::vector<MentionRange> mentions;
    std::vector<ReplyReference> replies;
};

class MessageFromSelfData : public ChatMessageData, public ChatTextFields {
public:
    using ChatMessageData::ChatMessageData;
    ChatItemType Type() const override { return kChatItemOwnText; }
    std::string GetSelectedText(int from, int to) const override;
    std::string GetCopyText() const override;
};

class MessageFromRemoteData : public ChatRemoteMessageData, public ChatTextFields {
public:
    using ChatRemoteMessageData::ChatRemoteMessageData;
    ChatItemType Type() const override { return kChatItemRemoteText; }
    std::string GetSelectedText(int from, int to) const override;
    std::string GetCopyText() const override;
};

class SystemMessageData : public ChatMessageData {
public:
    using ChatMessageData::ChatMessageData;
    ChatItemType Type() const override { return kChatItemSystem; }
    std::string GetCopyText() const override { return text; }
    std::string text;
};

class ImageMessageFromSelfData : public ImageMessageData, public ChatMessageData {
public:
    explicit ImageMessageFromSelfData(ItemKey key) : ChatMessageData(std::move(key)) {}
    ChatItemType Type() const override { return kChatItemOwnImage; }
    std::string GetCopyText() const override;
    bool uploading = false;
    int32_t uploadProgress = 0;
    std::string sourcePath;
    // Why the upload failed, for the picture; empty when nothing is to be said.
    std::string uploadError;
};

class ImageMessageFromRemoteData : public ImageMessageData, public ChatRemoteMessageData {
public:
    explicit ImageMessageFromRemoteData(ItemKey key) : ChatRemoteMessageData(std::move(key)) {}
    ChatItemType Type() const override { return kChatItemRemoteImage; }
    std::string GetCopyText() const override;
};

class FileMessageFromSelfData : public FileMessageData, public ChatMessageData {
public:
    explicit FileMessageFromSelfData(ItemKey key) : ChatMessageData(std::move(key)) {}
    ChatItemType Type() const override { return kChatItemOwnFile; }
    std::string GetCopyText() const override;
    int32_t uploadProgress = 0;
    std::string sourcePath;
    // Why the upload failed, for the file card; empty when nothing is to be said.
    std::string uploadError;
};

class FileMessageFromRemoteData : public FileMessageData, public ChatRemoteMessageData {
public:
    explicit FileMessageFromRemoteData(ItemKey key) : ChatRemoteMessageData(std::move(key)) {}
    ChatItemType Type() const override { return kChatItemRemoteFile; }
    std::string GetCopyText() const override;
};

class MessageDateData : public ChatItemData {
public:
    using ChatItemData::ChatItemData;
    ChatItemType Type() const override { return kChatItemDate; }
    std::string GetCopyText() const override;
    // Local midnight of the day the separator opens.
    QDateTime time;
};

struct ChatStateEntry {
    int32_t state = 0;
    QDateTime time;
};

class ChatStateData : public ChatItemData {
public:
    using ChatItemData::ChatItemData;
    ChatItemType Type() const override { return kChatItemTyping; }
    std::string GetCopyText() const override { return std::string(); }
    std::map<std::string, ChatStateEntry> states;
};

// The row is a message row within 60 seconds of t, either way.
bool IsCloseInTime(const ChatItemData& row, const QDateTime& t);
// The row already shows this content.
bool IsSameContent(const ChatItemData& row, const MessageContent& content);

// The plain text of chat HTML, read by a document that loads no resources.
QString ChatHtmlToPlainText(const std::string& html);

// Registers the row pointer types under their names; any thread, any number of times.
void RegisterChatItemMetaTypes();

Q_DECLARE_METATYPE(ChatItemType)
Q_DECLARE_METATYPE(std::shared_ptr<MessageFromSelfData>)
Q_DECLARE_METATYPE(std::shared_ptr<MessageFromRemoteData>)
Q_DECLARE_METATYPE(std::shared_ptr<SystemMessageData>)
Q_DECLARE_METATYPE(std::shared_ptr<ImageMessageFromSelfData>)
Q_DECLARE_METATYPE(std::shared_ptr<ImageMessageFromRemoteData>)
Q_DECLARE_METATYPE(std::shared_ptr<FileMessageFromSelfData>)
Q_DECLARE_METATYPE(std::shared_ptr<FileMessageFromRemoteData>)
Q_DECLARE_METATYPE(std::shared_ptr<MessageDateData>)
Q_DECLARE_METATYPE(std::shared_ptr<ChatStateData>)
Q_DECLARE_METATYPE(std::shared_ptr<ChatMessageData>)
