#pragma once
// Named shared memory, mutexes and events between local processes, over POSIX shared memory
// objects. Every object is created exclusively with mode 0600; an object of the same name
// that belongs to another user or is readable by others is refused and left alone, so no
// other account can hand us (or read) a mapping. A leftover of our own (a crashed run) is
// replaced. Mutexes are robust: a holder that dies leaves the mutex to the next taker.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zplat {

// The name in the system's namespace of shared objects: "/" + prefix + name. The prefix is
// empty in the program; tests set one of their own so parallel runs never meet.
std::string SharedObjectPath(const std::string& name);
void SetSharedObjectPrefixForTesting(const std::string& prefix);

class SharedMapping {
public:
    // Null with *error set when the object cannot be had (a foreign one: "foreign").
    static std::unique_ptr<SharedMapping> Create(const std::string& name, size_t size, std::string* error);
    // Another process's side: maps an existing object read-write; null when absent or too small.
    static std::unique_ptr<SharedMapping> Open(const std::string& name, size_t size, std::string* error);
    ~SharedMapping();
    SharedMapping(const SharedMapping&) = delete;
    SharedMapping& operator=(const SharedMapping&) = delete;

    uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }
    int Handle() const { return fd_; }

private:
    SharedMapping(std::string path, int fd, uint8_t* data, size_t size, bool owner);
    std::string path_;
    int fd_;
    uint8_t* data_;
    size_t size_;
    bool owner_;  // the creator removes the name when it closes
};

// A process-shared, robust mutex in an object of its own.
class SharedMutex {
public:
    static std::unique_ptr<SharedMutex> Create(const std::string& name, std::string* error);
    static std::unique_ptr<SharedMutex> Open(const std::string& name, std::string* error);
    // 0 when taken (also when the last holder died holding it), ETIMEDOUT or another errno.
    int Lock(uint32_t timeoutMs);
    void Unlock();
    int Handle() const { return mapping_->Handle(); }

private:
    explicit SharedMutex(std::unique_ptr<SharedMapping> mapping) : mapping_(std::move(mapping)) {}
    std::unique_ptr<SharedMapping> mapping_;
};

// A manual-reset event: Set wakes every waiter and stays set until Reset.
class SharedEvent {
public:
    static std::unique_ptr<SharedEvent> Create(const std::string& name, std::string* error);
    static std::unique_ptr<SharedEvent> Open(const std::string& name, std::string* error);
    void Set();
    void Reset();
    // True when the event is (or becomes) set within the time.
    bool Wait(uint32_t timeoutMs);
    int Handle() const { return mapping_->Handle(); }

private:
    explicit SharedEvent(std::unique_ptr<SharedMapping> mapping) : mapping_(std::move(mapping)) {}
    std::unique_ptr<SharedMapping> mapping_;
};

}  // namespace zplat
