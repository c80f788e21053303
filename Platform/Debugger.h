#pragma once
// What the Windows debugger facilities become: a text sink on stderr, a break that
// only fires under a tracer, and a fatal exit.
#include <string>

namespace zplat {

void DebuggerWrite(const std::string& text);
bool DebuggerAttached();
// Raises SIGTRAP only when a tracer is attached; otherwise does nothing.
void BreakIfTraced();
[[noreturn]] void FatalExit(const std::string& text);

}  // namespace zplat
