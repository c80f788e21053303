#pragma once
// Where the mesh and the call UI services run their work as the program runs them: a serial
// queue (delayed through the scheduler), the process's serial queue for notices, the
// concurrent queue of priority 1 for what may block, and the process's timer as the clock.
// They take it as a ZumiMeshExecutor, so their tests run them on virtual time instead.
#include <memory>

#include "ApplicationLayer/Mesh/ZumiMeshEnvironment.h"

namespace zmt::dispatch::internal {
class sequential_queue;
}

// Post runs on `queue` (a new unnamed one when null), which Stop stops when ownsQueue; the
// notice and background tasks go under the two names.
std::shared_ptr<ZumiMeshExecutor> MakeCallUIQueue(std::shared_ptr<zmt::dispatch::internal::sequential_queue> queue,
                                                  bool ownsQueue = true, std::string noticeName = "call UI",
                                                  std::string backgroundName = "call UI");
