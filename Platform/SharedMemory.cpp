#include "Platform/SharedMemory.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

namespace zplat {

namespace {

std::mutex& SharedPrefixLock() {
    static std::mutex lock;
    return lock;
}

std::string& SharedPrefix() {
    static std::string prefix;
    return prefix;
}

void SetSharedError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

timespec SharedDeadline(uint32_t timeoutMs, clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    t.tv_sec += timeoutMs / 1000;
    t.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

void InitRobustMutex(pthread_mutex_t* m) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(m, &a);
    pthread_mutexattr_destroy(&a);
}

int LockRobust(pthread_mutex_t* m, uint32_t timeoutMs) {
    // The wall clock: pthread_mutex_clocklock would follow the monotonic one, but the thread
    // checkers do not know it and would miss every lock taken with it.
    const timespec deadline = SharedDeadline(timeoutMs, CLOCK_REALTIME);
    const int r = pthread_mutex_timedlock(m, &deadline);
    if (r == EOWNERDEAD) {
        // The holder died: its changes may be half done, but the next holder rewrites the
        // header as a whole, so the mutex is simply made usable again.
        pthread_mutex_consistent(m);
        return 0;
    }
    return r;
}

struct SharedMutexBlock {
    pthread_mutex_t mutex;
};

struct SharedEventBlock {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int set;
};

}  // namespace

std::string SharedObjectPath(const std::string& name) {
    std::lock_guard<std::mutex> g(SharedPrefixLock());
    return "/" + SharedPrefix() + name;
}

void SetSharedObjectPrefixForTesting(const std::string& prefix) {
    std::lock_guard<std::mutex> g(SharedPrefixLock());
    SharedPrefix() = prefix;
}

SharedMapping::SharedMapping(std::string path, int fd, uint8_t* data, size_t size, bool owner)
    : path_(std::move(path)), fd_(fd), data_(data), size_(size), owner_(owner) {}

SharedMapping::~SharedMapping() {
    if (data_) munmap(data_, size_);
    if (fd_ >= 0) close(fd_);
    if (owner_) shm_unlink(path_.c_str());
}

std::unique_ptr<SharedMapping> SharedMapping::Create(const std::string& name, size_t size, std::string* error) {
    const std::string path = SharedObjectPath(name);
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) break;
        // Someone has the name. Only a private leftover of this user may be replaced.
        struct stat st {};
        const int old = shm_open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
        const bool ours = old >= 0 && fstat(old, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 0777) == 0600;
        if (old >= 0) close(old);
        if (!ours) {
            SetSharedError(error, "foreign");
            return nullptr;
        }
        shm_unlink(path.c_str());
    }
    if (fd < 0) {
        SetSharedError(error, std::string("shm_open: ") + std::strerror(errno));
        return nullptr;
    }
    // The umask can only narrow 0600; this keeps the mode exact whatever it is.
    fchmod(fd, 0600);
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        SetSharedError(error, std::string("ftruncate: ") + std::strerror(errno));
        close(fd);
        shm_unlink(path.c_str());
        return nullptr;
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        SetSharedError(error, std::string("mmap: ") + std::strerror(errno));
        close(fd);
        shm_unlink(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<SharedMapping>(new SharedMapping(path, fd, static_cast<uint8_t*>(data), size, true));
}

std::unique_ptr<SharedMapping> SharedMapping::Open(const std::string& name, size_t size, std::string* error) {
    const std::string path = SharedObjectPath(name);
    const int fd = shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        SetSharedError(error, std::string("shm_open: ") + std::strerror(errno));
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < size) {
        SetSharedError(error, "too small");
        close(fd);
        return nullptr;
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        SetSharedError(error, std::string("mmap: ") + std::strerror(errno));
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<SharedMapping>(new SharedMapping(path, fd, static_cast<uint8_t*>(data), size, false));
}

std::unique_ptr<SharedMutex> SharedMutex::Create(const std::string& name, std::string* error) {
    auto mapping = SharedMapping::Create(name, sizeof(SharedMutexBlock), error);
    if (!mapping) return nullptr;
    auto* block = new (mapping->Data()) SharedMutexBlock;
    InitRobustMutex(&block->mutex);
    return std::unique_ptr<SharedMutex>(new SharedMutex(std::move(mapping)));
}

std::unique_ptr<SharedMutex> SharedMutex::Open(const std::string& name, std::string* error) {
    auto mapping = SharedMapping::Open(name, sizeof(SharedMutexBlock), error);
    if (!mapping) return nullptr;
    return std::unique_ptr<SharedMutex>(new SharedMutex(std::move(mapping)));
}

int SharedMutex::Lock(uint32_t timeoutMs) {
    return LockRobust(&reinterpret_cast<SharedMutexBlock*>(mapping_->Data())->mutex, timeoutMs);
}

void SharedMutex::Unlock() { pthread_mutex_unlock(&reinterpret_cast<SharedMutexBlock*>(mapping_->Data())->mutex); }

std::unique_ptr<SharedEvent> SharedEvent::Create(const std::string& name, std::string* error) {
    auto mapping = SharedMapping::Create(name, sizeof(SharedEventBlock), error);
    if (!mapping) return nullptr;
    auto* block = new (mapping->Data()) SharedEventBlock;
    InitRobustMutex(&block->mutex);
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_init(&block->cond, &a);
    pthread_condattr_destroy(&a);
    block->set = 0;
    return std::unique_ptr<SharedEvent>(new SharedEvent(std::move(mapping)));
}

std::unique_ptr<SharedEvent> SharedEvent::Open(const std::string& name, std::string* error) {
    auto mapping = SharedMapping::Open(name, sizeof(SharedEventBlock), error);
    if (!mapping) return nullptr;
    return std::unique_ptr<SharedEvent>(new SharedEvent(std::move(mapping)));
}

void SharedEvent::Set() {
    auto* b = reinterpret_cast<SharedEventBlock*>(mapping_->Data());
    if (LockRobust(&b->mutex, 60000) != 0) return;
    b->set = 1;
    pthread_cond_broadcast(&b->cond);
    pthread_mutex_unlock(&b->mutex);
}

void SharedEvent::Reset() {
    auto* b = reinterpret_cast<SharedEventBlock*>(mapping_->Data());
    if (LockRobust(&b->mutex, 60000) != 0) return;
    b->set = 0;
    pthread_mutex_unlock(&b->mutex);
}

bool SharedEvent::Wait(uint32_t timeoutMs) {
    auto* b = reinterpret_cast<SharedEventBlock*>(mapping_->Data());
    const timespec deadline = SharedDeadline(timeoutMs, CLOCK_MONOTONIC);
    if (LockRobust(&b->mutex, timeoutMs) != 0) return false;
    int r = 0;
    while (!b->set && r != ETIMEDOUT) {
        r = pthread_cond_timedwait(&b->cond, &b->mutex, &deadline);
        if (r == EOWNERDEAD) {
            pthread_mutex_consistent(&b->mutex);
            r = 0;
        }
    }
    const bool set = b->set != 0;
    pthread_mutex_unlock(&b->mutex);
    return set;
}

}  // namespace zplat
