/*
 * Translates presence and chat-state numbers between the program and gloox, reads bookmark
 * elements, and passes the server's bookmark answers to the callbacks that wait for them. A
 * request registers its callback under an id, and an alias can lead a second id to it. A store
 * result or a retrieve error takes one callback by id, while a received bookmark element answers
 * all waiting retrieves at once. The maps share one mutex, and a callback is moved out of its map
 * before it is called, so it runs at most once per registration.
 */
#include "ApplicationLayer/XMPP/Session/xmppAPI.h"

#include <gloox/tag.h>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {
namespace {

const char kBookmarksName[] = "bookmarks";
const char kBookmarksNs[] = "zumi:bookmarks";

// A missing child and a child without text both give an empty string, so ParseBookmarks needs only
// one emptiness test for either case.
std::string ChildText(const gloox::Tag* tag, const char* name) {
    const gloox::Tag* child = tag->findChild(name);
    return child ? child->cdata() : std::string();
}

}  // namespace

PresenceRecvType ConvertPresenceType(int kind) {
    // There is no default case: a number that matches no enumerator leaves the switch and reaches
    // the log line below.
    switch (static_cast<PresenceKind>(kind)) {
        case PresenceKind::Available: return kPresenceAvailable;
        case PresenceKind::Chat: return kPresenceChat;
        case PresenceKind::Away: return kPresenceAway;
        case PresenceKind::Dnd: return kPresenceDnd;
        case PresenceKind::Xa: return kPresenceXa;
        case PresenceKind::Unavailable: return kPresenceUnavailable;
        case PresenceKind::Probe: return kPresenceProbe;
        case PresenceKind::Invisible: return kPresenceXa;
        case PresenceKind::Error: return kPresenceError;
        case PresenceKind::Invalid: return kPresenceInvalid;
    }
    zumiLog((ZumiFormat("(xmppAPI.cpp) Unknown gloox PresenceType %d") % kind).str(), 0);
    return kPresenceInvalid;
}

// The program's states are single bits, so a combination such as 3 (active and composing) matches
// no case and counts as unknown.
gloox::ChatStateType ConvertChatState(int state) {
    switch (state) {
        case kChatActive: return gloox::ChatStateActive;
        case kChatComposing: return gloox::ChatStateComposing;
        case kChatPaused: return gloox::ChatStatePaused;
        case kChatInactive: return gloox::ChatStateInactive;
        case kChatGone: return gloox::ChatStateGone;
        default: break;
    }
    zumiLog("Unknown XMPP::ChatState " + std::to_string(state), 0);
    return gloox::ChatStateGone;
}

// Null, or an element of another name, gives the same empty list as storage without bookmarks. The
// namespace is not looked at here; OnBookmarks compares it before it calls.
std::vector<Bookmark> ParseBookmarks(const gloox::Tag* element) {
    std::vector<Bookmark> list;
    if (!element || element->name() != kBookmarksName) return list;
    for (const gloox::Tag* child : element->children()) {
        if (child->name() != "bookmark") continue;
        Bookmark b;
        b.id = ChildText(child, "id");
        b.messageId = ChildText(child, "messageId");
        b.chatId = ChildText(child, "chatId");
        b.chatType = ChildText(child, "chatType");
        b.senderDisplayName = ChildText(child, "senderDisplayName");
        b.messagePreview = ChildText(child, "messagePreview");
        b.messageDate = ChildText(child, "messageDate");
        b.chatTitle = ChildText(child, "chatTitle");
        b.fileName = ChildText(child, "fileName");
        b.thumbnailUrl = ChildText(child, "thumbnailUrl");
        b.messageType = ChildText(child, "messageType");
        // Chat type, file name, thumbnail and message type may stay empty. A bookmark without
        // fileName is kept, one with an empty messagePreview is skipped, and the loop goes on with
        // the next child.
        if (b.id.empty() || b.messageId.empty() || b.chatId.empty() || b.senderDisplayName.empty() ||
            b.messagePreview.empty() || b.messageDate.empty() || b.chatTitle.empty())
            continue;
        list.push_back(std::move(b));
    }
    return list;
}

