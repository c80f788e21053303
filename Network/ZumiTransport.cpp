/*
 * Holds the reference counting, owner link and rate measuring that transports share, plus a
 * loopback transport that hands sent data straight back to its owner. A transport keeps one
 * reference on its owner. The link changes under the mutex, but the owner is told of it after the
 * lock is released.
 */
#include "Network/ZumiTransport.h"

#include <chrono>

namespace {
std::mutex gClockMutex;
ZumiMsClock gClock;
}  // namespace

uint32_t ZumiNetNowMs() {
    {
        std::lock_guard lock(gClockMutex);
        // The replacement clock runs with gClockMutex held, so it must not call ZumiNetNowMs or
        // ZumiNetSetClock itself.
        if (gClock) return gClock();
    }
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void ZumiNetSetClock(ZumiMsClock clock) {
    std::lock_guard lock(gClockMutex);
    gClock = std::move(clock);
}

ZumiTransport::~ZumiTransport() {
    ZumiConnectionInterface* owner = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Cleared before RemoveTransport, so a SetOwner(nullptr) coming back from the owner finds
        // nothing to change.
        owner = std::exchange(owner_, nullptr);
    }
    if (owner) {
        owner->RemoveTransport(this);
        owner->Release();
    }
}

int ZumiTransport::AddRef() { return refs_.fetch_add(1) + 1; }

bool ZumiTransport::TryAddRef() {
    int count = refs_.load();
    // A failed exchange reloads count, so the loop ends as soon as another thread has taken it to
    // 0.
    while (count > 0)
        if (refs_.compare_exchange_weak(count, count + 1)) return true;
    return false;
}

int ZumiTransport::Release() {
    const int left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
}

void ZumiTransport::SetOwner(ZumiConnectionInterface* owner) {
    ZumiConnectionInterface* old = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (owner_ == owner) return;
        // Cleared before the old owner is told, so its call back into SetOwner returns at once.
        old = std::exchange(owner_, owner);
        if (owner) owner->AddRef();
    }
    if (old) {
        old->RemoveTransport(this);
        old->Release();
    }
    if (owner) owner->AddTransport(this);
}

ZumiConnectionInterface* ZumiTransport::GetOwner() {
    std::lock_guard lock(mutex_);
    // Counted under the lock: otherwise SetOwner could drop the last reference between reading the
    // pointer and adding to it. The caller must release it.
    if (owner_) owner_->AddRef();
    return owner_;
}

std::shared_ptr<ConnectContextInterface> ZumiTransport::GetContext() {
    ZumiAutoRef<ZumiConnectionInterface> owner = ZumiAutoRef<ZumiConnectionInterface>::Adopt(GetOwner());
    return owner ? owner->GetContext() : nullptr;
}

void ZumiTransport::AddObserver(const std::shared_ptr<ZumiConnectionObserverInterface>& observer) {
    std::lock_guard lock(mutex_);
    observers_.insert(observer);
}

void ZumiTransport::RemoveObserver(const std::shared_ptr<ZumiConnectionObserverInterface>& observer) {
    std::lock_guard lock(mutex_);
    observers_.erase(observer);
}

int ZumiRateMeter::Rate(uint32_t nowMs, int64_t counter) {
    // Unsigned subtraction stays right across the clock's wrap: sample 4294967290 and now 5 give
    // 11 ms.
    const uint32_t elapsed = nowMs - sampleMs_;
    // A zero interval would divide by zero and a shrunken counter would give a negative rate.
    // Both, like the first call, start a new baseline with rate 0.
    if (sampled_ && elapsed != 0 && counter >= sampleCount_) {
        // The sample stays where it is, so the interval grows from call to call until it passes
        // 500 ms.
        if (elapsed <= 500) return rate_;
        // Units per second: 1000 bytes more after 800 ms give 1000 * 1000 / 800 = 1250.
        rate_ = int((counter - sampleCount_) * 1000 / elapsed);
    } else {
        rate_ = 0;
    }
    sampled_ = true;
    sampleMs_ = nowMs;
    sampleCount_ = counter;
    return rate_;
}

void ZumiTransportLocal::p_Report(connection_status_enum status) {
    // Stored first, so an owner that calls GetStatus from the notification already sees the new
    // value.
    SetStatus(status);
    ZumiAutoRef<ZumiConnectionInterface> owner = ZumiAutoRef<ZumiConnectionInterface>::Adopt(GetOwner());
    if (owner) owner->TransportConnectionStatusChange(this, status);
}

void ZumiTransportLocal::Connect() { p_Report(kConnectionStatusConnected); }

void ZumiTransportLocal::Disconnect() { p_Report(kConnectionStatusDisconnected); }

int ZumiTransportLocal::Send(const uint8_t* data, int length, const ZumiSendDescriptor& descriptor) {
    bytesSent_ += length;
    bytesReceived_ += length;
    ZumiAutoRef<ZumiConnectionInterface> owner = ZumiAutoRef<ZumiConnectionInterface>::Adopt(GetOwner());
    // Delivery happens inside Send, on the caller's thread. Without an owner the data is dropped,
    // yet still counted and reported as accepted.
    if (owner) owner->OnReceiveData(this, data, length, descriptor.dataFormat);
    return length;
}

ZumiTransportInterface* ZumiConnectionInterface::FindTransport(int kind) {
    ZumiTransportInterface* found = nullptr;
    for (ZumiTransportInterface* t : GetTransports()) {
        if (!found && t->GetKind() == kind)
            found = t;  // keeps the reference GetTransports took
        else
            t->Release();
    }
    return found;
}

std::vector<ZumiAutoRef<ZumiTransportInterface>> ZumiConnectionInterface::HeldTransports() {
    std::vector<ZumiAutoRef<ZumiTransportInterface>> held;
    // Adopt, because GetTransports already took a reference; the constructor would add a second
    // one that nobody drops.
    for (ZumiTransportInterface* t : GetTransports()) held.push_back(ZumiAutoRef<ZumiTransportInterface>::Adopt(t));
    return held;
}
