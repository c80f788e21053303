#pragma once
// Thread ids and names. Linux keeps 15 bytes of a thread name; the full name is kept
// here for log lines.
#include <cstdint>
#include <string>

namespace zplat {

uint32_t CurrentThreadId();
// Names the calling thread.
bool SetThreadName(const std::string& name);
// Names a thread of this process by its id (gettid); false when there is no such thread
// or the kernel refuses the name. The full name is kept either way for log lines.
bool SetThreadName(const std::string& name, uint32_t threadId);
// Full name given to a thread by SetThreadName, empty when it has none.
std::string ThreadName(uint32_t threadId);
// Lets the calling thread run only when no other thread wants the processor (SCHED_IDLE):
// background transfers then never compete with calls. False when the kernel refuses.
bool SetCurrentThreadIdlePriority();

}  // namespace zplat
