#pragma once
// Typing into the windows of a program on a test's own X server, as a user at its keyboard
// would (apart from the window focus, which a desktop without a window manager lacks).
#include <chrono>
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace zumiproc {

// Opens the test's X display. The program under test opens and closes windows while a test
// walks them (a popup, a tooltip), so a window gone between listing and asking is an error
// reply, not the end of the test process (Xlib's own handler exits on the first one).
::_XDisplay* OpenTestDisplay(const std::string& display);

// Sends the key presses and releases of `text` (printable ASCII; '\n' is Return, '\t' Tab) to
// every viewable top-level window of the display. False when the display cannot be opened or
// has no viewable window.
bool TypeKeys(const std::string& display, const std::string& text);
// The same, only to the viewable top-level windows titled `title`; false when there is none.
bool TypeKeysTo(const std::string& display, const std::string& title, const std::string& text);
// The titles of the viewable top-level windows of the display ("" for an untitled one); none
// when the display cannot be opened.
std::vector<std::string> ViewableWindowTitles(const std::string& display);
// Waits up to `timeoutMs` until the keyboard focus is in the top-level window titled `title`
// (the program routes typed keys to its focus window); false when it never got there.
bool WaitForKeyboardFocus(const std::string& display, const std::string& title, int timeoutMs = 10000);
// The same for a top-level window of process `pid` (its _NET_WM_PID): the server, not the
// program, decides where the next key goes, and two programs on one screen can each believe
// their window is the active one for a moment after a click moved the focus.
bool WaitForKeyboardFocusOf(const std::string& display, long pid, int timeoutMs = 10000);
// Presses and releases the key named `keyName` (an X keysym name such as "Prior", the Page Up
// key) `times` times, as TypeKeys does. False when the name is unknown or as TypeKeys.
bool PressKey(const std::string& display, const std::string& keyName, int times = 1);
// The same key strokes through the XTEST extension, as the keyboard makes them: the server
// gives them to the window that has the focus or grabbed the keyboard (an open popup list)
// only. False when the name is unknown, the display cannot be opened or lacks the extension.
bool StrikeKey(const std::string& display, const std::string& keyName, int times = 1);
// Holds the keys named in `keyNames` down in order and lets them go in reverse, through XTEST,
// as a user strikes a shortcut ({"Control_L", "Shift_L", "a"}). False as StrikeKey.
bool StrikeChord(const std::string& display, const std::vector<std::string>& keyNames);
// Presses and releases the left button at (x, y) of every viewable top-level window of the
// display (window coordinates). False when the display cannot be opened or has no such window.
bool ClickAt(const std::string& display, int x, int y);
// The same, only in the viewable top-level windows titled `title`; false when there is none.
bool ClickAtIn(const std::string& display, const std::string& title, int x, int y);
// Moves the pointer to (x, y) of the screen (root coordinates, which are Qt's global ones on a
// desktop without a window manager), as a mouse would: the server sends the windows under it
// their enter, leave and motion events. False when the display cannot be opened.
bool MovePointerTo(const std::string& display, int x, int y);
// Presses and releases the left button where the pointer is, through the XTEST extension: the
// server delivers the click to the window under the pointer, a popup included. False when the
// display cannot be opened or lacks the extension.
bool ClickPointer(const std::string& display);
// Presses (`down`) or releases the left button where the pointer is, through the XTEST
// extension: a press held while the test waits for what it does. False as ClickPointer.
bool SetPointerButton(const std::string& display, bool down);
// Drags with the left button from (x0, y0) to (x1, y1) of the screen through the XTEST
// extension, moving in small steps as a hand would, so the window under the press follows
// the pointer. False when the display cannot be opened or lacks the extension.
bool DragPointer(const std::string& display, int x0, int y0, int x1, int y1);
// Asks the viewable top-level windows titled `title` to close, as a desktop's close button
// does (WM_DELETE_WINDOW). False when there is none.
bool AskWindowToClose(const std::string& display, const std::string& title);
// Turns the wheel at (x, y) of the screen by `notches` through the XTEST extension: positive
// towards the user (down the page), negative away. False when the display cannot be opened or
// lacks the extension.
bool RollWheel(const std::string& display, int x, int y, int notches);
// Presses and releases the left button at (x, y) of the screen, in the topmost viewable
// top-level window there only. False when the display cannot be opened or no window is there.
bool ClickAtScreen(const std::string& display, int x, int y);
// The title of the topmost viewable top-level window at (x, y) of the screen; empty for none
// (or an untitled one).
std::string TopmostTitleAt(const std::string& display, int x, int y);
// True once the window titled `title` is the topmost at (x, y), raising the windows of process
// `pid` between looks (another program's windows may lie over it); false when `limit` passes.
bool RaiseUntilTopmostAt(const std::string& display, long pid, int x, int y, const std::string& title,
                         std::chrono::milliseconds limit = std::chrono::seconds(20));
// A viewable top-level window: its title, its program's _NET_WM_PID (0 without one) and where
// it is on the screen (root coordinates).
struct ViewableWindow {
    std::string title;
    long pid = 0;
    int x = 0, y = 0, width = 0, height = 0;
};
// The viewable top-level windows of the display, bottom first (the last one is on top); none
// when the display cannot be opened.
std::vector<ViewableWindow> ViewableWindowsInStackingOrder(const std::string& display);
// The text the owner of the CLIPBOARD selection gives as UTF-8, asked as any other program
// would, waiting up to `timeoutMs` for its answer; empty when nobody owns it or it never answers.
std::string ReadClipboard(const std::string& display, int timeoutMs = 10000);
// Raises every viewable top-level window of process `pid` (its _NET_WM_PID) above the others,
// as a user clicking into that program would: two programs on one screen may put their
// windows in the same place. Given a screen rectangle (width above 0), the program's smallest
// window that holds all of it goes on top of its own others too: a small window of a program
// may lie over a larger one of the same program. False when the display cannot be opened or
// none is the program's.
bool RaiseWindowsOf(const std::string& display, long pid, int x = 0, int y = 0, int width = 0, int height = 0);
// As RaiseWindowsOf, then the program's window titled `title` above its others: a program's
// main window may lie under its own meeting window, and a click meant for the one lands on the
// other. False when no window of the program has that title.
bool RaiseWindowOf(const std::string& display, long pid, const std::string& title);
// The viewable top-level windows of process `pid` (its _NET_WM_PID) of at least 200 × 100
// pixels (no tooltip or popup), each as "title (width x height)"; empty when the display
// cannot be opened or the program shows none.
std::vector<std::string> WindowsOf(const std::string& display, long pid);
// What a window manager does to minimise the smallest viewable top-level window of process
// `pid` that holds the area: WM_STATE says iconic (3), and the window is unmapped. False when
// no such window is found.
bool MinimiseWindowOf(const std::string& display, long pid, int x, int y, int width, int height);

}  // namespace zumiproc
