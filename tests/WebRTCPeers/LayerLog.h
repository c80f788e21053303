#pragma once
// The WebRTC layer's log lines, caught while an instance lives (one at a time: it takes the
// layer's one log hook).
#include <mutex>
#include <string>

#include "Platform/Debugger.h"

namespace peertest {

class LayerLog {
public:
    LayerLog() {
        zplat::SetLogHook([this](const std::string& line, int) {
            std::lock_guard g(lock_);
            text_ += line + "\n";
        });
    }
    ~LayerLog() { zplat::SetLogHook(nullptr); }
    std::string Text() {
        std::lock_guard g(lock_);
        return text_;
    }
    size_t Count(const std::string& fragment) {
        const std::string text = Text();
        size_t n = 0;
        for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
        return n;
    }

private:
    std::mutex lock_;
    std::string text_;
};

}  // namespace peertest
