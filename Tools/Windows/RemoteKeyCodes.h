#pragma once
// Key codes of remote-control key events in app sharing, and the virtual-key codes of the
// keyboard hook and the key injection. Codes without an entry pass through unchanged, so
// letters and digits are the same in both.
#include <cstdint>

uint32_t RemoteKeyCodeToVirtualKey(uint32_t code);
uint32_t VirtualKeyToRemoteKeyCode(uint32_t virtualKey);
