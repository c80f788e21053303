#pragma once
// Where the conversation widgets take their one-shot timers from: Qt timers in the program,
// a virtual clock in tests. GUI thread only.
#include <functional>
#include <memory>
#include <vector>

class ChatTimers {
public:
    virtual ~ChatTimers() = default;
    // Calls fire once, ms from now, on the GUI thread. Dropping the token first cancels it.
    virtual std::shared_ptr<void> Start(int ms, std::function<void()> fire) = 0;

    // The source the widgets use; Qt timers unless a test put another in place (null restores).
    static std::shared_ptr<ChatTimers> Current();
    static void SetCurrent(std::shared_ptr<ChatTimers> timers);
};

// A clock moved by hand: due timers fire in time order while it advances.
class ManualChatTimers : public ChatTimers {
public:
    std::shared_ptr<void> Start(int ms, std::function<void()> fire) override;
    void Advance(int ms);
    // Timers still waiting.
    size_t Waiting() const;
    long long Now() const { return m_now; }

private:
    struct Entry;
    long long m_now = 0;
    long long m_order = 0;
    std::vector<std::weak_ptr<Entry>> m_entries;
};
