#pragma once
// Where library values cross into the program: presence and chat-state conversions, and the
// message bookmarks kept in private XML storage ("bookmarks" in "zumi:bookmarks").
#include <gloox/gloox.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/PresenceAdditions.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"

namespace gloox {
class Tag;
}

namespace XMPP {

// The program's presence values.
enum PresenceRecvType : int {
    kPresenceAvailable = 0,
    kPresenceChat = 1,
    kPresenceAway = 2,
    kPresenceDnd = 3,
    kPresenceXa = 4,
    kPresenceUnavailable = 5,
    kPresenceProbe = 6,
    kPresenceError = 7,
    kPresenceInvalid = 8,
    kPresenceUnregistered = 11,
};

// Invisible reads as extended away; a value outside PresenceKind is logged and reads invalid.
PresenceRecvType ConvertPresenceType(int kind);
inline PresenceRecvType ConvertPresenceType(PresenceKind kind) { return ConvertPresenceType(static_cast<int>(kind)); }

// To the library's chat state; an unknown value is logged and becomes "gone".
gloox::ChatStateType ConvertChatState(int state);

// One bookmarked message; the children of a "bookmark" element, named as the fields.
struct Bookmark {
    std::string id;
    std::string messageId;
    std::string chatId;
    std::string chatType;
    std::string senderDisplayName;
    std::string messagePreview;
    std::string messageDate;
    std::string chatTitle;
    std::string fileName;
    std::string thumbnailUrl;
    std::string messageType;
};

// The bookmarks of a "bookmarks" element in "zumi:bookmarks", in document order; those that
// lack one of id, message id, chat id, sender name, preview, date or chat title are dropped.
std::vector<Bookmark> ParseBookmarks(const gloox::Tag* element);

// Callbacks waiting for the server's answers to bookmark store and retrieve requests. Any
// thread may register; the answers arrive on the receiver. Callbacks run outside the lock.
class BookmarkCallbacks {
public:
    using StoreCallback = std::function<void(bool success, const std::string& error)>;
    using RetrieveCallback =
        std::function<void(bool success, const std::vector<Bookmark>& bookmarks, const std::string& error)>;

    static BookmarkCallbacks& Instance();

    void AddStore(const std::string& requestId, StoreCallback callback);
    void AddRetrieve(const std::string& requestId, RetrieveCallback callback);
    // An answer that arrives under `id` reaches the callback registered under `requestId`.
    void AddAlias(const std::string& id, const std::string& requestId);

    void OnStoreResult(const std::string& id, bool success);
    void OnRetrieveError(const std::string& id);
    // Every private XML element the server returns; true when it was the bookmark storage,
    // which then serves every waiting retrieve callback.
    bool OnBookmarks(const gloox::Tag* element);

    size_t WaitingRetrieves() const;
    void ClearForTesting();

private:
    // Takes the callback registered under id, directly or through its alias (the alias goes
    // either way). Null when neither map knows it.
    template <class Callback>
    Callback Take(std::map<std::string, Callback>& callbacks, const std::string& id);

    mutable std::mutex lock_;
    std::map<std::string, StoreCallback> store_;
    std::map<std::string, std::string> aliases_;
    std::map<std::string, RetrieveCallback> retrieve_;
};

}  // namespace XMPP
