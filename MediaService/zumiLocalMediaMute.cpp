#include "MediaService/zumiLocalMediaMute.h"

#include <utility>

namespace {

using Key = std::pair<ZumiLocalMediaMute::Medium, uint8_t>;

}  // namespace

struct ZumiLocalMediaMute::Shared {
    struct Entry {
        Key key;
        Follower follower;
    };
    mutable std::mutex stateLock;
    std::map<Key, bool> muted;
    std::map<uint64_t, std::shared_ptr<Entry>> followers;
    uint64_t nextId = 1;
    // Held while followers are told: changes reach each follower in the order they were made,
    // and a handle that goes waits for a call under way. Recursive: a follower may follow or
    // drop a handle from inside its call.
    std::recursive_mutex tellLock;

    bool Muted(const Key& key) const {
        auto it = muted.find(key);
        return it != muted.end() && it->second;
    }
};

ZumiLocalMediaMute& ZumiLocalMediaMute::Instance() {
    // Never destroyed: senders of other statics may drop their handles at the program's end.
    static auto* state = new ZumiLocalMediaMute;
    return *state;
}

ZumiLocalMediaMute::ZumiLocalMediaMute() : shared_(std::make_shared<Shared>()) {}
ZumiLocalMediaMute::~ZumiLocalMediaMute() = default;

bool ZumiLocalMediaMute::IsMuted(Medium medium, uint8_t feed) const {
    std::lock_guard g(shared_->stateLock);
    return shared_->Muted({medium, feed});
}

bool ZumiLocalMediaMute::SetMuted(Medium medium, bool muted, uint8_t feed) {
    const Key key{medium, feed};
    std::lock_guard tell(shared_->tellLock);
    std::vector<std::shared_ptr<Shared::Entry>> told;
    {
        std::lock_guard g(shared_->stateLock);
        if (shared_->Muted(key) == muted) return false;
        shared_->muted[key] = muted;
        for (const auto& [id, entry] : shared_->followers)
            if (entry->key == key) told.push_back(entry);
    }
    for (const auto& entry : told) entry->follower(muted);
    return true;
}

ZumiLocalMediaMute::Following ZumiLocalMediaMute::Follow(Medium medium, Follower follower, uint8_t feed) {
    if (!follower) return {};
    auto entry = std::make_shared<Shared::Entry>(Shared::Entry{{medium, feed}, std::move(follower)});
    std::lock_guard tell(shared_->tellLock);
    uint64_t id;
    bool muted;
    {
        std::lock_guard g(shared_->stateLock);
        id = shared_->nextId++;
        shared_->followers[id] = entry;
        muted = shared_->Muted(entry->key);
    }
    entry->follower(muted);
    std::weak_ptr<Shared> weak = shared_;
    return std::shared_ptr<void>(nullptr, [weak, id](void*) {
        auto shared = weak.lock();
        if (!shared) return;
        std::lock_guard tell(shared->tellLock);
        std::lock_guard g(shared->stateLock);
        shared->followers.erase(id);
    });
}
