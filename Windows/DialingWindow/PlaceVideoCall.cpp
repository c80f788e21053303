#include "Windows/DialingWindow/PlaceVideoCall.h"

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/UID/UID.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiNotInBuild.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/zumiUICalls.h"

bool PlaceVideoCall(const UID& user) {
    auto mesh = ZumiService<ZumiMesh>::Instance();
    if (!ZumiPresentOrLogOnce(bool(mesh), "PlaceVideoCall: calls") || user.IsNull()) return false;
    zumiLog((ZumiFormat("Video call button calls %1%") % user.ToString()).str(), 2);
    mesh->CallUser(user);
    // The mesh calls only contacts; nobody else gets a row that nothing would ever end.
    const auto env = mesh->Env();
    if (!env || !env->IsContact(UIDBare(user))) return true;
    // The row shows from the press on; later statuses of the call replace its text, and
    // Cancel on it withdraws the call.
    const std::string account = user.account_name();
    zumiUI::DialingStatus(account, 4, GetUserDisplayName(user, false, account),
                          ::tr("Connecting...", "[connecting] Connecting Message"));
    return true;
}
