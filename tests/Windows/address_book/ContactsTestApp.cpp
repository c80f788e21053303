#include <memory>

#include "ContactsTestSupport.h"

namespace contacts_test {
namespace {
// The application goes after the last test, while Qt's own globals still exist.
class ContactsAppEnvironment : public ::testing::Environment {
public:
    void TearDown() override { app.reset(); }
    std::unique_ptr<QApplication> app;
};

ContactsAppEnvironment* const gContactsEnvironment = static_cast<ContactsAppEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new ContactsAppEnvironment));
}  // namespace

QApplication* ContactsTestApp() {
    static int argc = 1;
    static char name[] = "addressbook_ui_tests";
    static char* argv[] = {name, nullptr};
    if (!gContactsEnvironment->app) gContactsEnvironment->app = std::make_unique<QApplication>(argc, argv);
    return gContactsEnvironment->app.get();
}

}  // namespace contacts_test
