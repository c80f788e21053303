#pragma once
// Tells when a window is restacked, moved or resized, as the X server reports it: the
// ConfigureNotify of its top-level (the window itself, or the window manager's frame that
// holds it) among the root's children, and of the window itself. A connection of its own, so
// that nothing else reads its events; the owner watches Fd() and calls Drain when it is
// readable.
#include <cstdint>
#include <memory>
#include <string>

namespace zplat {

class StackingWatch {
public:
    // Null when the display cannot be opened or the window cannot be watched (gone).
    static std::unique_ptr<StackingWatch> Create(uint64_t window, const std::string& display = {});
    ~StackingWatch();
    StackingWatch(const StackingWatch&) = delete;
    StackingWatch& operator=(const StackingWatch&) = delete;

    // The connection's descriptor, readable when events wait.
    int Fd() const;
    // Reads every waiting event; true when the window or its top-level was configured
    // (restacked, moved, resized) or reparented since the last call.
    bool Drain();
    // The window's top-level now (the child of the root that holds it).
    uint64_t TopLevel() const;

    struct State;

private:
    StackingWatch() = default;
    std::unique_ptr<State> s_;
};

}  // namespace zplat
