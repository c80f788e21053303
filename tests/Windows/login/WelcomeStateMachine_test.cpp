/*
 * Drives the welcome and sign-in state machine through real events, with fakes at its edges, and
 * checks the state, window calls, flags and log lines that result. The fixture registers a
 * settings store, a fake chat directory and a message box presenter, starts the Qt and login
 * services, and serves the pre-login parameters from a local HTTPS server. Tests move the machine
 * with helpers that each build on the one before: start, sign-in panel, sign-in under way, signed
 * in. Window calls land in a shared record that outlives the window, and sign-ins land in the fake
 * directory. Much of what is registered is process-wide, so a pass has to stop its machine before
 * its login service and leave the globals as it found them.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <QDialog>
#include <QPointer>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/Local/zumiConfigApi.h"
#include "ApplicationLayer/Config/postLoginParameters.h"
#include "ApplicationLayer/Config/preLoginParameters.h"
#include "ApplicationLayer/Config/serverParametersControl.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Login/LoginService.h"
#include "ApplicationLayer/Login/LoginSettingsStore.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/ZumiSession.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/Startup/zumiDebugInit.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/XMPPContactDirInterface.h"
#include "ApplicationLayer/webapi/ZumiWebSignIn.h"
#include "Platform/Clock.h"
#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/URL/URL_GETer.h"
#include "Tools/Windows/ZumiOpenLink.h"
#include "UIAbstraction/zumiUIStatics.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/login/Welcome/WelcomeCollaborators.h"
#include "Windows/login/Welcome/WelcomeSession.h"
#include "Windows/login/Welcome/WelcomeStateMachine.h"
#include "Windows/login/Welcome/WelcomeStates.h"
#include "Windows/main/MainWindowInterface.h"
#include "Windows/main/StartUIServices.h"
#include "Windows/main/ZumiMainWindow.h"
#include "UIAbstraction/zumiUIStatus.h"
#include "support/HttpsTestServer.h"
#include "support/ProcStat.h"
#include "support/TestFolders.h"
#include "../QtGUI/QtGUITestSupport.h"
#include "support/WaitUntil.h"

using namespace std::chrono_literals;
using namespace WelcomeEvent;
using Key = LoginSettingsStore::Key;
using Reason = LoginEvents::FailedReason;

namespace {


// What the machine told its window, one line per call.
struct WindowRecord {
    // Guards calls and created. The machine may call the window from its own threads while the
    // test thread polls the record.
    std::mutex m;
    std::vector<std::string> calls;
    int created = 0;
    void Add(std::string call) {
        std::lock_guard<std::mutex> g(m);
        calls.push_back(std::move(call));
    }
    // Returns a copy, so callers can walk the list without the lock while the machine goes on
    // adding to it.
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> g(m);
        return calls;
    }
    // Also zeroes created, so a later created of 0 means that no new window was made since the
    // reset, not that there is no window.
    void Reset() {
        std::lock_guard<std::mutex> g(m);
        calls.clear();
        created = 0;
    }
    // Matches the whole recorded line. A call with an argument has to be given with it, as in
    // "SwitchPanel:1".
    bool Has(const std::string& call) {
        for (const auto& c : Calls())
            if (c == call) return true;
        return false;
    }
    // The argument of the last call with that name, or "-" when there was none.
    std::string Last(const std::string& name) {
        // Works on the copy from Calls() and walks it backwards. With "SetMessage:7:Hello" as the
        // newest match, Last("SetMessage") gives "7:Hello": the first colon is cut off, later ones
        // stay. An empty argument gives "", which differs from the "-" for no call at all. Calls
        // recorded without a colon, such as "Show", are never found here; Has is for those.
        auto calls = Calls();
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->rfind(name + ":", 0) == 0) return it->substr(name.size() + 1);
        return "-";
    }
};

// A window that draws nothing and writes each call into the shared record. The record is held by
// shared_ptr, so a test can still read it after the machine has deleted the window.
class RecordingWindow : public IWelcomeWindow {
public:
    explicit RecordingWindow(std::shared_ptr<WindowRecord> r) : rec(std::move(r)) {}
    bool Initialize() override {
        rec->Add("Initialize");
        return true;
    }
    void Show() override { rec->Add("Show"); }
    void Hide() override { rec->Add("Hide"); }
    void SetToForeground() override { rec->Add("SetToForeground"); }
    void SwitchPanel(EPanel p) override { rec->Add("SwitchPanel:" + std::to_string(p)); }
    void SetStaySignedinChecked(bool c) override { rec->Add("SetStaySignedinChecked:" + std::to_string(c)); }
    void SetUsername(const char* u) override { rec->Add(std::string("SetUsername:") + u); }
    void SetPassword(const char* p) override { rec->Add(std::string("SetPassword:") + p); }
    void SetConnectingInfo(const char* t) override { rec->Add(std::string("SetConnectingInfo:") + t); }
    // Both arguments go into one line, the event number first, so tests compare against
    // std::to_string(LoginFailed) + ":" + text.
    void SetMessage(const char* t, int e) override { rec->Add("SetMessage:" + std::to_string(e) + ":" + t); }
    void ShowUpdatePasswordButton(bool s) override { rec->Add("ShowUpdatePasswordButton:" + std::to_string(s)); }
    std::shared_ptr<WindowRecord> rec;
};

// Hands out recording windows, or null when fail is set. The null case keeps a machine in its
// window-creating state, which the transition table needs as a starting point.
class RecordingFactory : public IWelcomeWindowFactory {
public:
    RecordingFactory(std::shared_ptr<WindowRecord> r, bool fail) : rec(std::move(r)), fail(fail) {}
    IWelcomeWindow* Create() override {
        std::lock_guard<std::mutex> g(rec->m);
        // Counted before the outcome is known, so a failed attempt counts as well.
        ++rec->created;
        return fail ? nullptr : new RecordingWindow(rec);
    }
    std::shared_ptr<WindowRecord> rec;
    bool fail;
};

// The saved sign-in, kept in the same settings objects the machine reads.
class ConfigStore : public LoginSettingsStore {
public:
    ConfigStore(ZumiConfig& c, ZumiConfigApi& a) : config(c), api(a) {}
    // Maps a key to the string that holds it, so Get and Set share one switch. The pointer leads
    // straight into the settings, so the caller has to hold config.lock for as long as it uses it;
    // both callers do.
    std::string* Field(Key key) {
        switch (key) {
            case Key::RememberedUsername: return &config.rememberedUsername;
            case Key::AuthToken: return &config.authtoken;
            case Key::AuthSeries: return &config.authseries;
            case Key::RestoredUsername: return &api.restoredUsername;
            case Key::RestoredAuthToken: return &api.restoredAuthToken;
            case Key::RestoredAuthSeries: return &api.restoredAuthSeries;
            // Keys without a settings field live in the map. Indexing creates the entry, so a key
            // that was never set reads as an empty string.
            default: return &other[key];
        }
    }
    std::string Get(Key key) override {
        std::lock_guard<std::recursive_mutex> g(config.lock);
        return *Field(key);
    }
    void Set(Key key, const std::string& value) override {
        std::lock_guard<std::recursive_mutex> g(config.lock);
        *Field(key) = value;
    }
    bool StaySignedIn() override {
        std::lock_guard<std::recursive_mutex> g(config.lock);
        return config.staySignedin;
    }
    ZumiConfig& config;
    ZumiConfigApi& api;
    std::map<Key, std::string> other;
};

// The XMPP directory: connected once `ready` is set; each sign-in is recorded and answered
// with `answer` (none: the sign-in stays pending).
struct FakeDirectory : XMPPContactDirInterface {
    void SetStatusCallback(std::function<void(int)>) override {}
    // Records the sign-in first and answers second, so a test that sees the answer's effect can
    // already read the record. The answer is given from inside this call, before it returns.
    int Login(const LoginData& record) override {
        {
            // The lock covers the push alone. It is released before the answer goes out, so
            // whatever OnFailed or OnSuccess sets off can call Count() or Record() without
            // blocking on it.
            std::lock_guard<std::mutex> g(m);
            logins.push_back(record);
        }
        if (answer) LoginService::Instance()->OnFailed(*answer);
        if (succeed) LoginService::Instance()->OnSuccess();
        return 0;
    }
    void RequestAccountInfo(const std::string&, const std::string&, bool, std::function<void(bool)>) override {}
    void Logout(bool) override {}
    int GetDefaultPort() override { return 5222; }
    std::string GetServer() override { return "localhost"; }
    void CheckAccountExists(const std::string&, const std::string&, std::function<void(bool, bool)>) override {}
    int GetConnectionStatus() override { return 10; }
    size_t Count() {
        std::lock_guard<std::mutex> g(m);
        return logins.size();
    }
    // Throws std::out_of_range when there is no such sign-in, so tests wait for Count() first. The
    // copy stays valid while the list grows.
    LoginData Record(size_t i) {
        std::lock_guard<std::mutex> g(m);
        return logins.at(i);
    }
    std::mutex m;
    std::vector<LoginData> logins;
    // Belongs to the test and survives FreshPass. A table that needs a sign-in to stay pending
    // must not have set it earlier in the same test.
    std::optional<Reason> answer;
    std::atomic<bool> succeed{false};
};

// Reports its setup as done and gives out the same directory object each time, so the test can
// inspect the sign-ins whichever part of the program asked for the directory.
struct FakeProvider : XMPPSignInProvider {
    void Setup() override {}
    bool SetupDone() override { return true; }
    std::shared_ptr<XMPPContactDirInterface> CreateDirectory() override {
        ++made;
        return directory;
    }
    std::atomic<int> made{0};
    std::shared_ptr<FakeDirectory> directory = std::make_shared<FakeDirectory>();
};

// Stands in for the main window and notes its set-up and its shows. The notes are static because
// the creator makes the object and CloseMainWindow ends it, so the test holds no instance to ask.
class FakeMainWindow : public ZumiMainWindowInterface {
public:
    void InitAfterSignIn() override { ++inits; }
    void ShowAndActivate(bool force) override { shows.push_back(force); }
    // Not cleared by the fixture. A test that compares the number sets it to 0 first.
    static inline std::atomic<int> inits{0};
    static inline std::vector<bool> shows;  // Qt thread only
};

// Holds the fakes and the machine under test. The Reach helpers use ASSERT, which leaves just the
// helper and not the test, so tests that go on after one check HasFatalFailure().
class WelcomeMachineTest : public ::testing::Test {
public:
    void SetUp() override {
        // libcurl takes proxies from these variables; one set on the build machine would send the
        // requests for the local test server elsewhere.
        for (const char* n : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "no_proxy"}) unsetenv(n);
        assertMode = ZumiGetAssertMode();
        ZumiSetAssertMode(1);
        // Log lines can arrive from any thread, hence the lock. They are joined into one string
        // that grows over the whole test, so a check on one row's lines has to clear it first.
        zumiLogSetHook([this](const std::string& line) {
            std::lock_guard<std::mutex> g(logM);
            logs += line;
        });
        ResetSettings();
        // The vector has no lock of its own, so it is emptied before the Qt service starts and its
        // thread can touch it.
        FakeMainWindow::shows.clear();
        StartQtGUIServiceForTest();
        // Message boxes become records of the form caption|text|flags and are answered at once
        // with 1, so no test blocks on a real box.
        zplat::SetMessageBoxPresenter([this](unsigned flags, const std::string& text, const std::string& caption) {
            std::lock_guard<std::mutex> g(logM);
            boxes.push_back(caption + "|" + text + "|" + std::to_string(flags));
            return 1;
        });
        // The store and the provider are registered before the login service starts, so the
        // service finds them whenever it looks.
        LoginSettingsStore::Register(store);
        XMPPSignInProvider::Register(provider);
        LoginService::StartService();
        LoadPreLoginParameters();
        // Both events are process-wide and may still be set from the test before, which would make
        // a later check of them pass for the wrong reason.
        WebApiStartupEvent.Reset();
        WelcomeFinishedEvent.Reset();
    }

    void TearDown() override {
        // Asks for the running instance and not for the member, because a test with
        // WelcomeSessionPass has a machine that the member never held.
        if (auto m = WelcomeStateMachine::Instance()) m->StopService();
        machine.reset();
        // Releases the start tasks, also one that begins its wait only now.
        if (!PreLoginParametersLoaded()) LoadPreLoginParameters();
        // Waits for the count of start tasks to reach zero before the services, hooks and settings
        // they may use are taken away below.
        EXPECT_TRUE(zumi_test::WaitUntil([] {
            CancelPostLoginParameters();
            return WelcomeStartTasksRunningForTesting() == 0;
        }));
        StopLoginService();
        // From here on the process-wide registrations are taken back. Some of them hold lambdas
        // that refer to this fixture or to a test's locals, and these must not be called once
        // those are gone.
        XMPPSignInProvider::Register(nullptr);
        ZumiWebSignIn::ResetForTesting();
        LoginSettingsStore::Register(nullptr);
        WelcomeCollaborators::Set({});
        SetMainWindowCreator(nullptr);
        CloseMainWindow();
        SetOpenLinkHandlerForTesting(nullptr);
        zplat::SetMessageBoxPresenter(nullptr);
        if (auto qt = QtGUI::Instance()) qt->StopService();
        ServerParameters::SetRequestPreparerForTesting(nullptr);
        ResetSettings();
        // The hook captures the fixture, so it stays until the steps above have logged and goes
        // before the fixture does.
        zumiLogSetHook(nullptr);
        ZumiSetAssertMode(assertMode);
    }

    // Lets queued work finish before the stop. Does nothing when no login service runs, as after
    // FreshPass(false), so it can be called more than once.
    void StopLoginService() {
        if (auto login = LoginService::Instance()) {
            login->DrainForTesting();
            login->StopService();
        }
    }

    // A new machine comes next, with a fresh login service and, when `directory`, a
    // directory that answers at once.
    void FreshPass(bool directory) {
        // The machine goes first, then the login service it signs in through, and the records are
        // cleared last, so a late call from the old pass does not show up in the new one.
        if (machine) {
            machine->StopService();
            machine.reset();
        }
        StopLoginService();
        ZumiWebSignIn::ResetForTesting();
        XMPPSignInProvider::Register(directory ? provider : nullptr);
        {
            std::lock_guard<std::mutex> g(provider->directory->m);
            // Counting starts again at 0, which lets ReachLogin wait for exactly one sign-in. The
            // directory's answer and succeed, the settings, the logs and the boxes are left as
            // they are; a table that needs them clean resets them itself.
            provider->directory->logins.clear();
        }
        window->Reset();
        // Without a login service nobody answers the directory contact, so the machine
        // rests in its first states (with one but no directory it would go on to the
        // sign-in, which then fails at the directory step).
        if (directory) LoginService::StartService();
    }

    // The start-up path's own registrations, with the network's sign-out and the background
    // worker counted; a directory that accepts the sign-in and a user who consented.
    struct SessionCounts {
        // Atomic because the hooks may run on the pass's thread or a service's thread while the
        // test reads them. The hooks hold references, so a test puts the saved hooks back before
        // its counts go out of scope.
        std::atomic<int> logouts{0}, workerStarts{0}, workerStops{0};
    };
    void UseStartUpRegistrations(SessionCounts& counts) {
        // The real registrations come first and the counting ones replace single entries
        // afterwards; the other way round they would be overwritten.
        RegisterWelcomeLifecycleHooks();
        ZumiRegisterSessionCollaborators();
        // Starts from what was just registered, so all collaborators but networkLogout keep their
        // real function.
        LoginCollaborators login = LoginCollaborators::Get();
        login.networkLogout = [&counts] { ++counts.logouts; };
        LoginCollaborators::Set(login);
        ZumiHooks().startMainBackgroundWorker = [&counts] { ++counts.workerStarts; };
        ZumiHooks().stopMainBackgroundWorker = [&counts] { ++counts.workerStops; };
        // The creator keeps its own shared_ptr to the record, so the factories it makes do not
        // depend on the fixture's member.
        auto rec = window;
        SetWelcomeWindowFactoryCreator([rec] { return new RecordingFactory(rec, false); });
        SetMainWindowCreator([] { return new FakeMainWindow; });
        rs().gdprAccepted = true;
        {
            std::lock_guard<std::recursive_mutex> g(config.lock);
            // With the first-time steps off, a successful sign-in goes to WelcomeDisplayInfoState,
            // the state that SignInUntilTheRoster checks for.
            config.showFirstTimeUX = false;
        }
        provider->directory->succeed = true;
        // The flag is global. Left true by an earlier test, it would make a new pass look like one
        // during a quit.
        gApplicationQuitting = false;
    }

    // The running pass's machine once it asks for the sign-in, after the user signed in; the
    // session is started and only the roster is missing. Null when it never asked.
    std::shared_ptr<WelcomeStateMachine> SignInUntilTheRoster() {
        std::shared_ptr<WelcomeStateMachine> m;
        // The machine is created on the pass's thread, so at first there may be no instance. The
        // lambda may also have stored a machine that never reached the panel, which is why a
        // timeout returns null explicitly and not m.
        if (!zumi_test::WaitUntil([&] {
                m = WelcomeStateMachine::Instance();
                return m && ZumiStateMachine::StateTypeName(m->stateMachine.GetCurrentState()) == "WelcomeAskLoginState";
            }))
            return nullptr;
        EventDataStartConnecting start;
        start.username = "ann@x.org";
        start.password = "pw-secret";
        DispatchWelcomeEvent(StartLogin, &start);
        // Nothing here sets sessionStarted; it becomes true because the accepted sign-in went
        // through the login service and started the session.
        EXPECT_TRUE(zumi_test::WaitUntil([&] { return m->sessionStarted.load(); }));
        EXPECT_EQ("WelcomeDisplayInfoState", ZumiStateMachine::StateTypeName(m->stateMachine.GetCurrentState()));
        EXPECT_FALSE(m->finished);  // the roster is still missing
        return m;
    }

    void LoadPreLoginParameters() {
        // Drops earlier parameters, so the assertion at the end proves that this request brought
        // them.
        ResetPreLoginParametersForTesting();
        // Copied into the lambda below, because the preparer stays registered after this function
        // has returned.
        const std::string ca = server.CaFile();
        ServerParameters::SetRequestPreparerForTesting(
            [ca](zmt::URL_GETer& g) { curl_easy_setopt(g.handle, CURLOPT_CAINFO, ca.c_str()); });
        server.Route("GET", "/api/pre_settings",
                     zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, R"({"winMinVersion":"0"})"});
        // Returns when the request is done, so the result can be checked on the next line without
        // waiting. The route and the certificate have to be in place before it.
        getPreLoginParameters(server.Url("/api/pre_settings"));
        ASSERT_TRUE(PreLoginParametersLoaded());
    }

    static ZumiRuntimeSettings& rs() { return ZumiRuntimeSettings::Instance(); }
    // The defaults, and the flags a reset keeps (the login service may have set them).
    static void ResetSettings() {
        // Has to run before a row sets its own flags. Called afterwards it would wipe them, as the
        // crash restart test shows by resetting first.
        rs().ResetToDefaults();
        rs().restoreLastLogin = false;
        rs().linkHandOff = false;
        rs().restartAfterCrash = false;
    }

    void StoreToken() {
        // The machine and the login service read the same fields from other threads, and the three
        // belong together, so they are written under one lock.
        std::lock_guard<std::recursive_mutex> g(config.lock);
        config.rememberedUsername = "ann@x.org";
        config.authtoken = "tok";
        config.authseries = "ser";
    }

    // Settings, stored credentials and hooks have to be in place before this call, because the
    // machine starts deciding as soon as Start() runs. With failingWindow it stays in
    // WelcomeCreateWindowState.
    void StartMachine(bool failingWindow = false) {
        WelcomeStateMachine::ConstructParams p;
        p.config = &config;
        p.configApi = &configApi;
        p.settings = &rs();
        p.windowFactory = new RecordingFactory(window, failingWindow);
        WelcomeStateMachine::StartService(p);
        // Keeps a reference of its own, so a test can still read flags such as finished and
        // exitRequested after the pass has ended.
        machine = WelcomeStateMachine::Instance();
        ASSERT_TRUE(machine);
        machine->Start();
    }

    // Waits until every handler that runs now has returned.
    void Settle() { machine->DispatchEvent(0x7ffffff0, nullptr); }

    // Gives "(none)" once the pass has ended and no state is current.
    std::string State() { return ZumiStateMachine::StateTypeName(machine->stateMachine.GetCurrentState()); }
    // Polls, and gives false when the state does not come in time. It sees just the state at each
    // poll, so it suits states where the machine rests and not ones it passes through.
    bool ReachesState(const std::string& name) {
        return zumi_test::WaitUntil([&] { return State() == name; });
    }

    // A normal start without saved credentials rests in the sign-in panel.
    void ReachAskLogin() {
        StartMachine();
        ASSERT_TRUE(ReachesState("WelcomeAskLoginState")) << State();
        Settle();
    }
    // Needs a directory with neither answer nor succeed set. The sign-in then stays pending and
    // the machine rests in WelcomeLoginState; an immediate answer would move it on and fail the
    // last check.
    void ReachLogin() {
        ReachAskLogin();
        EventDataStartConnecting start;
        start.username = "ann@x.org";
        start.password = "pw-secret";
        start.staySignedIn = true;
        ASSERT_TRUE(DispatchWelcomeEvent(StartLogin, &start));
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return provider->directory->Count() == 1; }));
        ASSERT_EQ("WelcomeLoginState", State());
    }
    void ReachDisplayInfo() {
        {
            std::lock_guard<std::recursive_mutex> g(config.lock);
            // Set before the sign-in is accepted: with first-time steps on and an AV setup due,
            // Authenticated would lead to the camera selection instead.
            config.showFirstTimeUX = false;
        }
        ReachLogin();
        // The directory never answers here, so the test sends the success itself. The dispatch
        // returns after the transition, so the state can be checked without polling.
        DispatchWelcomeEvent(Authenticated);
        ASSERT_EQ("WelcomeDisplayInfoState", State());
        EXPECT_FALSE(rs().firstAVSetupPending);
    }

    std::string Logs() {
        std::lock_guard<std::mutex> g(logM);
        return logs;
    }
    std::vector<std::string> Boxes() {
        std::lock_guard<std::mutex> g(logM);
        return boxes;
    }

    zumitest::HttpsTestServer server;
    // Member order matters here: the folder comes before the two settings objects whose paths lie
    // in it, and those come before the store, which keeps references to both.
    zumi_test::TempFolder folder{"welcome-test"};
    ZumiConfig config{folder.path() + "/config.json", rs()};
    ZumiConfigApi configApi{folder.path() + "/configA.json"};
    std::shared_ptr<ConfigStore> store = std::make_shared<ConfigStore>(config, configApi);
    std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
    std::shared_ptr<WindowRecord> window = std::make_shared<WindowRecord>();
    std::shared_ptr<WelcomeStateMachine> machine;
    // Guards both logs and boxes, which are filled from whatever thread logs or shows a box.
    std::mutex logM;
    std::string logs;
    std::vector<std::string> boxes;
    int assertMode = 0;
};

// Every row starts a fresh machine in one state and sends it one event.
TEST_F(WelcomeMachineTest, TransitionTable) {
    // The order counts: the values index the list of state names below, and those after GetParams
    // get a directory. PreLogin is 3, more than GetParams at 2, so it does; ConnectingDir is 1 and
    // does not.
    enum From { CreateWindow, ConnectingDir, GetParams, PreLogin, AskLogin, Login, CameraSelection, DisplayInfo };
    struct Row { From from; int event; std::string expected; };
    // What State() reports once an event has ended the pass. Rows that expect it get the extra
    // checks on the exit flags.
    const std::string none = "(none)";
    const Row rows[] = {
        {CreateWindow, WindowCreated, "WelcomeConnectingDirState"},
        {CreateWindow, Cancel, "WelcomeCreateWindowState"},
        {ConnectingDir, DirectoryConnected, "WelcomeAskLoginState"},  // on through the loaded parameters
        {ConnectingDir, Cancel, none},
        {ConnectingDir, CloseButton, none},
        {ConnectingDir, StartLogin, "WelcomeConnectingDirState"},
        {GetParams, PreLoginParamsLoaded, "WelcomeAskLoginState"},
        {GetParams, TrayExit, none},
        {GetParams, DecideLogin, "WelcomeGetParamsState"},
        {PreLogin, WelcomeEvent::AskLogin, "WelcomeAskLoginState"},
        {PreLogin, StartLogin, "WelcomeLoginState"},
        {PreLogin, CloseButton, none},
        {AskLogin, StartLogin, "WelcomeLoginState"},
        {AskLogin, TrayExit, none},
        {AskLogin, LoginFailed, "WelcomeAskLoginState"},
        {AskLogin, SignedOut, "WelcomeAskLoginState"},
        {Login, GoCameraSelection, "WelcomeCameraSelectionState"},
        {Login, GoDisplayInfo, "WelcomeDisplayInfoState"},
        {Login, Cancel, none},
        {Login, DirectoryConnected, "WelcomeLoginState"},
        {Login, CloseButton, none},
        {CameraSelection, CameraSelected, "WelcomeDisplayInfoState"},
        {CameraSelection, Cancel, "WelcomeCameraSelectionState"},
        {CameraSelection, CloseButton, "WelcomeCameraSelectionState"},
        {CameraSelection, TrayExit, none},
        {DisplayInfo, TrayExit, none},
        {DisplayInfo, Cancel, "WelcomeDisplayInfoState"},
        {DisplayInfo, CloseButton, "WelcomeDisplayInfoState"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.from) + " event " + std::to_string(row.event));
        FreshPass(row.from > GetParams);
        ResetSettings();
        {
            std::lock_guard<std::recursive_mutex> g(config.lock);
            config.showFirstTimeUX = false;
        }
        // Drops the wizard hook that a camera row before this one may have set.
        WelcomeCollaborators::Set({});
        switch (row.from) {
            case CreateWindow: StartMachine(true); break;
            case ConnectingDir: StartMachine(); break;
            case GetParams:
                // Parameters are dropped before the machine starts. With them loaded,
                // DirectoryConnected would carry it through this state to the sign-in panel, as
                // the first ConnectingDir rows show.
                ResetPreLoginParametersForTesting();
                StartMachine();
                DispatchWelcomeEvent(DirectoryConnected);
                break;
            case PreLogin:
                // A link-driven sign-in waits for its go event.
                rs().linkHandOff = true;
                // Flags and credentials are set before the start, because the machine reads them
                // when it decides how to sign in.
                rs().linkSession = true;
                rs().userName = "bob@x.org";
                rs().SetWebApiPassword("pw-secret");
                StartMachine();
                break;
            case AskLogin: ReachAskLogin(); break;
            case Login: ReachLogin(); break;
            case CameraSelection: {
                auto hooks = WelcomeCollaborators::Get();
                // An empty wizard: it starts nothing and reports nothing, so the machine stays in
                // the camera state until the row's event arrives.
                hooks.startAVSetupWizard = [] {};
                WelcomeCollaborators::Set(hooks);
                {
                    std::lock_guard<std::recursive_mutex> g(config.lock);
                    // Overrides the false set for each row above. Together with firstAVSetup it
                    // sends an accepted sign-in to the camera selection.
                    config.showFirstTimeUX = true;
                }
                rs().firstAVSetup = true;
                ReachLogin();
                DispatchWelcomeEvent(Authenticated);
                EXPECT_TRUE(rs().firstAVSetupPending);
                break;
            }
            case DisplayInfo: ReachDisplayInfo(); break;
        }
        // A failed ASSERT in a helper returns from the helper alone, so without this check the row
        // would go on from the wrong state.
        ASSERT_FALSE(HasFatalFailure());
        const std::string from[] = {"WelcomeCreateWindowState", "WelcomeConnectingDirState", "WelcomeGetParamsState",
                                    "WelcomePreLoginState", "WelcomeAskLoginState", "WelcomeLoginState",
                                    "WelcomeCameraSelectionState", "WelcomeDisplayInfoState"};
        ASSERT_TRUE(ReachesState(from[row.from])) << State();
        Settle();
        // A sign-in request with credentials waits in the directory; it neither fails nor ends.
        EventDataStartConnecting credentials;
        credentials.username = "ann@x.org";
        credentials.password = "pw-secret";
        // StartLogin gets real credentials, since a missing payload is a case of its own. The
        // handler has finished when this returns, so the state is read at once.
        machine->DispatchEvent(row.event, row.event == StartLogin ? &credentials : nullptr);
        EXPECT_EQ(row.expected, State());
        if (row.expected == none) {
            EXPECT_TRUE(machine->exitRequested);
            EXPECT_TRUE(machine->finished);
            EXPECT_FALSE(machine->loggedIn);
            // A wait of 0 ms is a plain look at the event: the pass must have ended already, not
            // soon.
            EXPECT_TRUE(machine->finishEvent.WaitFor(0ms));
            EXPECT_TRUE(WelcomeFinishedEvent.IsSet());
            // This event is global and stays set until it is reset; otherwise the next exit row
            // would find it set whatever its own event did.
            WelcomeFinishedEvent.Reset();
        }
        // The rows that follow run on through the loaded parameters, so what the GetParams case
        // dropped is fetched again.
        if (row.from == GetParams) LoadPreLoginParameters();
    }
}

TEST_F(WelcomeMachineTest, DecideLoginTable) {
    struct Row {
        std::string name;
        // Runs after the settings and stored credentials are cleared and before the machine
        // starts, so a row describes just what differs from a plain start.
        std::function<void(WelcomeMachineTest&)> setup;
        std::string state;
        bool windowMade;
        std::string signInUser;  // the directory's sign-in record, when one is expected
        std::string signInToken;
    };
    const Row rows[] = {
        {"quiet start with stored token", [](WelcomeMachineTest& t) { t.rs().quietStart = true; t.StoreToken(); },
         "WelcomeLoginState", false, "ann@x.org", "tok"},
        {"quiet start without credentials", [](WelcomeMachineTest& t) { t.rs().quietStart = true; },
         "WelcomeAskLoginState", true, "", ""},
        {"-login user and password",
         [](WelcomeMachineTest& t) { t.rs().userName = "bob@x.org"; t.rs().SetWebApiPassword("pw-secret"); },
         "WelcomeLoginState", true, "bob@x.org", ""},
        {"restored user", [](WelcomeMachineTest& t) {
             // The restored name and tokens come from the API settings object, apart from the
             // remembered ones, so the recorded "rtok" shows which source was used.
             t.rs().restoreLastLogin = true;
             t.configApi.restoredUsername = "cy@x.org";
             t.configApi.restoredAuthToken = "rtok";
             t.configApi.restoredAuthSeries = "rser";
         }, "WelcomeLoginState", true, "cy@x.org", "rtok"},
        {"restore mode without restored user", [](WelcomeMachineTest& t) { t.rs().restoreLastLogin = true; },
         "WelcomeAskLoginState", true, "", ""},
        {"api login without -login", [](WelcomeMachineTest& t) { t.rs().apiLogin = true; },
         "WelcomeAskLoginState", false, "", ""},
        {"plain start", [](WelcomeMachineTest&) {}, "WelcomeAskLoginState", true, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FreshPass(true);
        ResetSettings();
        {
            std::lock_guard<std::recursive_mutex> g(config.lock);
            // Without this the token stored by the first row would sign in the later rows, also
            // those that expect the panel.
            config.rememberedUsername.clear();
            config.authtoken.clear();
            config.authseries.clear();
            config.staySignedin = true;
        }
        // The restored token stays behind on purpose of the next case: after "restored user" left
        // "rtok", the row without a restored user has an empty name and still has to end at the
        // sign-in panel.
        configApi.restoredUsername.clear();
        row.setup(*this);
        StartMachine();
        if (!row.signInUser.empty()) {
            // Exactly one sign-in is expected. Its record is checked for the token too: the
            // password row expects an empty token, so a stored one must not slip in.
            ASSERT_TRUE(zumi_test::WaitUntil([&] { return provider->directory->Count() == 1; }));
            EXPECT_EQ(row.signInUser, provider->directory->Record(0).userName);
            EXPECT_EQ(row.signInToken, provider->directory->Record(0).xmppToken);
        }
        ASSERT_TRUE(ReachesState(row.state)) << State();
        Settle();
        // A quiet start that can sign in makes no window, while one without credentials has to,
        // since the user must type something.
        EXPECT_EQ(row.windowMade, window->created == 1);
        if (row.state == "WelcomeAskLoginState") {
            EXPECT_TRUE(machine->readyForLogin);
            // "1" is the sign-in panel. With an API sign-in no window is made, so no panel was
            // ever switched and Last gives "-".
            EXPECT_EQ(row.windowMade ? "1" : "-", window->Last("SwitchPanel"));
        }
    }
}

// The tray's "restore" brings back the panel of the step the sign-in is at; only the sign-in
// panel is also pushed to the front, and a sign-in that a local program drives shows nothing.
TEST_F(WelcomeMachineTest, RestoreWindowShowsThePanelOfTheStepUnlessALocalProgramSignsIn) {
    struct Row {
        bool signingIn;  // WelcomeLoginState, else WelcomeAskLoginState
        bool apiLogin;
        // The complete list in order. The panel has to be chosen before the window is shown, and
        // an empty list means the window is not touched at all.
        std::vector<std::string> calls;
        int windowsMade;
    };
    const Row rows[] = {
        {false, false, {"SwitchPanel:1", "Show", "SetToForeground"}, 0},
        {true, false, {"Show"}, 0},
        {false, true, {}, 0},
        {true, true, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.signingIn ? "signing in" : "asking") + (row.apiLogin ? ", API sign-in" : ""));
        FreshPass(true);
        ResetSettings();
        // Set before the machine starts, because it also decides whether a window is made in the
        // first place.
        rs().apiLogin = row.apiLogin;
        if (row.signingIn)
            ReachLogin();
        else
            ReachAskLogin();
        Settle();
        // Follows Settle, so calls from the start are cleared too and what remains comes from
        // RestoreWindow alone. The windowsMade of 0 in the rows then means that an existing window
        // is used again.
        window->Reset();
        ASSERT_TRUE(DispatchWelcomeEvent(RestoreWindow));
        Settle();
        EXPECT_EQ(row.calls, window->Calls());
        EXPECT_EQ(row.windowsMade, window->created);
        EXPECT_EQ(row.signingIn ? "WelcomeLoginState" : "WelcomeAskLoginState", State());
    }
}

// A password sign-in fails in the directory; the sign-in panel shows the failure.
TEST_F(WelcomeMachineTest, FailedSignInReturnsToSignInPanel) {
    struct Row { Reason reason; std::string text; bool updatePassword; };
    const Row rows[] = {
        {Reason::IncorrectCredentials, "Incorrect username or password", false},
        {Reason::PasswordExpired, "Your password has expired.\nPlease click here to change it now:", true},
        {Reason::LoginCancelled, "Login Cancelled\n", false},
        {Reason::RootedDevice, "Login Error: unknown.\nPlease contact support@zumi.com.\n", false},
        {Reason::DirectoryUnavailable,
         "Sign-in could not be completed:\nthis version of Zumi cannot connect to the chat service.", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.reason));
        FreshPass(true);
        // The directory now fails the sign-in from inside Login, so the machine passes through
        // WelcomeLoginState at once. ReachLogin, which expects it to rest there, cannot be used
        // for this table.
        provider->directory->answer = row.reason;
        ReachAskLogin();
        EventDataStartConnecting start;
        start.username = "Ann@x.org";
        start.password = "pw-secret";
        start.staySignedIn = false;
        ASSERT_TRUE(DispatchWelcomeEvent(StartLogin, &start));
        // A message with empty text is recorded as the event number and a colon and clears an old
        // failure; it must not be taken for the failure itself, so the wait skips it.
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return window->Last("SetMessage") != "-" && window->Last("SetMessage") != std::to_string(LoginFailed) + ":"; }));
        Settle();
        EXPECT_EQ("WelcomeAskLoginState", State());
        EXPECT_EQ(std::to_string(LoginFailed) + ":" + row.text, window->Last("SetMessage"));
        EXPECT_EQ(row.updatePassword ? "1" : "0", window->Last("ShowUpdatePasswordButton"));
        EXPECT_EQ("1", window->Last("SwitchPanel"));
        // The password reaches the directory unchanged, while the check after the loop makes sure
        // it never reached the log.
        EXPECT_EQ("pw-secret", provider->directory->Record(0).password);
        // Set although the sign-in failed: whoever waits for the welcome step is released at the
        // first outcome, not just at a success.
        EXPECT_TRUE(WelcomeFinishedEvent.IsSet());
        WelcomeFinishedEvent.Reset();
        std::lock_guard<std::recursive_mutex> g(config.lock);
        EXPECT_FALSE(config.staySignedin);  // the panel's choice was stored
        // Back to true, so the next row can see its own false being stored and not the one from
        // this row.
        config.staySignedin = true;
    }
    EXPECT_EQ(std::string::npos, Logs().find("pw-secret"));
}

// A crash restart signs in with the pair the crashed client kept, with no window and whatever
// the settings remember; when the directory refuses it, the welcome window comes with the
// sign-in panel and the failure: the restarted client never runs on with no way in.
TEST_F(WelcomeMachineTest, ARefusedCrashRestartShowsTheSignInPanel) {
    const struct {
        bool stay;
        const char* remembered;  // the settings' remembered name, with no token of its own
    } rows[] = {{true, ""}, {false, ""}, {false, "ann@x.org"}, {true, "ann@x.org"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.stay ? "stay signed in, " : "not staying, ") + "remembered: " + row.remembered);
        const bool stay = row.stay;
        FreshPass(true);
        ResetSettings();
        {
            std::lock_guard<std::recursive_mutex> g(config.lock);
            config.rememberedUsername = row.remembered;
            // With no remembered token, the token checked below can come from nowhere but the
            // crash restart pair.
            config.authtoken.clear();
            config.authseries.clear();
            config.staySignedin = stay;
        }
        // Comes after ResetSettings, which would switch the crash restart off again, and before
        // StartMachine, which acts on it.
        rs().SetCrashRestart("ann@x.org", "kept-tok", "kept-ser");
        provider->directory->answer = Reason::IncorrectCredentials;
        StartMachine();
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return provider->directory->Count() == 1; }));
        EXPECT_EQ("ann@x.org", provider->directory->Record(0).userName);
        EXPECT_EQ("kept-tok", provider->directory->Record(0).xmppToken);
        EXPECT_EQ("kept-ser", provider->directory->Record(0).xmppSerial);
        ASSERT_TRUE(zumi_test::WaitUntil([&] {
            return window->Last("SetMessage") == std::to_string(LoginFailed) + ":Incorrect username or password";
        })) << State();
        Settle();
        EXPECT_EQ("WelcomeAskLoginState", State());
        // The sign-in began without a window, so this one was made because of the refusal, and
        // made once.
        EXPECT_EQ(1, window->created);
        EXPECT_EQ("1", window->Last("SwitchPanel"));
        EXPECT_TRUE(window->Has("Show"));
    }
}

TEST_F(WelcomeMachineTest, StoredTokenSignsInOnceAndNotAgainAfterFailure) {
    StoreToken();
    // The answer stays set, so a second attempt would be refused as well and show up as a second
    // record.
    provider->directory->answer = Reason::IncorrectCredentials;
    StartMachine();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return window->Last("SetMessage") == std::to_string(LoginFailed) + ":Incorrect username or password"; }));
    Settle();
    EXPECT_EQ("WelcomeAskLoginState", State());
    // The machine is back at the sign-in panel with the token still in the settings. Deciding
    // afresh from them would loop between sign-in and refusal, so one record is the rule under
    // test.
    EXPECT_EQ(1u, provider->directory->Count());
    EXPECT_EQ("tok", provider->directory->Record(0).xmppToken);
    EXPECT_EQ("ann@x.org", window->Last("SetUsername"));
    // The field is filled with the literal word Password; the stored token itself is not handed to
    // the window.
    EXPECT_EQ("Password", window->Last("SetPassword"));
}

TEST_F(WelcomeMachineTest, SessionCompletesOnceWhicheverEventComesSecond) {
    for (bool rosterFirst : {true, false}) {
        SCOPED_TRACE(rosterFirst);
        FreshPass(true);
        std::atomic<int> activations{0};
        WelcomeCollaborators hooks;
        // Counts completions: the hook runs when the sign-in completes, so a second completion
        // would raise it to 2.
        hooks.processPendingActivations = [&] { ++activations; };
        WelcomeCollaborators::Set(hooks);
        FakeMainWindow::inits = 0;
        SetMainWindowCreator([] { return new FakeMainWindow; });
        rs().gdprAccepted = true;
        ReachDisplayInfo();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_FALSE(machine->finished);
        if (rosterFirst) {
            // The events carry no payload; the machine looks at its two flags. Each flag is
            // therefore set before its event, and with one of the two still false the event
            // finishes nothing.
            machine->rosterReceived = true;
            DispatchWelcomeEvent(RosterReceived);
            EXPECT_FALSE(machine->finished);
            machine->sessionStarted = true;
            DispatchWelcomeEvent(SessionStarted);
        } else {
            machine->sessionStarted = true;
            DispatchWelcomeEvent(SessionStarted);
            EXPECT_FALSE(machine->finished);
            machine->rosterReceived = true;
            DispatchWelcomeEvent(RosterReceived);
        }
        EXPECT_TRUE(machine->finished);
        EXPECT_TRUE(machine->loggedIn);
        EXPECT_TRUE(WelcomeMachineSignedIn());
        EXPECT_TRUE(machine->finishEvent.WaitFor(0ms));
        // Both events come again after completion. They must not run the pending activations or
        // set up the main window a second time.
        DispatchWelcomeEvent(RosterReceived);
        DispatchWelcomeEvent(PostLoginParamsLoaded);
        EXPECT_EQ(1, activations.load());
        // An empty call that waits its turn on the Qt thread: when it returns, the window work
        // queued before it is done and inits can be read.
        ASSERT_TRUE(QtGUIThread::SendEvent([] {}));
        EXPECT_EQ(1, FakeMainWindow::inits.load());
        ASSERT_TRUE(QtGUIThread::SendEvent([] {
            // One entry means shown once, and false means shown without force. The vector is read
            // and cleared on the Qt thread because it has no lock.
            EXPECT_EQ(std::vector<bool>{false}, FakeMainWindow::shows);
            FakeMainWindow::shows.clear();
        }));
        {
            std::lock_guard<std::recursive_mutex> g(config.lock);
            EXPECT_FALSE(config.showFirstTimeUX);
        }
    }
}

// Fast servers: the session and the roster are in before the account's parameters. The
// sign-in completes at once; the main window shows when the parameters bring consent, once,
// and never without it.
TEST_F(WelcomeMachineTest, MainWindowWaitsForConsentThatArrivesAfterTheSignIn) {
    for (bool consent : {true, false}) {
        SCOPED_TRACE(consent);
        FreshPass(true);
        SetMainWindowCreator([] { return new FakeMainWindow; });
        // Both are off before the sign-in, so completion comes first and the account's answer
        // second.
        rs().gdprAccepted = false;
        rs().postLoginParametersLoaded = false;
        ReachDisplayInfo();
        ASSERT_FALSE(HasFatalFailure());
        // Both flags are set before a single event, so that event finds the sign-in complete and
        // finishes it straight away.
        machine->rosterReceived = true;
        machine->sessionStarted = true;
        DispatchWelcomeEvent(SessionStarted);
        EXPECT_TRUE(machine->finished);
        ASSERT_TRUE(QtGUIThread::SendEvent([] { EXPECT_TRUE(FakeMainWindow::shows.empty()); }));
        // The settings change before the event, since the event merely tells the machine to look
        // at them.
        rs().gdprAccepted = consent;
        rs().postLoginParametersLoaded = true;
        DispatchWelcomeEvent(PostLoginParamsLoaded);
        // The repeat shows that the window is shown once: with consent the list must hold one
        // entry and not two, without consent none.
        DispatchWelcomeEvent(PostLoginParamsLoaded);
        ASSERT_TRUE(QtGUIThread::SendEvent([consent] {
            EXPECT_EQ(consent ? std::vector<bool>{false} : std::vector<bool>{}, FakeMainWindow::shows);
            FakeMainWindow::shows.clear();
        }));
    }
    rs().postLoginParametersLoaded = false;
}

TEST_F(WelcomeMachineTest, SignOutEndsThePassAndLaterEventsAreIgnored) {
    SetMainWindowCreator([] { return new FakeMainWindow; });
    rs().gdprAccepted = true;
    ReachDisplayInfo();
    ASSERT_FALSE(HasFatalFailure());
    machine->rosterReceived = true;
    machine->sessionStarted = true;
    DispatchWelcomeEvent(SessionStarted);
    ASSERT_TRUE(machine->finishEvent.WaitFor(0ms));
    // A dialog box of the client that is open at sign-out goes with the session.
    QPointer<QDialog> box;
    // Widgets have to be created and touched on the Qt thread. SendEvent waits for the function to
    // end, so capturing locals by reference works.
    ASSERT_TRUE(QtGUIThread::SendEvent([&] {
        box = new QDialog;
        // A closed dialog deletes itself and the QPointer turns null, but perhaps not right away.
        // The check after the sign-out therefore takes either a null pointer or a hidden box.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    }));
    ASSERT_TRUE(QtGUIThread::SendEvent([] { ASSERT_NE(nullptr, MainWindow()); }));
    DispatchWelcomeEvent(SignedOut);
    EXPECT_TRUE(machine->finishEvent.WaitFor(0ms));
    EXPECT_TRUE(machine->sessionEndedEvent.WaitFor(0ms));
    // A sign-out clears the completed pass but is no exit: exitRequested stays false, which is
    // what lets the session loop start over.
    EXPECT_FALSE(machine->loggedIn);
    EXPECT_FALSE(machine->finished);
    EXPECT_FALSE(machine->exitRequested);
    EXPECT_EQ("(none)", State());
    ASSERT_TRUE(QtGUIThread::SendEvent([&] {
        EXPECT_EQ(nullptr, MainWindow());
        EXPECT_TRUE(box.isNull() || !box->isVisible());
    }));
    const size_t calls = window->Calls().size();
    // The pass is over, so none of these may reach the window, bring back a state or report
    // another end of the session.
    for (int event : {RestoreWindow, StartLogin, SignedOut, TrayExit, SessionStarted}) DispatchWelcomeEvent(event);
    EXPECT_EQ(calls, window->Calls().size());
    EXPECT_EQ("(none)", State());
    // The successful wait above used up the signal, so false here shows that the second SignedOut
    // did not raise it again.
    EXPECT_FALSE(machine->sessionEndedEvent.WaitFor(0ms));
}

TEST_F(WelcomeMachineTest, WrongPayloadsAssertAndChangeNothing) {
    // login picks the state that gets the event, and assertion is the text that has to appear in
    // the assert's log line. ConnectingInfo appears with both states because each handles it.
    struct Row { bool login; int event; std::string assertion; };
    const Row rows[] = {
        {false, StartLogin, "cdata"},
        {false, ForgotPassword, "fdata"},
        {false, ConnectingInfo, "cdata"},
        {true, ConnectingInfo, "cdata"},
        {true, LoginFailed, "cdata"},
    };
    // A payload type that none of the listed events carries, so each handler has to notice the
    // mismatch before it reads any field.
    EventDataShowReconnectButton wrong;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.event);
        FreshPass(true);
        row.login ? ReachLogin() : ReachAskLogin();
        ASSERT_FALSE(HasFatalFailure());
        {
            std::lock_guard<std::mutex> g(logM);
            // The log grows over the whole test; an assert from the row before would satisfy the
            // search below.
            logs.clear();
        }
        const size_t calls = window->Calls().size();
        {
            std::lock_guard<std::recursive_mutex> g(config.lock);
            // A handler that read the wrong payload as its own could store a made-up choice here,
            // so the value is fixed first and compared after the event.
            config.staySignedin = true;
        }
        machine->DispatchEvent(row.event, &wrong);
        EXPECT_NE(std::string::npos, Logs().find("[ASSERT:")) << Logs();
        EXPECT_NE(std::string::npos, Logs().find(row.assertion)) << Logs();
        if (row.event != StartLogin) {  // (a sign-in request moves on whatever it carries)
            EXPECT_EQ(calls, window->Calls().size());
            EXPECT_EQ(row.login ? "WelcomeLoginState" : "WelcomeAskLoginState", State());
        }
        std::lock_guard<std::recursive_mutex> g(config.lock);
        EXPECT_TRUE(config.staySignedin);
    }
    // With the assert mode chosen in SetUp, a failed assert is logged and brings up no box.
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(WelcomeMachineTest, ForgotPasswordOpensResetPageOrTellsWhomToContact) {
    // The opening case runs first because boxes are not cleared between rounds, and it expects
    // none at all.
    for (bool opens : {true, false}) {
        SCOPED_TRACE(opens);
        FreshPass(true);
        std::vector<std::string> opened;
        // Takes the place of the browser: it notes the address, and its result decides whether the
        // link counts as opened.
        SetOpenLinkHandlerForTesting([&](const std::string& url) {
            opened.push_back(url);
            return opens;
        });
        ReachAskLogin();
        EventDataForgotPassword data;
        data.username = "ann@x.org";
        DispatchWelcomeEvent(ForgotPassword, &data);
        ASSERT_EQ(1u, opened.size());
        EXPECT_EQ("/account/passwordreset", opened[0].substr(opened[0].size() - 22));
        EXPECT_EQ(0u, opened[0].rfind("https://", 0));
        if (opens) {
            EXPECT_TRUE(Boxes().empty());
        } else {
            // The link's own "Unable to open link" box comes from a thread of its own, so the
            // two boxes may come in either order.
            EXPECT_TRUE(zumi_test::WaitUntil([&] { return Boxes().size() >= 2; })) << Boxes().size();
            std::vector<std::string> shown = Boxes();
            // Sorting makes the order fixed. A space sorts before a colon, so "Zumi password
            // reset" comes ahead of "Zumi: Unable to open link".
            std::sort(shown.begin(), shown.end());
            const std::string modal = std::to_string(zplat::kBoxSystemModal);
            EXPECT_EQ((std::vector<std::string>{
                          "Zumi password reset|Password reset failed.\nPlease contact support@zumi.com.|" + modal,
                          "Zumi: Unable to open link|Unable to open link|" + modal}),
                      shown);
        }
    }
}

TEST_F(WelcomeMachineTest, LinkSignInFailureEndsTheApplicationAfterTheBox) {
    std::atomic<int> exits{0};
    WelcomeCollaborators hooks;
    hooks.exitApplication = [&] { ++exits; };
    WelcomeCollaborators::Set(hooks);
    ReachLogin();
    ASSERT_FALSE(HasFatalFailure());
    EventDataConnectingFailed failed;
    // A failure of this type does not return to the sign-in panel as the directory failures do; it
    // shows a box and ends the run.
    failed.type = 2;
    DispatchWelcomeEvent(LoginFailed, &failed);
    // Read right after the dispatch: the box is shown inside the handler, so the user has answered
    // it before the application is told to exit.
    EXPECT_EQ((std::vector<std::string>{"Login failure|An error has occurred while logging in. Please try again.|0"}),
              Boxes());
    EXPECT_TRUE(machine->exitRequested);
    EXPECT_TRUE(machine->finishEvent.WaitFor(0ms));
    EXPECT_EQ("(none)", State());
    EXPECT_EQ(1, exits.load());
    EXPECT_TRUE(window->Has("Hide"));
    EXPECT_EQ(std::string::npos, Logs().find("[ASSERT:")) << Logs();
}

// A sign-in that a link drives gives up after two minutes of status lines: the user is told and
// the client ends. Any other sign-in only shows the line, however long it takes.
TEST_F(WelcomeMachineTest, OnlyALinkDrivenSignInGivesUpAfterTwoMinutes) {
    struct Row {
        bool link;
        std::chrono::seconds later;
        bool givesUp;
    };
    // Each factor is varied alone: a link with 121 s is just past the two minutes, a link with no
    // delay is not, and a panel sign-in with 121 s shows that time alone does not end it.
    const Row rows[] = {{true, 121s, true}, {true, 0s, false}, {false, 121s, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.link ? "link" : "panel") + ", " + std::to_string(row.later.count()) + " s");
        std::atomic<int> exits{0};
        WelcomeCollaborators hooks;
        hooks.exitApplication = [&] { ++exits; };
        WelcomeCollaborators::Set(hooks);
        FreshPass(true);
        {
            std::lock_guard<std::mutex> g(logM);
            // Boxes gather over the rows, and the row that gives up leaves one behind.
            boxes.clear();
        }
        ReachLogin();
        ASSERT_FALSE(HasFatalFailure());
        Settle();
        window->Reset();
        // Switched on after the sign-in is under way. Set from the start, the machine would stop
        // in WelcomePreLoginState and wait for its go event, so ReachLogin would fail.
        rs().linkHandOff = row.link;
        const auto later = row.later;
        // The clock jumps ahead after the sign-in began, so the machine sees 121 s pass without a
        // real wait. The dispatch below handles the event before it returns, so the real clock can
        // come back right after it.
        zplat::SetSteadyClockForTesting([later] { return std::chrono::steady_clock::now() + later; });
        EventDataConnectingMessage info;
        info.text = "Still connecting";
        DispatchWelcomeEvent(ConnectingInfo, &info);
        zplat::SetSteadyClockForTesting(nullptr);
        rs().linkHandOff = false;
        // Holds for all rows: the line is shown even when the same event makes the sign-in give
        // up.
        EXPECT_EQ("Still connecting", window->Last("SetConnectingInfo"));
        if (row.givesUp) {
            EXPECT_EQ((std::vector<std::string>{"Login failure|An error has occurred while logging in. Please try again.|0"}),
                      Boxes());
            EXPECT_EQ(1, exits.load());
            EXPECT_EQ("(none)", State());
        } else {
            EXPECT_TRUE(Boxes().empty());
            EXPECT_EQ(0, exits.load());
            EXPECT_EQ("WelcomeLoginState", State());
        }
        // The hook refers to this row's exits, so it is removed before that variable goes.
        WelcomeCollaborators::Set({});
    }
}

// The session loop's pass with the registered factory: a closed window or a quit ends the
// process's run; a sign-out starts over.
TEST_F(WelcomeMachineTest, SessionPassWiring) {
    // The creator gets its own reference to the record, as the pass asks it for a factory from
    // another thread.
    auto rec = window;
    SetWelcomeWindowFactoryCreator([rec] { return new RecordingFactory(rec, false); });
    StoreToken();  // what the login service signs in with
    enum End { Close, Quit, SignOut };
    // quits is the value the quit flag should have after the pass: true ends the process's run,
    // false lets the session loop begin another pass.
    struct Row { End end; bool quits; };
    const Row rows[] = {{Close, true}, {Quit, true}, {SignOut, false}};
    // A process quits once: the closed window's pass asks zumiQuitApp, which claims the quit for
    // the process's life. Once a case before this one (or an earlier row or round) claimed it,
    // the close still ends the pass, but the quit flag was that call's to set.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.end);
        // Read before the pass begins, because the closing row claims the quit itself and would
        // hide whether it was already taken.
        const bool quitClaimed = zumiQuitClaimed();
        FreshPass(true);
        gApplicationQuitting = false;
        // The pass blocks until it has ended, so it runs on a thread of its own while the test
        // plays the user.
        std::thread pass(WelcomeSessionPass);
        const bool asking = zumi_test::WaitUntil([] {
            auto m = WelcomeStateMachine::Instance();
            return m && ZumiStateMachine::StateTypeName(m->stateMachine.GetCurrentState()) == "WelcomeAskLoginState";
        });
        // EXPECT and not ASSERT: returning here would destroy a thread that was not joined, and
        // that ends the whole process.
        EXPECT_TRUE(asking);
        EXPECT_EQ(1, rec->created);
        if (row.end == Close) {
            DispatchWelcomeEvent(CloseButton);
        } else if (row.end == Quit) {
            gApplicationQuitting = true;  // as zumiQuitApp does before it ends the session
            WelcomeEndSession();
        } else if (asking) {
            // Sent without credentials. The machine moves on anyway, and the login service uses
            // the token stored above.
            DispatchWelcomeEvent(StartLogin);
            EXPECT_TRUE(zumi_test::WaitUntil([&] { return provider->directory->Count() > 0; }));
            DispatchWelcomeEvent(Authenticated);
            auto m = WelcomeStateMachine::Instance();
            // The directory accepts nothing by itself in this test, so the test plays the session
            // and the roster, flags first and event last.
            m->rosterReceived = true;
            m->sessionStarted = true;
            DispatchWelcomeEvent(SessionStarted);
            EXPECT_TRUE(WelcomeMachineSignedIn());
            DispatchWelcomeEvent(SignedOut);
        }
        pass.join();
        // The one case left out is a closed window after the quit was claimed earlier: the flag
        // was set back to false above and that claim is not made twice.
        if (row.end != Close || !quitClaimed) EXPECT_EQ(row.quits, gApplicationQuitting.load());
        EXPECT_FALSE(WelcomeStateMachine::Instance());
        // With the machine gone there is nobody to take the event, and the dispatch reports that
        // with false.
        EXPECT_FALSE(DispatchWelcomeEvent(RestoreWindow));
    }
    gApplicationQuitting = false;
    SetWelcomeWindowFactoryCreator(nullptr);
}

// With the shell's registrations in place the pass ends in the real main window: made
// hidden when the pass begins, set up once the session and the roster are in, shown when the
// account's parameters give consent (here after the roster), and gone after the sign-out.
TEST_F(WelcomeMachineTest, SignInShowsTheMainWindow) {
    // The registration below changes the process-wide hooks, so they are copied first and put back
    // at the end for the tests that follow.
    const ZumiLifecycleHooks savedHooks = ZumiHooks();
    RegisterMainWindowServices();
    // Without consent the window can be set up but not shown, which keeps the two steps apart for
    // the checks.
    rs().gdprAccepted = false;
    ReachDisplayInfo();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QtGUIThread::SendEvent([] {
        // Looked up anew in each step, as the window may only be touched on the Qt thread and is
        // gone after the sign-out.
        ZumiMainWindow* window = ZumiMainWindow::Current();
        ASSERT_NE(nullptr, window);
        EXPECT_FALSE(window->isVisible());
        EXPECT_FALSE(window->Initialised());
    }));
    machine->rosterReceived = true;
    machine->sessionStarted = true;
    DispatchWelcomeEvent(SessionStarted);
    ASSERT_TRUE(machine->finishEvent.WaitFor(0ms));
    ASSERT_TRUE(QtGUIThread::SendEvent([] {
        ZumiMainWindow* window = ZumiMainWindow::Current();
        ASSERT_NE(nullptr, window);
        EXPECT_TRUE(window->Initialised());
        EXPECT_FALSE(window->isVisible());
    }));
    // Consent first, event second: the event makes the machine look at the setting.
    rs().gdprAccepted = true;
    DispatchWelcomeEvent(PostLoginParamsLoaded);
    ASSERT_TRUE(QtGUIThread::SendEvent([] {
        ZumiMainWindow* window = ZumiMainWindow::Current();
        ASSERT_NE(nullptr, window);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(SidebarItemType::Chats, window->CurrentSidebarType());
    }));
    DispatchWelcomeEvent(SignedOut);
    ASSERT_TRUE(QtGUIThread::SendEvent([] { EXPECT_EQ(nullptr, ZumiMainWindow::Current()); }));
    zumiUI::StatusCalls::Set({});
    ZumiHooks() = savedHooks;
}

// The start-up path's own registrations: a sign-in the directory accepts starts the session
// through the login service, the pass completes once the roster is there too, and a quit
// during the session signs out before the pass ends.
TEST_F(WelcomeMachineTest, SuccessfulSignInStartsTheSessionAndAQuitSignsOut) {
    const LoginCollaborators savedLogin = LoginCollaborators::Get();
    const ZumiLifecycleHooks savedHooks = ZumiHooks();
    SessionCounts counts;
    UseStartUpRegistrations(counts);

    // The account the XMPP session records for itself once connected.
    UID::SetMyself(UID("ann", "x.org", "desk"));
    // Clears the process-wide account in its destructor, so a return from a failed ASSERT clears
    // it too and later tests do not inherit the name.
    struct ForgetsMyself {
        ~ForgetsMyself() { UID::SetMyself(UID()); }
    } forgetsMyself;
    std::thread pass(WelcomeSessionPass);
    const std::shared_ptr<WelcomeStateMachine> m = SignInUntilTheRoster();
    ASSERT_TRUE(m);
    // Starting the session starts the background worker, even though the roster has not come yet.
    EXPECT_EQ(1, counts.workerStarts.load());
    m->rosterReceived = true;
    DispatchWelcomeEvent(RosterReceived);
    EXPECT_TRUE(WelcomeMachineSignedIn());
    // The session start is under way, waiting for the account's parameters, before the quit.
    EXPECT_TRUE(zumi_test::WaitUntil([&] {
        return Logs().find("ZumiStartSession(): Waiting for post login params to be initialized...") != std::string::npos;
    }));
    // A crash report written from now on names the account the session runs in.
    ZumiSetCrashInfoClockForTesting(1, nullptr);
    // Starts as an empty string, so the search below works on valid text whatever gets written.
    char report[1024] = "";
    GetCrashAppInfo(report, sizeof report);
    ZumiSetCrashInfoClockForTesting(0, nullptr);
    EXPECT_NE(std::string(report).find("\nLogin ID: ann\n"), std::string::npos) << report;

    gApplicationQuitting = true;  // as zumiQuitApp does before it ends the session
    // Ends a pass that is signed in, so it has to go through the sign-out; the counts below show
    // one logout and one stop of the worker.
    WelcomeEndSession();
    pass.join();
    EXPECT_EQ(1, counts.logouts.load());
    EXPECT_EQ(1, counts.workerStops.load());
    EXPECT_FALSE(WelcomeStateMachine::Instance());
    // The session start still waits for the account's parameters; the session's end
    // releases it without going on.
    CancelPostLoginParameters();
    // Lets the released session start run to its end, so its last log line is there before the log
    // is read.
    LoginService::Instance()->DrainForTesting();
    const std::string log = Logs();
    const size_t waiting = log.find("ZumiStartSession(): Waiting for post login params to be initialized...");
    EXPECT_NE(std::string::npos, waiting) << log;
    // Compares positions in the log: the session start was already waiting when the quit began to
    // sign out.
    EXPECT_LT(waiting, log.find("QuitAfterSession: signing out before shutdown"));
    EXPECT_NE(std::string::npos, log.find("ZumiStartSession(): the session ended before its post login params arrived"));
    EXPECT_EQ(std::string::npos, log.find("ZumiStartSession(): post login params initialized"));
    // The session start ended while waiting, so it never got as far as opening the gate.
    EXPECT_FALSE(ZumiWebCommandGate().IsSet());

    gApplicationQuitting = false;
    SetWelcomeWindowFactoryCreator(nullptr);
    // The counting hooks refer to counts, which goes at the end of this test, so the saved ones
    // return here.
    ZumiHooks() = savedHooks;
    LoginCollaborators::Set(savedLogin);
}

// Whether a thread of this process sleeps (waits for a lock or an event).
bool ThreadSleeps(pid_t tid) {
    // Linux lists each thread under its kernel id, so thread 4711 is read from
    // /proc/self/task/4711/stat. A thread that has ended has no such file and counts as not
    // sleeping. State S covers any interruptible sleep, not one particular lock.
    const auto stat = zumi_test::ReadProcStat("/proc/self/task/" + std::to_string(tid) + "/stat");
    return stat && stat->State() == 'S';
}

// A quit (SIGTERM) while the sign-in completes: the machine takes the two in some order, and
// either way the pass ends: signed out if the sign-in came first, as an exit otherwise. The
// quit is made to meet the completion: it comes while the states' events are held, and the
// roster that completes the sign-in is dispatched before they go on.
TEST_F(WelcomeMachineTest, AQuitThatMeetsTheSignInsCompletionStillEndsThePass) {
    const LoginCollaborators savedLogin = LoginCollaborators::Get();
    const ZumiLifecycleHooks savedHooks = ZumiHooks();
    SessionCounts counts;
    UseStartUpRegistrations(counts);

    // Lets the test wait with a time limit. Joining at once would hang for ever if the pass got
    // stuck, which is the failure this test is there to catch.
    std::atomic<bool> passEnded{false};
    std::thread pass([&] {
        WelcomeSessionPass();
        passEnded = true;
    });
    const std::shared_ptr<WelcomeStateMachine> m = SignInUntilTheRoster();
    ASSERT_TRUE(m);

    // Stays 0 until the new thread has stored its id, so the wait below does not look up a thread
    // that has yet to begin.
    std::atomic<pid_t> quitThread{0};
    // Declared outside the held section and joined after it. The quit waits for the held events,
    // so a join inside would leave both sides waiting for each other.
    std::thread quit;
    m->WithEventsHeldForTesting([&] {
        quit = std::thread([&] {
            // The kernel's id is needed, because /proc does not know the id that std::thread
            // gives.
            quitThread = static_cast<pid_t>(::syscall(SYS_gettid));
            gApplicationQuitting = true;  // as zumiQuitApp does before it ends the session
            WelcomeEndSession();
        });
        // A sleeping quit thread shows that it has arrived at the held events, so the roster below
        // meets a quit that is already waiting.
        EXPECT_TRUE(zumi_test::WaitUntil([&] { return quitThread != 0 && ThreadSleeps(quitThread); }))
            << "the quit waits for the held events";
        m->rosterReceived = true;
        // The thread that holds the events can still dispatch, so the sign-in completes here,
        // ahead of the waiting quit.
        DispatchWelcomeEvent(RosterReceived);
        EXPECT_TRUE(WelcomeMachineSignedIn());
    });
    quit.join();
    const bool ended = zumi_test::WaitUntil([&] { return passEnded.load(); });
    EXPECT_TRUE(ended) << "the pass signed in, and waits for a session end the quit never brings";
    if (!ended) m->sessionEndedEvent.Set();  // lets the stuck pass go
    pass.join();
    // The sign-in came first in this order, so the quit has to sign out, and do it once.
    EXPECT_EQ(1, counts.logouts.load());
    EXPECT_FALSE(WelcomeStateMachine::Instance());

    gApplicationQuitting = false;
    SetWelcomeWindowFactoryCreator(nullptr);
    ZumiHooks() = savedHooks;
    LoginCollaborators::Set(savedLogin);
}

TEST_F(WelcomeMachineTest, MainWindowCallsWithoutWindowOrConsentDoNothing) {
    // With no creator there is no main window to make, and the four calls that follow have to
    // return without one.
    SetMainWindowCreator(nullptr);
    StartMainWindow();
    InitMainWindow();
    ShowMainWindow(true);
    CloseMainWindow();
    ASSERT_TRUE(QtGUIThread::SendEvent([] { EXPECT_EQ(nullptr, MainWindow()); }));

    SetMainWindowCreator([] { return new FakeMainWindow; });
    StartMainWindow();
    rs().gdprAccepted = false;
    // Force does not replace consent: the window exists, but the call must not reach it.
    ShowMainWindow(true);
    ASSERT_TRUE(QtGUIThread::SendEvent([] { EXPECT_TRUE(FakeMainWindow::shows.empty()); }));
    rs().gdprAccepted = true;
    ShowMainWindow(true);
    ASSERT_TRUE(QtGUIThread::SendEvent([] {
        // One entry for two calls: the show without consent was dropped and not kept for later,
        // and force arrives as it was given.
        EXPECT_EQ(std::vector<bool>{true}, FakeMainWindow::shows);
        FakeMainWindow::shows.clear();
    }));
    CloseMainWindow();
    ASSERT_TRUE(QtGUIThread::SendEvent([] { EXPECT_EQ(nullptr, MainWindow()); }));
}

}  // namespace

namespace {
// With no contact directory in the build the pass still reaches the sign-in panel, and a
// sign-in then fails at the directory step with a message instead of waiting for ever.
TEST_F(WelcomeMachineTest, WithoutDirectorySignInFailsAtTheDirectoryStep) {
    // Takes the provider away and stops the login service, which is then started again by hand:
    // with a service but no directory the machine goes on to the sign-in panel.
    FreshPass(false);
    LoginService::StartService();
    ReachAskLogin();
    ASSERT_FALSE(HasFatalFailure());
    // The panel was reached although no directory ever connected, so the sign-in below is the
    // first step to miss it.
    EXPECT_FALSE(machine->directoryConnected);
    EventDataStartConnecting start;
    start.username = "ann@x.org";
    start.password = "pw-secret";
    ASSERT_TRUE(DispatchWelcomeEvent(StartLogin, &start));
    // Looks for part of the text, so the event number in front does not matter. Before any message
    // Last gives "-", which does not match, and the wait goes on.
    ASSERT_TRUE(zumi_test::WaitUntil([&] {
        return window->Last("SetMessage").find("cannot connect to the chat service") != std::string::npos;
    })) << window->Last("SetMessage");
    // The failure leads back to the panel, so the user can try again.
    EXPECT_TRUE(ReachesState("WelcomeAskLoginState"));
}
}  // namespace
