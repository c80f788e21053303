#pragma once
// Where the call UI services run their work: a serial queue of their own (or the process's
// serial queue), delayed through the scheduler, with the process's timer as the clock. The
// services take it as a ZumiMeshExecutor, so their tests run them on the mesh's virtual time.
#include <memory>

#include "ApplicationLayer/Mesh/ZumiMeshEnvironment.h"

namespace zmt::dispatch::internal {
class sequential_queue;
}

// Post runs on `queue` (a new unnamed one when null), Notify on the process's serial queue,
// Background on the concurrent queue of priority 1.
std::shared_ptr<ZumiMeshExecutor> MakeCallUIQueue(std::shared_ptr<zmt::dispatch::internal::sequential_queue> queue);
