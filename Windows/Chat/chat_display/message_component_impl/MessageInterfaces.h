#pragma once
// What a bubble offers its filler: one small interface per concern. The parts implement
// one each, the bubbles all of them and forward; a caller holding a QWidget* of a bubble
// reaches them with qobject_cast.
#include <QDateTime>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "Windows/Chat/chat_display/ChatItemData.h"

// One reader's marker: the row it points at (-1 when not loaded) and when it was sent.
struct markerEntry_t {
    UIDBare user;
    int row = -1;
    QDateTime time;
};
using MarkerLists = std::map<std::string, std::vector<markerEntry_t>>;

class MessageDisplaynameInterface {
public:
    virtual ~MessageDisplaynameInterface() = default;
    virtual void SetDisplayname(const std::string& name) = 0;
    virtual void SetDisplaynameVisible(bool visible) = 0;
};

class MessageTimestampInterface {
public:
    virtual ~MessageTimestampInterface() = default;
    virtual void SetTimestamp(const QDateTime& time) = 0;
    virtual void SetTimestampVisible(bool visible) = 0;
};

class MessageContentTextInterface {
public:
    virtual ~MessageContentTextInterface() = default;
    // html is finished display HTML (made from escaped text); the box never loads resources.
    virtual void SetContentText(const std::string& html) = 0;
};

class MessageContentImageInterface {
public:
    virtual ~MessageContentImageInterface() = default;
    virtual void SetImageUrl(const std::string& url) = 0;
    // Swaps: the caller gets the previous picture back.
    virtual void SetImage(QPixmap& pixmap) = 0;
    virtual void SetImageFile(const std::string& path) = 0;
    virtual void SetLoadingVisible(bool visible) = 0;
    virtual void SetLoadingPercentage(int percent) = 0;
    virtual QSize GetImageSize() = 0;
};

class MessageContentFileInterface {
public:
    virtual ~MessageContentFileInterface() = default;
    virtual void SetFileInfo(const std::string& url, const std::string& sourcePath, const std::string& fileName,
                             const std::string& fileType, int64_t fileSize, const std::string& localPath) = 0;
    virtual void SetFileContentState(FileContentState state) = 0;
    virtual void SetLoadingPercentage(int percent) = 0;
};

class MessageStyleInterface {
public:
    virtual ~MessageStyleInterface() = default;
    virtual void SetMessageStyle(const messageStyle_t& style) = 0;
};

class MessageMarkerInterface {
public:
    virtual ~MessageMarkerInterface() = default;
    // 0 none, 1 delivered, 2 not delivered, 3 sending.
    virtual void SetDeliveryState(int state) = 0;
    // chatKind 1 is a one-to-one chat.
    virtual void SetMarkers(const MarkerLists& markers, bool isPriority, int chatKind) = 0;
    virtual void SetMarkerVisible(bool visible) = 0;
};

class MessageReplyInterface {
public:
    virtual ~MessageReplyInterface() = default;
    virtual bool IsInReplyContent(const QPoint& globalPos) = 0;
};

class MessageImageUploadInterface {
public:
    virtual ~MessageImageUploadInterface() = default;
    virtual void SetUploadingVisible(bool visible) = 0;
    virtual void SetUploadPercentage(int percent) = 0;
};

class MessageFileUploadInterface {
public:
    virtual ~MessageFileUploadInterface() = default;
    virtual void SetUploadPercentage(int percent) = 0;
};

Q_DECLARE_INTERFACE(MessageDisplaynameInterface, "MessageDisplaynameInterface")
Q_DECLARE_INTERFACE(MessageTimestampInterface, "MessageTimestampInterface")
Q_DECLARE_INTERFACE(MessageContentTextInterface, "MessageContentTextInterface")
Q_DECLARE_INTERFACE(MessageContentImageInterface, "MessageContentImageInterface")
Q_DECLARE_INTERFACE(MessageContentFileInterface, "MessageContentFileInterface")
Q_DECLARE_INTERFACE(MessageStyleInterface, "MessageStyleInterface")
Q_DECLARE_INTERFACE(MessageMarkerInterface, "MessageMarkerInterface")
Q_DECLARE_INTERFACE(MessageReplyInterface, "MessageReplyInterface")
Q_DECLARE_INTERFACE(MessageImageUploadInterface, "MessageImageUploadInterface")
Q_DECLARE_INTERFACE(MessageFileUploadInterface, "MessageFileUploadInterface")
