#include "Windows/DialingWindow/PlaceVideoCall.h"

#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/UID/UID.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiNotInBuild.h"
#include "Tools/Text/ZumiFormat.h"

bool PlaceVideoCall(const UID& user) {
    auto mesh = ZumiService<ZumiMesh>::Instance();
    if (!ZumiPresentOrLogOnce(bool(mesh), "PlaceVideoCall: calls") || user.IsNull()) return false;
    zumiLog((ZumiFormat("Video call button calls %1%") % user.ToString()).str(), 2);
    // The dialing row comes from the dialing status service as the mesh starts calling the
    // user's resources, and goes with the call's progress. A row of the button's own would
    // also show for a press that calls nobody (a call with the user already runs) and then
    // say "Connecting..." for as long as that call lasts.
    mesh->CallUser(user);
    return true;
}
