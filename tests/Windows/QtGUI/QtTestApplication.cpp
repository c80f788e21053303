#include "QtTestApplication.h"

#include <memory>

namespace {
class QtApplicationEnvironment : public ::testing::Environment {
public:
    void TearDown() override { app.reset(); }
    std::unique_ptr<QApplication> app;
};

QtApplicationEnvironment* const g_environment = static_cast<QtApplicationEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment));
}  // namespace

QApplication* TestApp() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    if (!g_environment->app) g_environment->app = std::make_unique<QApplication>(argc, argv);
    return g_environment->app.get();
}

void ReleaseTestApp() { g_environment->app.reset(); }
