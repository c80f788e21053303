#include "ApplicationLayer/TCPAPI/ZumiLauncherInterProcess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/interprocess/ipc/message_queue.hpp>
#include <cstring>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace bip = boost::interprocess;

namespace {

constexpr size_t kLauncherMessages = 100;
constexpr size_t kLauncherMessageSize = 1024;
constexpr size_t kLauncherLongUri = 512;

// Named queues live in /dev/shm: whose a queue is decides whether it is ours to use or remove.
bool QueueIsOurs(const std::string& name, bool* exists = nullptr) {
    struct stat info {};
    const bool found = ::stat(("/dev/shm/" + name).c_str(), &info) == 0;
    if (exists) *exists = found;
    return found && info.st_uid == geteuid();
}

uint32_t WordAt(const char* data, size_t offset) {
    uint32_t word = 0;
    std::memcpy(&word, data + offset, sizeof word);
    return word;
}

}  // namespace

std::shared_ptr<ZumiLauncherInterProcess> ZumiLauncherInterProcess::Instance() {
    static const std::shared_ptr<ZumiLauncherInterProcess> instance = std::make_shared<ZumiLauncherInterProcess>();
    return instance;
}

ZumiLauncherInterProcess::ZumiLauncherInterProcess(std::string prefix) : prefix_(std::move(prefix)) {
    try {
        queue_ = std::make_shared<zmt::dispatch::concurrent_queue>("com.zumi.ZumiLauncherInterProcess");
    } catch (const std::exception& e) {
        zumiLog((ZumiFormat("Error starting interprocess %s") % e.what()).str(), 0);
    }
}

ZumiLauncherInterProcess::~ZumiLauncherInterProcess() {
    Stop();
    std::unique_lock<std::mutex> g(loopLock_);
    loopEnded_.wait(g, [this] { return loopDone_; });
}

std::string ZumiLauncherInterProcess::ReceiveQueueName() const { return prefix_ + std::to_string(getpid()); }

std::string ZumiLauncherInterProcess::Uri() const {
    std::lock_guard<std::mutex> g(lock_);
    return uri_;
}

void ZumiLauncherInterProcess::Start(const std::string& uri) {
    {
        std::lock_guard<std::mutex> g(lock_);
        uri_ = uri;
    }
    if (!queue_) return;
    std::lock_guard<std::mutex> g(loopLock_);
    if (running_.exchange(true)) return;
    // A loop stopped a moment ago may not have seen the stop yet: it decides whether to end
    // under this lock, so it sees `running_` again and goes on. A second loop beside it would
    // take over the queue's name and leave the first waiting on a queue nobody can reach.
    if (!loopDone_) return;
    loopDone_ = false;
    try {
        zmt::dispatch::mouth(*queue_, "ZumiLauncherInterProcess::Start").submit([this] { p_ReceiveLoop(); });
    } catch (const std::exception& e) {
        zumiLog((ZumiFormat("Error starting interprocess %s") % e.what()).str(), 0);
        running_ = false;
        loopDone_ = true;
        loopEnded_.notify_all();
    }
}

void ZumiLauncherInterProcess::Stop() {
    if (!running_.exchange(false)) return;
    std::shared_ptr<void> held;
    {
        std::lock_guard<std::mutex> g(lock_);
        held = receiveQueue_;
    }
    if (!held) return;
    const char wake = 0;
    try {
        static_cast<bip::message_queue*>(held.get())->try_send(&wake, 1, 0);
    } catch (const bip::interprocess_exception&) {
    }
}

void ZumiLauncherInterProcess::p_ReceiveLoop() {
    const std::string name = ReceiveQueueName();
    // A queue of ours under this name was left by an earlier process with the same id.
    if (QueueIsOurs(name)) bip::message_queue::remove(name.c_str());
    // Whether to end is decided, and the queue taken down, under loopLock_: a Start meanwhile
    // either finds this loop going on or finds it gone, never half-way.
    auto end = [&] {
        {
            std::lock_guard<std::mutex> g(lock_);
            receiveQueue_.reset();
        }
        if (QueueIsOurs(name)) bip::message_queue::remove(name.c_str());
        loopDone_ = true;
        loopEnded_.notify_all();
    };
    try {
        auto queue = std::make_shared<bip::message_queue>(bip::create_only, name.c_str(), kLauncherMessages,
                                                          kLauncherMessageSize, bip::permissions(0600));
        {
            std::lock_guard<std::mutex> g(lock_);
            receiveQueue_ = queue;
        }
        char buffer[kLauncherMessageSize];
        for (;;) {
            {
                std::lock_guard<std::mutex> g(loopLock_);
                if (!running_) return end();
            }
            size_t received = 0;
            unsigned int priority = 0;
            queue->receive(buffer, sizeof buffer, received, priority);
            if (!running_) continue;  // stopped: nothing more is answered
            HandleMessage(buffer, received);
        }
    } catch (const bip::interprocess_exception&) {
        zumiLog("Error creating launcher interprocess queue.", 0);
    }
    std::lock_guard<std::mutex> g(loopLock_);
    end();
}

void ZumiLauncherInterProcess::HandleMessage(const char* data, size_t size) {
    if (size < 8) return;  // the wake-up, or nothing of the layout
    const uint32_t type = WordAt(data, 0);
    const uint32_t sender = WordAt(data, 4);
    if (type == kAskUri) return p_Answer();
    if (type != kAnswer || size < 12) return;
    const uint32_t length = WordAt(data, 8);
    if (length >= kLauncherLongUri || size < 12 + static_cast<size_t>(length)) return;
    std::lock_guard<std::mutex> g(lock_);
    const auto pending = pendingRequests_.find(sender);
    if (pending == pendingRequests_.end()) return;
    try {
        pending->second.set_value(std::string(data + 12, length));
    } catch (const std::future_error&) {
    }
    pendingRequests_.erase(pending);
}

void ZumiLauncherInterProcess::p_Answer() {
    const std::string name = AnswerQueueName();
    bool exists = false;
    // Only a launcher of this user's may hear the link: another user's queue gets nothing.
    if (!QueueIsOurs(name, &exists)) {
        if (exists) zumiLog("ZumiLauncherInterProcess: the launcher queue belongs to another user; not answered", 0);
        else zumiLog("Error recev launcher interprocess message.", 0);
        return;
    }
    const std::string uri = Uri();
    std::string answer(4, '\0');
    const uint32_t length = static_cast<uint32_t>(uri.size());
    std::memcpy(answer.data(), &length, sizeof length);
    if (uri.size() >= kLauncherLongUri)
        zumiLog("uri is abnormally long", 2);
    else
        answer += uri;
    try {
        bip::message_queue queue(bip::open_only, name.c_str());
        if (!queue.try_send(answer.data(), answer.size(), 0)) zumiLog("Error recev launcher interprocess message.", 0);
    } catch (const bip::interprocess_exception&) {
        zumiLog("Error recev launcher interprocess message.", 0);
    }
}
