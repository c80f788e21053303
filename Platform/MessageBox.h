#pragma once
// Message boxes. Until the UI installs its presenter, a box is logged to stderr and
// answered with an injectable default.
#include <functional>
#include <string>
#include <vector>

namespace zplat {

// Button codes as the callers expect them.
enum MessageBoxAnswer { kAnswerNone = 0, kAnswerOk = 1, kAnswerCancel = 2, kAnswerAbort = 3,
                        kAnswerRetry = 4, kAnswerIgnore = 5, kAnswerYes = 6, kAnswerNo = 7 };

// Bits of the program's flag word.
enum MessageBoxFlag : unsigned {
    kBoxOkCancel = 0x2,           // only when kBoxRetryCancel is clear
    kBoxRetryCancel = 0x4,
    kBoxYesNo = 0x8,
    kBoxYesNoCancel = 0x10,
    kBoxIconError = 0x1000,
    kBoxIconWarning = 0x2000,
    kBoxIconInformation = 0x4000,
    kBoxDefaultButton2 = 0x200000,
    kBoxDefaultButton4 = 0x400000,
    kBoxSystemModal = 0x2000000,
    kBoxForeground = 0x4000000,
    kBoxRightToLeft = 0x10000000,
    kBoxRightAligned = 0x20000000,
};

// The box style the flag word stands for, in the classic style bits (buttons in the low
// nibble, icon in 0xF0, default button in 0xF00, modality 0x1000, right 0x80000,
// right-to-left reading 0x100000, foreground 0x10000). The presenter draws from it.
enum MessageBoxStyle : unsigned {
    kStyleOk = 0x0,
    kStyleOkCancel = 0x1,
    kStyleYesNoCancel = 0x3,
    kStyleYesNo = 0x4,
    kStyleRetryCancel = 0x5,
    kStyleButtonMask = 0xF,
    kStyleIconError = 0x10,
    kStyleIconWarning = 0x30,
    kStyleIconInformation = 0x40,
    kStyleIconMask = 0xF0,
    kStyleDefaultButton2 = 0x100,
    kStyleDefaultButton4 = 0x300,
    kStyleDefaultMask = 0xF00,
    kStyleSystemModal = 0x1000,
    kStyleSetForeground = 0x10000,
    kStyleRight = 0x80000,
    kStyleRtlReading = 0x100000,
};
// Pure mapping: the styles of every set bit OR-ed together (button bits numerically, so
// Yes/No with Yes/No/Cancel gives 7, which no box has); no button bit gives OK alone.
unsigned MessageBoxStyleFromFlags(unsigned flags);
// Answers a box of this style can give, in button order; empty when the button part is
// not a known set (such a box cannot be shown).
std::vector<int> MessageBoxButtons(unsigned style);

// The window a box belongs to, looked up on the UI's own thread just before the box is made
// (the window may have gone meanwhile): null for none. The box stands over that window.
using MessageBoxOwner = std::function<void*()>;

// flags: the program's own flag word. owner: empty, or the lookup of the box's window.
int MessageBox(unsigned flags, const std::string& text, const std::string& caption,
               const MessageBoxOwner& owner = {});

using MessageBoxPresenter = std::function<int(unsigned flags, const std::string& text, const std::string& caption)>;
// The UI installs a presenter once it runs; an empty one restores the headless sink.
void SetMessageBoxPresenter(MessageBoxPresenter presenter);
// The presenter of boxes that name their window; without it such a box goes to the plain one.
using OwnedMessageBoxPresenter = std::function<int(unsigned flags, const std::string& text,
                                                   const std::string& caption, const MessageBoxOwner& owner)>;
void SetOwnedMessageBoxPresenter(OwnedMessageBoxPresenter presenter);
// The program is ending (a quit request, SIGTERM): the boxes that are open close as if
// unanswered, so that no box holds up the end. The presenter's closer (set with the
// presenter) does the closing on its own thread.
void CloseOpenMessageBoxes();
void SetMessageBoxCloser(std::function<void()> closer);
// While this answers true (the program is ending) no box is shown: each answers none and is
// logged. The program installs it at start.
void SetMessageBoxesRefused(std::function<bool()> refused);
bool MessageBoxesRefused();
// Answer of the headless sink (default: none, which callers treat as "could not be shown").
void SetHeadlessMessageBoxAnswer(int answer);

}  // namespace zplat
