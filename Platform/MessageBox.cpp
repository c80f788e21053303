/*
 * Shows a message box through the installed presenter or, without one, writes it to stderr and
 * returns a preset answer. MessageBox copies the shared hooks, asks whether boxes are refused,
 * maps the flags to a style and checks the button set before a presenter runs. The hooks may be
 * set and used from different threads under g_lock, and they are called only after it is released.
 */
#include "Platform/MessageBox.h"

#include <cstdio>
#include <mutex>

#include "Platform/Debugger.h"

namespace zplat {
namespace {
std::mutex g_lock;
MessageBoxPresenter g_presenter;
OwnedMessageBoxPresenter g_ownedPresenter;
int g_headlessAnswer = kAnswerNone;
std::function<void()> g_closer;
std::function<bool()> g_refused;

struct FlagStyle {
    unsigned flag;
    unsigned style;
};
// kBoxOkCancel has no row because it depends on a second bit; MessageBoxStyleFromFlags handles it
// first.
constexpr FlagStyle kFlagStyles[] = {
    {kBoxRetryCancel, kStyleRetryCancel},
    {kBoxYesNo, kStyleYesNo},
    {kBoxYesNoCancel, kStyleYesNoCancel},
    {kBoxIconError, kStyleIconError},
    {kBoxIconWarning, kStyleIconWarning},
    {kBoxIconInformation, kStyleIconInformation},
    {kBoxDefaultButton2, kStyleDefaultButton2},
    {kBoxDefaultButton4, kStyleDefaultButton4},
    {kBoxSystemModal, kStyleSystemModal},
    {kBoxForeground, kStyleSetForeground},
    {kBoxRightToLeft, kStyleRtlReading},
    {kBoxRightAligned, kStyleRight},
};

const char* IconName(unsigned style) {
    // Icon bits are OR-ed, so error with warning is 0x10 | 0x30 = 0x30 and reads "warning", while
    // warning with information gives 0x70 and reads "mixed".
    switch (style & kStyleIconMask) {
        case 0: return "none";
        case kStyleIconError: return "error";
        case kStyleIconWarning: return "warning";
        case kStyleIconInformation: return "information";
        default: return "mixed";
    }
}
}  // namespace

unsigned MessageBoxStyleFromFlags(unsigned flags) {
    unsigned style = 0;
    // For example, flags 0x1002 give 0x1 | 0x10 = 0x11, OK and Cancel with the error icon.
    if ((flags & kBoxOkCancel) && !(flags & kBoxRetryCancel)) style |= kStyleOkCancel;
    for (const FlagStyle& fs : kFlagStyles)
        if (flags & fs.flag) style |= fs.style;
    return style;
}

std::vector<int> MessageBoxButtons(unsigned style) {
    switch (style & kStyleButtonMask) {
        case kStyleOk: return {kAnswerOk};
        case kStyleOkCancel: return {kAnswerOk, kAnswerCancel};
        case kStyleYesNoCancel: return {kAnswerYes, kAnswerNo, kAnswerCancel};
        case kStyleYesNo: return {kAnswerYes, kAnswerNo};
        case kStyleRetryCancel: return {kAnswerRetry, kAnswerCancel};
        default: return {};
    }
}

int MessageBox(unsigned flags, const std::string& text, const std::string& caption, const MessageBoxOwner& owner) {
    MessageBoxPresenter presenter;
    OwnedMessageBoxPresenter ownedPresenter;
    int answer;
    {
        std::lock_guard<std::mutex> g(g_lock);
        presenter = g_presenter;
        // Stays empty for a box without an owner, which sends it to the plain presenter below.
        if (owner) ownedPresenter = g_ownedPresenter;
        answer = g_headlessAnswer;
    }
    // Must stay outside the locked block: MessageBoxesRefused takes g_lock itself, and a
    // std::mutex cannot be locked twice by one thread.
    if (MessageBoxesRefused()) {
        // What it would have said still reaches the log: a link's error that ends the program
        // is otherwise lost.
        Log("Message box not shown: the program is ending: " + caption + ": " + text, 1);
        return kAnswerNone;
    }
    const unsigned style = MessageBoxStyleFromFlags(flags);
    if (MessageBoxButtons(style).empty()) {
        // Conflicting button bits: no box has that set of buttons.
        char line[96];
        std::snprintf(line, sizeof line, "Message box not shown: flags 0x%X ask for no known button set", flags);
        Log(line, 0);
        return kAnswerNone;
    }
    // A presenter may block until the user answers. With the lock held, CloseOpenMessageBoxes
    // could not fetch the closer to end that wait. Presenters get the raw flags, not the style.
    if (ownedPresenter) return ownedPresenter(flags, text, caption, owner);
    if (presenter) return presenter(flags, text, caption);
    char head[128];
    std::snprintf(head, sizeof head, "[message box, style 0x%X, icon %s, answer %d] ", style, IconName(style), answer);
    // Only the short head goes through the fixed buffer, so a long text is not cut.
    const std::string line = std::string(head) + caption + ": " + text;
    // Logged and on stderr: a headless run has no other place where the text shows.
    if (LogHookInstalled()) Log(line, 0);
    std::fprintf(stderr, "%s\n", line.c_str());
    return answer;
}

// Affects later boxes only. A call that has already copied the old presenter still runs it, so
// whatever that one captured must stay valid until then.
void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    std::lock_guard<std::mutex> g(g_lock);
    g_presenter = std::move(presenter);
}

void SetOwnedMessageBoxPresenter(OwnedMessageBoxPresenter presenter) {
    std::lock_guard<std::mutex> g(g_lock);
    g_ownedPresenter = std::move(presenter);
}

void CloseOpenMessageBoxes() {
    std::function<void()> closer;
    {
        std::lock_guard<std::mutex> g(g_lock);
        closer = g_closer;
    }
    // Runs on the caller's thread, on a copy, so the closer may use the setters here without a
    // deadlock.
    if (closer) closer();
}

void SetMessageBoxCloser(std::function<void()> closer) {
    std::lock_guard<std::mutex> g(g_lock);
    g_closer = std::move(closer);
}

void SetMessageBoxesRefused(std::function<bool()> refused) {
    std::lock_guard<std::mutex> g(g_lock);
    g_refused = std::move(refused);
}

bool MessageBoxesRefused() {
    std::function<bool()> refused;
    {
        std::lock_guard<std::mutex> g(g_lock);
        refused = g_refused;
    }
    // With no hook installed, boxes are allowed.
    return refused && refused();
}

// The answer is returned as given, whether or not the box has such a button.
void SetHeadlessMessageBoxAnswer(int answer) {
    std::lock_guard<std::mutex> g(g_lock);
    g_headlessAnswer = answer;
}

}  // namespace zplat
