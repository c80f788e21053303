#pragma once
// Input made on this desktop on another's behalf (a remote participant controlling a shared
// window): pointer motion, buttons and keys through the X server's XTEST extension, characters
// through the server's keyboard map, and the questions that decide whether the input may go
// (which top-level window lies under a point, which one has the keyboard). One connection of
// the process to $DISPLAY, kept open; all calls are serialised.
// Each call returns once the server has taken its events in: the caller's note of when its own
// input went then comes after the server's, so the idle time the server reports tells its own
// input from the local user's even when a busy server takes the events in late.
#include <cstdint>
#include <string>

namespace zplat {

class RemoteInput {
public:
    static RemoteInput& Instance();

    // An X server with XTEST answered.
    bool Available();

    void MovePointer(int x, int y);
    // X buttons: 1 left, 2 middle, 3 right, 4-7 the wheel's four directions.
    void Button(int button, bool down);
    bool ButtonHeld(int button);
    // A key by its keysym; false when no key of the keyboard map carries it.
    bool Key(uint32_t keysym, bool down);
    // One whole stroke typing the character: its key at the level the current Shift and
    // Caps Lock state needs (Shift pressed or released around it as needed), or a spare keycode
    // mapped to it when no key types it. False when nothing could type it.
    bool TypeCharacter(uint32_t codepoint);
    // Every key and button this replay holds down goes up.
    void ReleaseAll();
    // Gives the spare keycodes their own (empty) mapping back. Mapped keys stay mapped a while
    // after their stroke, so the receiving program reads the keymap the stroke was made with.
    void RestoreSpareKeys();
    bool SpareKeysMapped();

    // The top-level window (a child of the root) of `window`; 0 when it has none.
    uint64_t TopLevelOf(uint64_t window);
    // _NET_ACTIVE_WINDOW when the window manager keeps it, else the top-level of the window with
    // the input focus; 0 when neither names a window.
    uint64_t ActiveTopLevel();
    // Whether `window` is `shared`, lies inside it, belongs to the same X client, or is transient
    // for it.
    bool IsOwnWindow(uint64_t window, uint64_t shared);
    // Whether the window the pointer would reach at (x, y) of the root is one of `shared`'s own.
    bool PointReaches(int x, int y, uint64_t shared);
    // Whether keys now go to one of `shared`'s windows (its focus, or under the pointer when the
    // focus follows the pointer).
    bool KeysReach(uint64_t shared);
    // The top-level with the keyboard, for a region share: its rectangle on the root.
    bool FocusedTopLevelRect(int& x, int& y, int& w, int& h);
    // `window` (a top-level of this program) restacked just above `target`'s top-level.
    void StackJustAbove(uint64_t window, uint64_t target);
    // Raised to the top and given the input focus (through the window manager when one runs).
    void Activate(uint64_t window);
    // A minimised top-level mapped again (the window manager, when one runs, is asked to by the
    // map request it redirects), then activated as above.
    void Restore(uint64_t window);

    RemoteInput(const RemoteInput&) = delete;
    RemoteInput& operator=(const RemoteInput&) = delete;

private:
    RemoteInput();
    struct State;
    State* s_;
};

}  // namespace zplat
