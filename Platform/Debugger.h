#pragma once
// What the Windows debugger facilities become: a text sink on stderr, a break that
// only fires under a tracer, and a fatal exit. Also the one road by which this layer
// logs: the layer sits below the log, so the log installs itself here as a hook.
#include <functional>
#include <string>

namespace zplat {

void DebuggerWrite(const std::string& text);
bool DebuggerAttached();
// Raises SIGTRAP only when a tracer is attached; otherwise does nothing.
void BreakIfTraced();
[[noreturn]] void FatalExit(const std::string& text);

// Log lines of this layer (level as the client's log: 0 errors, 1, 2 normal). Without a
// hook they go to stderr.
using LogHook = std::function<void(const std::string& text, int level)>;
void SetLogHook(LogHook hook);
void Log(const std::string& text, int level);
bool LogHookInstalled();

}  // namespace zplat
