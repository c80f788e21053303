// The address book's place in the program's life: pre-start-up makes the model through the
// registered hook, and the network manager's sign-out empties it.
#include <gtest/gtest.h>

#include "AddressBookTestSupport.h"
#include "ApplicationLayer/AddressBook/CAddressBookNetwork.h"
#include "ApplicationLayer/AddressBook/CreateAddressBook.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"

namespace {

using namespace addressbook_test;

// Registers the address book's hooks, calls the creation hook as pre-start-up would, and signs out
// through the network manager to see the model emptied and its view told. Registration and
// creation change process-wide state, so the hooks and login collaborators are copied first and
// put back at the end, after the view and network objects have let go of the model.
TEST(AddressBookLifecycle, PreStartUpMakesTheModelAndSignOutEmptiesIt) {
    const ZumiLifecycleHooks hooks = ZumiHooks();
    const LoginCollaborators login = LoginCollaborators::Get();
    RegisterAddressBookLifecycle();
    ASSERT_TRUE(ZumiHooks().createAddressBook);
    ZumiHooks().createAddressBook();
    auto model = CAddressBookModel::Instance();
    ASSERT_TRUE(model);
    // Attached before the roster is loaded, so the view records "Reload" first and the sign-out's
    // "ClearEverything" after it.
    auto view = std::make_shared<RecordingView>();
    view->SetModel(model);
    model->Reload({{"ann", kServer, "Ann", "", "", "", true, {"Work"}}});

    ZumiNetworkManager::Logout();
    EXPECT_FALSE(model->IsContact("ann", kServer, true));
    EXPECT_EQ(view->Take(), Lines({"Reload", "ClearEverything"}));

    view->DetachModel();
    if (auto network = CAddressBookViewNetwork::Instance()) network->DetachModel();
    CAddressBookViewNetwork::SetInstance(nullptr);
    CAddressBookControllerNetwork::SetInstance(nullptr);
    CAddressBookModel::SetInstance(nullptr);
    ZumiHooks() = hooks;
    LoginCollaborators::Set(login);
}

}  // namespace
