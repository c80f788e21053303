#pragma once
// What the user may share and how a share starts: the window list of the share menus, the
// test of a window offered, and the one gate every window share passes (policy, the peers'
// warning, windows of other users' programs, then the media manager).
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/DesktopWindows.h"

class QMenu;

struct ShareableWindowInfo {
    uint64_t window = 0;
    uint32_t processId = 0;
    std::string processName;  // the executable's file name without extension; empty: unknown
    std::string title;        // UTF-8
    bool shared = false;
};

// The list holds at most this many windows; later ones (higher in the stacking) are dropped.
constexpr size_t kMaxShareableWindows = 512;

// Shared windows first; then by process name, case folded in ASCII only (the locale's
// upper-casing would split multi-byte UTF-8 characters); within one program by process id,
// then title.
bool CompareShareableWindows(const ShareableWindowInfo& a, const ShareableWindowInfo& b);
// Shortens a text longer than maxLength bytes. In path mode the part from the last "/" or "\"
// on is kept after "..." when it is shorter than maxLength. Cuts fall on UTF-8 character
// boundaries, never inside a character.
std::string ElideWindowTitle(const std::string& text, size_t maxLength, bool pathMode);
// A title as a menu entry's text: "&" doubled, so no letter of another program's title
// becomes a shortcut.
std::string MenuEntryText(const std::string& title);

// Whether the window may be offered. ownResult decides for this program's own top-level
// windows that are none of its share windows; sharedResult for windows being shared.
bool IsShareableWindow(uint64_t window, bool ownResult, bool sharedResult);
// The same of a window already described (the icon is not looked at).
bool IsShareableDescribed(const zplat::DesktopWindow& window, bool ownResult, bool sharedResult);
// The windows the share menu offers, sorted.
std::vector<ShareableWindowInfo> ShareableWindows();

// Qt thread: appends one entry per shareable window ("[Stop Sharing] " before shared ones,
// which stand first, followed by one separator).
void BuildShareDesktopMenu(QMenu* menu);
// A menu entry's work: stops the window's share, or starts it through CheckWindowShareable.
void ShareOrUnshareWindow(uint64_t window);
// Any thread. The window comes from outside (a menu, a web command, the start-up): only the
// display's root window or a viewable top-level client window of this display is shared.
void CheckWindowShareable(uint64_t window);
// Why no share can start now (the account's policy, a session whose screen this build cannot
// read), and the title to tell it under; empty when a share may start.
struct ShareRefusal {
    std::string why;
    std::string title;
};
ShareRefusal ShareRefused();
// Tells the user, in a message box, why her share did not start.
void ShowShareRefused(const ShareRefusal& refusal);

// The desktop window handle: the display's root window, read once.
uint64_t DesktopWindowHandle();
// Whether the window is being shared now.
bool IsWindowShared(uint64_t window);
