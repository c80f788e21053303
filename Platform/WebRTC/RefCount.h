/*
 * Keeps heap objects alive through a count held inside the object itself. make_ref_counted wraps T
 * in RefCountedObject, whose count starts at zero, and the scoped_refptr built around the new
 * pointer takes the first reference. Copying a scoped_refptr adds a reference, moving hands it
 * over with the count unchanged, and destruction drops it; the drop that takes the count to zero
 * deletes the object.
 */
#pragma once
// Shared ownership with an intrusive count, for the objects that callers hold through
// counted references (factories, connections, channels, tracks).
#include <atomic>
#include <cstddef>
#include <utility>

namespace zrtc {

enum class RefCountReleaseStatus { kDroppedLastRef, kOtherRefsRemained };

class RefCountInterface {
public:
    virtual void AddRef() const = 0;
    virtual RefCountReleaseStatus Release() const = 0;

protected:
    virtual ~RefCountInterface() = default;
};

// Adds the count to T; the object deletes itself when the last reference goes.
template <class T>
class RefCountedObject : public T {
public:
    template <class... Args>
    explicit RefCountedObject(Args&&... args) : T(std::forward<Args>(args)...) {}

    void AddRef() const override { count_.fetch_add(1, std::memory_order_relaxed); }
    RefCountReleaseStatus Release() const override {
        // fetch_sub returns the value before the subtraction, so 1 means this call took the count
        // to 0. The acquire-release order makes writes done by other holders before their release
        // visible to the destructor. No member may be touched after the delete.
        if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
            return RefCountReleaseStatus::kDroppedLastRef;
        }
        return RefCountReleaseStatus::kOtherRefsRemained;
    }
    bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }

protected:
    ~RefCountedObject() override = default;

private:
    mutable std::atomic<int> count_{0};
};

template <class T>
class scoped_refptr {
public:
    using element_type = T;

    scoped_refptr() = default;
    scoped_refptr(std::nullptr_t) {}
    scoped_refptr(T* p) : ptr_(p) {
        if (ptr_) ptr_->AddRef();
    }
    scoped_refptr(const scoped_refptr& r) : scoped_refptr(r.ptr_) {}
    template <class U>
    scoped_refptr(const scoped_refptr<U>& r) : scoped_refptr(r.get()) {}
    scoped_refptr(scoped_refptr&& r) noexcept : ptr_(r.release()) {}
    template <class U>
    scoped_refptr(scoped_refptr<U>&& r) noexcept : ptr_(r.release()) {}
    ~scoped_refptr() {
        if (ptr_) ptr_->Release();
    }

    // The argument is taken by value, so the new reference exists before the old one is dropped:
    // the swap puts the old pointer into r, whose destructor releases it.
    scoped_refptr& operator=(scoped_refptr r) noexcept {
        std::swap(ptr_, r.ptr_);
        return *this;
    }

    T* get() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    T& operator*() const { return *ptr_; }
    T* operator->() const { return ptr_; }
    // Gives up the reference without releasing it.
    T* release() {
        T* p = ptr_;
        ptr_ = nullptr;
        return p;
    }

    friend bool operator==(const scoped_refptr& a, const scoped_refptr& b) { return a.ptr_ == b.ptr_; }
    friend bool operator==(const scoped_refptr& a, std::nullptr_t) { return a.ptr_ == nullptr; }

private:
    T* ptr_ = nullptr;
};

template <class T, class... Args>
scoped_refptr<T> make_ref_counted(Args&&... args) {
    return scoped_refptr<T>(new RefCountedObject<T>(std::forward<Args>(args)...));
}

}  // namespace zrtc
