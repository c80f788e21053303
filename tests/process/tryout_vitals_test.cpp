// The try-out's clinic with its device data hub, walked as the README says: demo, signed in
// against the stand-in as the script starts it, opens the Clinic page and its waiting patient's
// visit with the pointer; the visit's page of the stand-in's clinic site, in the embedded
// browser, shows the vital signs the hub reads from a monitor on a pseudo-terminal (the hub's
// own tests' device), follows the monitor's next readings and says plainly when the monitor is
// gone. The hub's certificate is one of a throwaway authority, trusted as the script trusts it.
// And the script itself, as the README starts it: its recorded monitor's moving readings on the
// same page, and the page's notice once its player ends.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "process/ClinicPageClicks.h"
#include "process/LocalService.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/XmppSignInService.h"
#include "support/TestFolders.h"
#include "support/TestPki.h"
#include "support/WaitUntil.h"
#include "tests/datahub/DataHubRig.h"

extern char** environ;

namespace tryout_vitals_test {

using namespace std::chrono_literals;
using namespace zumiproc;

// What the shown visit's web page says, from its title ("Vitals: ..."); empty before it loads.
std::string PageSays(const std::string& clinicLine) {
    std::smatch m;
    return std::regex_search(clinicLine, m, std::regex(R"( web \{Vitals: ([^}]*)\})")) ? m[1].str() : std::string();
}

TEST(LocalTryOut, TheVisitsPageShowsTheLiveVitalsTheDataHubReadsAndSaysWhenNoDeviceIsThere) {
    // Port 4433 is fixed: a network of the case's own.
    ASSERT_EQ(EnterLoopbackNetwork(), "");
    zumi_test::TempFolder folder("zumi-tryout");
    LocalService service(folder.path());
    ASSERT_TRUE(service.Ready()) << ReadFile(folder.path() + "/service.err");
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();

    // A PC303 on a pseudo-terminal, sending its recording (SpO2 97 %, pulse 72) over and over.
    datahub_test::FakeSerialDevice monitor(921600, datahub_test::DataFile("pc303_stream.bin"));
    ASSERT_TRUE(monitor.Ready());
    // The hub's certificate, and the install values the script writes.
    Home home;
    const zumitest::TestPki pki = zumitest::MakeTestPki({"IP:127.0.0.1", "DNS:localhost"}, "127.0.0.1");
    ASSERT_TRUE(home.Write("datahub/cert.pem", pki.certificatePem));
    ASSERT_TRUE(home.Write("datahub/key.pem", pki.keyPem));
    ASSERT_TRUE(home.Write("config/zumi/registry.json",
                           R"({"Software\\Zumi\\Client": {"ClinicPresenceHost": {"type": "string", "data": ")" +
                               service.Line("clinic-presence") + R"("}, "DataHubSerialPorts": {"type": "string", "data": ")" +
                               monitor.Path() + R"("}, "DataHubCertificateFolder": {"type": "string", "data": ")" +
                               home.dir + R"(/datahub"}}})"));
    ASSERT_TRUE(TrustInBrowser(home.dir, ReadFile(service.bundle()) + pki.caPem));
    const std::string account = service.Line("account");
    Child zumi(home,
               {"-webapiBaseUrl", service.Line("ready"), "-xmpp_server_address", service.Line("xmpp"), "-login", "demo",
                account.substr(account.find(' ') + 1)},
               {PortEnv(PortBase(68)), "ZUMI_CA_BUNDLE=" + service.bundle(), "QT_QPA_PLATFORM=xcb", "DISPLAY=" + display,
                "DBUS_SESSION_BUS_ADDRESS=" + desktop.bus.address(), "ZUMI_TEST_CLINIC=1",
                "ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState",
                // The embedded browser frees one of its objects through a base of another size.
                "ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0"});
    const auto log = [&] { return ReadLog(home.Log()); };
    const auto failure = [&] { return "\n--- zumi\n" + LastLinesOf(log(), 60) + zumi.Stderr(); };
    ASSERT_TRUE(WaitForText(home.Log(), "DataHub HTTPS Server: Running on https://localhost:4433/vitals", 120s)) << failure();

    // The Clinic page and the patient's visit, with the pointer.
    const ClinicPageClicks page(display, zumi, home.Log());
    ASSERT_TRUE(page.Open()) << page.Page() << failure();
    ASSERT_TRUE(zumi_test::WaitUntil(page.Shows("[Waiting Patient|"), 120s)) << page.Page() << failure();
    const std::string line = page.Page();
    const size_t row = line.find("[Waiting Patient|");
    const std::string rowMarker = line.substr(row, line.find("|at ", row) + 4 - row);
    ASSERT_TRUE(page.Press(rowMarker, page.Shows(" shown [Waiting Patient] call "))) << page.Page() << failure();
    if (page.Page().find(" browser no") != std::string::npos) GTEST_SKIP() << "no embedded browser here: " << page.Page();

    // The page shows what the monitor sends.
    std::string says;
    const auto pageSays = [&](const std::string& part) {
        return [&, part] { return (says = PageSays(page.Page())).find(part) != std::string::npos; };
    };
    ASSERT_TRUE(zumi_test::WaitUntil(pageSays("SpO2 97 % Pulse 72 bpm"), 120s)) << says << "\n" << page.Page() << failure();
    EXPECT_NE(says.find("Device PC-303"), std::string::npos) << says;
    EXPECT_TRUE(std::regex_search(says, std::regex(R"(Blood pressure \d+/\d+ mmHg)"))) << says;
    KeepScreenshot(display, "tryout-visit-vitals.png");

    // Its next readings: SpO2 91 %, pulse 64, each second; the page follows.
    monitor.Say(datahub_test::Bytes(datahub_test::PC303Packet(0x53, 0x01, {91, 64, 0, 30, 0})), true);
    ASSERT_TRUE(zumi_test::WaitUntil(pageSays("SpO2 91 % Pulse 64 bpm"), 30s)) << says << "\n" << page.Page();
    KeepScreenshot(display, "tryout-visit-vitals-changed.png");

    // The control: the monitor unplugged, the page says no device is there and shows no value.
    monitor.CloseMaster();
    ASSERT_TRUE(zumi_test::WaitUntil(pageSays("No device is connected"), 30s)) << says << "\n" << page.Page();
    EXPECT_EQ(says.find("SpO2"), std::string::npos) << says;
    KeepScreenshot(display, "tryout-visit-no-device.png");
    // The page's address holds the platform's token: the log names none of it.
    const std::string all = log();
    const size_t token = all.find("sso_token");
    EXPECT_EQ(token, std::string::npos) << all.substr(all.rfind('\n', token) + 1, 600);

    zumi.Signal(SIGTERM);
    EXPECT_NE(zumi.Wait(60s), -1);
}

