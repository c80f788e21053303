// The mesh as the program runs it: its own serial queue "zumi_call_service", observer
// notices on the process's serial queue, message boxes where they may block.
#include "ApplicationLayer/Mesh/ZumiCallUIQueue.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "Tools/dispatch/dispatch.h"

void ZumiStartMesh() {
    ZumiService<ZumiMesh>::StartService(ZumiMeshSetup{
        nullptr, MakeCallUIQueue(std::make_shared<zmt::dispatch::sequential_queue>("zumi_call_service"), true,
                                 "ZumiMesh", "ZumiMeshUser")});
    auto mesh = ZumiService<ZumiMesh>::Instance();
    if (!mesh) return;
    ZumiMeshInterface::Set(mesh);
    ZumiMeshCallSignals::Set(mesh);
}
