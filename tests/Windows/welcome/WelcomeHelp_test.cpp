// The welcome window's Help button opens the help page the run was given ("-url_help", or the
// install value "URLHelp"), and the service's support page otherwise.
#include <QPushButton>

#include "ApplicationLayer/Startup/ZumiParser.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "WelcomeTestSupport.h"

namespace {

using WelcomeHelpTest = WelcomeFixture;

TEST_F(WelcomeHelpTest, HelpOpensTheGivenHelpPageElseTheSupportPage) {
    struct Row { std::vector<std::string> args; std::string installValue; std::string opened; };
    // The third row gives both addresses, and the command line wins over the install value.
    const Row rows[] = {
        {{"-url_help", "https://help.example.org/desk"}, "", "https://help.example.org/desk"},
        {{}, "https://intranet.example.org/zumi-help", "https://intranet.example.org/zumi-help"},
        {{"-url_help", "https://help.example.org/desk"}, "https://intranet.example.org/zumi-help",
         "https://help.example.org/desk"},
        {{}, "", "/support"},
    };
    // One window serves all the rows, so the address has to be looked up at the click and not when
    // the window is made.
    WelcomeWindow* window = OpenWindow(IWelcomeWindow::PanelLogin);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.opened);
        // Without the reset, the "-url_help" of the first row would still hold in the second.
        ZumiResetCommandLineForTesting();
        ZumiInstallValues install;
        install.urlHelp = row.installValue;
        ZumiApplyInstallValues(install);
        std::vector<std::string> args = {"zumi"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        ASSERT_TRUE(ZumiParser().Parse(args));
        // The count of one below is per row, so the link of the row before has to go.
        links.clear();
        OnQt([&] { window->ui->btnHelp->click(); });
        ASSERT_EQ(1u, links.size());
        const std::string& opened = links[0];
        // "/support" stands for the service's own page: its host is left open and just the scheme
        // and the ending are checked.
        if (row.opened == "/support")
            EXPECT_TRUE(opened.rfind("https://", 0) == 0 && opened.ends_with("/support")) << opened;
        else
            EXPECT_EQ(row.opened, opened);
    }
    ZumiResetCommandLineForTesting();
}

}  // namespace
