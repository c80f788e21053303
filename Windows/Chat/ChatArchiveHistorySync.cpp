#include "Windows/Chat/ChatArchiveHistorySync.h"

#include <memory>
#include <string>
#include <utility>

#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "Windows/Chat/ChatWindowManager.h"

namespace {

constexpr const char* kArchiveNotRunning = "the message archive is not running";

// Each call finds the archive running now: the service starts with the account database and
// stops at sign-out, while the manager lives on.
class ArchiveHistorySync : public ChatHistorySync {
public:
    int32_t GetSyncRecentMessages(Done onDone, Failed onFailed) override {
        const auto archive = MessageArchiveService::Instance();
        if (!archive) return Refuse(onFailed);
        return archive->GetSyncRecentMessages(AsDone(std::move(onDone)), AsError(std::move(onFailed)));
    }
    int32_t GetSyncRecentMUCChatMessages(const std::string& roomName, Done onDone, Failed onFailed) override {
        const auto archive = MessageArchiveService::Instance();
        if (!archive) return Refuse(onFailed);
        return archive->GetSyncRecentMUCChatMessages(roomName, AsDone(std::move(onDone)), AsError(std::move(onFailed)));
    }
    int32_t GetSyncMUCChatMarkers(const std::string& roomName, Done onDone, Failed onFailed) override {
        const auto archive = MessageArchiveService::Instance();
        if (!archive) return Refuse(onFailed);
        return archive->GetSyncMUCChatMarkers(
            roomName,
            [onDone = std::move(onDone)](int32_t id, std::list<ResultChatMessage> results) {
                if (onDone) onDone(id, std::move(results), 0);
            },
            AsError(std::move(onFailed)));
    }
    void CancelRequest(int32_t requestId) override {
        if (const auto archive = MessageArchiveService::Instance()) archive->CancelRequest(requestId);
    }

private:
    static int32_t Refuse(const Failed& onFailed) {
        if (onFailed) onFailed(0, kArchiveNotRunning);
        return 0;
    }
    static MessageArchiveService::SyncDone AsDone(Done onDone) {
        return [onDone = std::move(onDone)](int32_t id, std::list<ResultChatMessage> results, uint64_t purgeMs) {
            if (onDone) onDone(id, std::move(results), static_cast<int64_t>(purgeMs));
        };
    }
    static MessageArchiveService::SyncError AsError(Failed onFailed) {
        return [onFailed = std::move(onFailed)](int32_t id, const std::string& error) {
            if (onFailed) onFailed(id, error);
        };
    }
};

}  // namespace

void RegisterChatHistorySyncFromArchive() { ChatHistorySync::Set(std::make_shared<ArchiveHistorySync>()); }
