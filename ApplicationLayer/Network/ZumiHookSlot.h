#pragma once
// The process-wide registration of a subsystem that may be absent from the build: empty
// until that subsystem registers itself, and callers skip their call while it is empty.
#include <memory>
#include <mutex>

template <class T>
class ZumiHookSlot {
public:
    static std::shared_ptr<T> Get() {
        std::lock_guard lock(mutex_);
        return value_;
    }
    static void Set(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    static inline std::mutex mutex_;
    static inline std::shared_ptr<T> value_;
};