// The process whose arguments hold `part` (one whole argument), else -1.
pid_t ProcessWithArgument(const std::string& part) {
    DIR* proc = opendir("/proc");
    if (!proc) return -1;
    pid_t found = -1;
    while (dirent* entry = readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
        for (std::string arg; std::getline(in, arg, '\0');)
            if (arg == part) found = static_cast<pid_t>(std::stol(entry->d_name));
        if (found > 0) break;
    }
    closedir(proc);
    return found;
}

// The script itself (scripts/try-local.sh, as the README starts it, with ZUMI_TRY_SIGN_IN=1 so
// that it signs in): its recorded PC303 (scripts/play-pc303.py) plays on its pseudo-terminal, its
// own throwaway certificates serve the hub, and the visit's page shows the recording's readings,
// moving as the player sends a new SpO2 each second; once the player ends, the page says that
// no device is connected.
TEST(LocalTryOut, TheScriptsVisitPageShowsTheRecordedMonitorsMovingVitals) {
    ASSERT_EQ(EnterLoopbackNetwork(), "");
    SignedInDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    const std::string display = desktop.x.display();
    // The script's tree: the script, its player and the recording, and the build taken as it is.
    zumi_test::TempFolder tree("zumi-try-vitals");
    const std::string root = tree.path();
    for (const char* folder : {"/scripts", "/tests", "/tests/data", "/tests/data/datahub", "/prebuilt",
                               "/prebuilt/ApplicationLayer", "/prebuilt/tests", "/prebuilt/tests/service"})
        ASSERT_EQ(mkdir((root + folder).c_str(), 0700), 0) << folder;
    for (const char* file : {"/try-local.sh", "/play-pc303.py"}) {
        std::ofstream(root + "/scripts" + file) << ReadFile(std::string(ZUMI_SCRIPTS_DIR) + file);
        ASSERT_EQ(chmod((root + "/scripts" + file).c_str(), 0700), 0);
    }
    std::ofstream(root + "/tests/data/datahub/pc303_stream.bin", std::ios::binary)
        << datahub_test::DataFile("pc303_stream.bin");
    ASSERT_EQ(symlink(ZUMI_BINARY, (root + "/prebuilt/ApplicationLayer/zumi").c_str()), 0);
    ASSERT_EQ(symlink(ZUMI_LOCAL_SERVICE, (root + "/prebuilt/tests/service/zumi_local_service").c_str()), 0);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.insert(env.end(), {"ZUMI_TRY_BUILD=" + root + "/prebuilt", "ZUMI_TRY_SIGN_IN=1", "HOME=" + root,
                           "DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "DBUS_SESSION_BUS_ADDRESS=" + desktop.bus.address(),
                           "ZUMI_TEST_CLINIC=1", "ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState",
                           "ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0", PortEnv(PortBase(69))});
    const std::string out = root + "/out.txt";
    const pid_t script = SpawnInOwnGroup({"/bin/bash", root + "/scripts/try-local.sh"}, env, out);
    ASSERT_GT(script, 0);
    struct Stop {
        pid_t pid;
        ~Stop() { StopGroup(pid); }
    } stop{script};
    const std::string home = root + "/build/local-home", log = home + "/zumi.log";
    const auto failure = [&] {
        return "\n--- zumi\n" + LastLinesOf(ReadLog(log), 60) + "\n--- the script\n" + LastLinesOf(ReadFile(out), 30);
    };
    ASSERT_TRUE(WaitForText(log, "DataHub HTTPS Server: Running on https://localhost:4433/vitals", 180s)) << failure();
    EXPECT_NE(ReadFile(out).find("its live vitals: curl --cacert " + home + "/datahub/ca.pem https://127.0.0.1:4433/vitals"),
              std::string::npos)
        << ReadFile(out);
    pid_t zumi = -1;
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return (zumi = ProcessWithArgument(log)) > 0; }, 30s)) << failure();

    const ClinicPageClicks page(display, zumi, log);
    ASSERT_TRUE(page.Open()) << page.Page() << failure();
    ASSERT_TRUE(zumi_test::WaitUntil(page.Shows("[Waiting Patient|"), 120s)) << page.Page() << failure();
    const std::string line = page.Page();
    const size_t row = line.find("[Waiting Patient|");
    ASSERT_TRUE(page.Press(line.substr(row, line.find("|at ", row) + 4 - row), page.Shows(" shown [Waiting Patient] call ")))
        << page.Page() << failure();
    if (page.Page().find(" browser no") != std::string::npos) GTEST_SKIP() << "no embedded browser here: " << page.Page();

    // The recording's monitor, and its SpO2 moving within what the player sends (94 to 99 %).
    std::set<int> seen;
    std::string says;
    const auto twoValues = [&] {
        std::smatch m;
        says = PageSays(page.Page());
        if (std::regex_search(says, m, std::regex(R"(SpO2 (\d+) %)"))) seen.insert(std::stoi(m[1].str()));
        return seen.size() >= 2;
    };
    ASSERT_TRUE(zumi_test::WaitUntil(twoValues, 180s)) << says << "\n" << page.Page() << failure();
    EXPECT_NE(says.find("Device PC-303"), std::string::npos) << says;
    for (int spo2 : seen) EXPECT_TRUE(spo2 >= 94 && spo2 <= 99) << spo2;
    KeepScreenshot(display, "tryout-script-visit-vitals.png");

    // The control: the player ends (the monitor unplugged), and the page says so.
    // The player is known by the link it made in this tree (scripts/play-pc303.py RECORDING LINK).
    const pid_t player = ProcessWithArgument(home + "/datahub/pc303");
    ASSERT_GT(player, 0);
    ASSERT_EQ(kill(player, SIGTERM), 0);
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return (says = PageSays(page.Page())).find("No device is connected") != std::string::npos; },
                                     30s))
        << says << "\n" << page.Page();
    KeepScreenshot(display, "tryout-script-visit-no-device.png");
}

}  // namespace tryout_vitals_test