BookmarkCallbacks& BookmarkCallbacks::Instance() {
    static BookmarkCallbacks instance;
    return instance;
}

void BookmarkCallbacks::AddStore(const std::string& requestId, StoreCallback callback) {
    std::lock_guard<std::mutex> g(lock_);
    // A second registration under the same id replaces the first callback, which is then never
    // called.
    store_[requestId] = std::move(callback);
}

void BookmarkCallbacks::AddRetrieve(const std::string& requestId, RetrieveCallback callback) {
    std::lock_guard<std::mutex> g(lock_);
    retrieve_[requestId] = std::move(callback);
}

void BookmarkCallbacks::AddAlias(const std::string& id, const std::string& requestId) {
    std::lock_guard<std::mutex> g(lock_);
    // The alias is resolved only when an answer arrives, so it may be added before or after the
    // callback it leads to.
    aliases_[id] = requestId;
}

// The caller must hold lock_; locking here again would deadlock, as std::mutex is not recursive. A
// direct match wins over an alias. With aliases_["b"] = "a" and a callback under "a", taking "b"
// finds nothing directly, follows the alias, returns the callback and removes both entries.
template <class Callback>
Callback BookmarkCallbacks::Take(std::map<std::string, Callback>& callbacks, const std::string& id) {
    Callback found;
    auto it = callbacks.find(id);
    if (it != callbacks.end()) {
        // Moved out before the erase, which destroys the map's element.
        found = std::move(it->second);
        callbacks.erase(it);
        return found;
    }
    auto alias = aliases_.find(id);
    if (alias == aliases_.end()) return found;
    auto target = callbacks.find(alias->second);
    if (target != callbacks.end()) {
        found = std::move(target->second);
        callbacks.erase(target);
    }
    aliases_.erase(alias);
    return found;
}

void BookmarkCallbacks::OnStoreResult(const std::string& id, bool success) {
    // Filled under the lock and called after its release, so the callback may itself register
    // another request without a deadlock. A second answer with the same id finds nothing and is
    // only logged.
    StoreCallback callback;
    {
        std::lock_guard<std::mutex> g(lock_);
        callback = Take(store_, id);
    }
    if (!callback) {
        zumiLog("[BOOKMARK] No callback found for ID: " + id, 1);
        return;
    }
    callback(success, success ? std::string() : std::string("Failed to store bookmark data"));
}

// Fails just the one callback that belongs to this id; the other retrieves go on waiting.
void BookmarkCallbacks::OnRetrieveError(const std::string& id) {
    RetrieveCallback callback;
    {
        std::lock_guard<std::mutex> g(lock_);
        callback = Take(retrieve_, id);
    }
    if (!callback) {
        zumiLog("[BOOKMARK] No callback found for retrieve ID: " + id, 1);
        return;
    }
    callback(false, {}, "Failed to retrieve bookmark data");
}

bool BookmarkCallbacks::OnBookmarks(const gloox::Tag* element) {
    if (!element || element->name() != kBookmarksName || element->xmlns() != kBookmarksNs) return false;
    zumiLog((ZumiFormat("[BOOKMARK] Received bookmarks (children=%zu)") % element->children().size()).str(), 2);
    const std::vector<Bookmark> list = ParseBookmarks(element);
    std::map<std::string, RetrieveCallback> waiting;
    {
        std::lock_guard<std::mutex> g(lock_);
        // The swap empties retrieve_ in one step. A retrieve registered while the callbacks below
        // run lands in the emptied map and waits for the next answer.
        waiting.swap(retrieve_);
    }
    // The order is that of the request ids as text, not of registration: "10" is served before
    // "9". An empty callback is skipped, since calling it would throw.
    for (auto& [requestId, callback] : waiting)
        if (callback) callback(true, list, std::string());
    return true;
}

size_t BookmarkCallbacks::WaitingRetrieves() const {
    std::lock_guard<std::mutex> g(lock_);
    return retrieve_.size();
}

// Waiting callbacks are dropped without being called.
void BookmarkCallbacks::ClearForTesting() {
    std::lock_guard<std::mutex> g(lock_);
    store_.clear();
    aliases_.clear();
    retrieve_.clear();
}

}  // namespace XMPP
