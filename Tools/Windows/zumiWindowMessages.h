#pragma once
// Names of window message numbers (their SDK names) for traces and watchdog brackets.
#include <cstdint>

// The name of message, or "unknown". Where several names share a number, the first of the
// range ("WM_KEYFIRST", "WM_MOUSEFIRST") is given.
const char* WindowMessageName(uint32_t message);
