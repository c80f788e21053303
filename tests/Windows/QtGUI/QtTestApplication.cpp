#include "QtTestApplication.h"

#include <memory>

#include "Windows/QtGUI/ClientTranslator.h"

namespace {
// Windows a case let go with deleteLater() (an overlay's layer and toolbar) are deleted before
// the application goes: deleted events still waiting are dropped with it, and the windows
// would outlive it among the process's widgets, where the next application's style sheet
// reaches them.
void End(std::unique_ptr<QApplication>& app) {
    if (app) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    app.reset();
}

class QtApplicationEnvironment : public ::testing::Environment {
public:
    void TearDown() override { End(app); }
    std::unique_ptr<QApplication> app;
};

QtApplicationEnvironment* const g_environment = static_cast<QtApplicationEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment));
}  // namespace

QApplication* TestApp() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    if (!g_environment->app) {
        g_environment->app = std::make_unique<QApplication>(argc, argv);
        // As the program's Qt thread does: Qt's translation speaks the client's tables.
        InstallClientTranslator(g_environment->app.get());
    }
    return g_environment->app.get();
}

void ReleaseTestApp() { End(g_environment->app); }
