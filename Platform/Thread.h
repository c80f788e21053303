#pragma once
// Thread ids and names. Linux keeps 15 bytes of a thread name; the full name is kept
// here for log lines.
#include <cstdint>
#include <string>

namespace zplat {

uint32_t CurrentThreadId();
// Names the calling thread.
bool SetThreadName(const std::string& name);
// Full name given to a thread by SetThreadName, empty when it has none.
std::string ThreadName(uint32_t threadId);

}  // namespace zplat
