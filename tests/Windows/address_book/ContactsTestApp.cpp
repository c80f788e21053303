#include "ContactsTestSupport.h"

namespace contacts_test {

QApplication* ContactsTestApp() {
    static int argc = 1;
    static char name[] = "addressbook_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

}  // namespace contacts_test
