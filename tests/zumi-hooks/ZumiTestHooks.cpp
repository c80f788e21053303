#include "zumi-hooks/ZumiTestHooks.h"

#include <QCoreApplication>
#include <QAction>
#include <QTimer>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gloox/jid.h>

#include "support/LeakCheckAtEnd.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/AddressBook/OwnStatus.h"
#include "ApplicationLayer/Media/zumiCallRecorder.h"
#include "ApplicationLayer/Media/zumiRecordingService.h"
#include "UIAbstraction/zumiUIAlerts.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "Network/ZumiConnectionContext.h"
#include "ApplicationLayer/Mesh/ZumiMeshTypes.h"
#include "ApplicationLayer/Config/serverParametersControl.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/Startup/ZumiRestart.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "MediaService/Audio/zumiAudioService.h"
#include "Network/WebRTC/ZumiTransportWebRTC.h"
#include "Network/WebRTC/ZumiWebRTCTransportFactory.h"
#include "Network/WebRTC/ZumiWebrtcEngineHooks.h"
#include "Platform/Idle.h"
#include "Platform/MessageBox.h"
#include "Platform/SharedMemory.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/URL/PageTitle.h"
#include "Windows/Chat/ChatMain.h"
#include "Windows/Chat/shared_content/ChatSharedContentLinkItemWidget.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/address_book/AddressBookWidget.h"
#include "Windows/AppShare/share_button.h"
#include "Windows/login/Welcome/WelcomeCollaborators.h"
#include "Windows/login/Welcome/WelcomeStateMachine.h"
#include "Windows/main/ZumiMainWindow.h"
#include "Windows/main/ZumiMainWindowProfile.h"
#include "zumi-hooks/CameraControlTables.h"
#include "zumi-hooks/GoneCamera.h"
#include "zumi-hooks/CrashOnPurpose.h"
#include "zumi-hooks/PageWatchers.h"

namespace {
// The process tests move the port range, shorten the shutdown guard, the web API's retry
// pauses and the calls' connect time-out, make shutdown hang, fix the user's idle time or
// answer it late.
void ApplyTestEnvironment() {
    if (const char* base = std::getenv("ZUMI_TEST_API_PORT_BASE"))
        ZumiSetApiPortBase(static_cast<uint16_t>(std::strtoul(base, nullptr, 10)));
    if (const char* guard = std::getenv("ZUMI_TEST_SHUTDOWN_GUARD_MS"))
        ZumiSetShutdownGuard(std::chrono::milliseconds(std::strtoll(guard, nullptr, 10)));
    // A fixed idle time in place of the desktop's, for the own-status worker.
    if (const char* idle = std::getenv("ZUMI_TEST_IDLE_MS")) {
        IdleStatusWorker::Environment environment = IdleStatusWorker::DefaultEnvironment();
        const auto ms = static_cast<uint32_t>(std::strtoul(idle, nullptr, 10));
        environment.idleMs = [ms] { return ms; };
        IdleStatusWorker::Instance().SetEnvironment(std::move(environment));
    }
    // The desktop's idle time handed over late, as on a busy machine: the X server counts it,
    // then this many milliseconds pass before the asking thread has it.
    if (const char* late = std::getenv("ZUMI_TEST_SLOW_IDLE_MS")) {
        const auto ms = std::chrono::milliseconds(std::strtoul(late, nullptr, 10));
        zplat::SetIdleForTesting([ms] {
            const uint32_t idle = zplat::DesktopIdleMs();
            std::this_thread::sleep_for(ms);
            return idle;
        });
    }
    // The web API's retry pauses shortened, so a test sees many attempts in little time.
    if (const char* divisor = std::getenv("ZUMI_TEST_PAUSE_DIVISOR"))
        ServerParameters::SetPauseDivisorForTesting(static_cast<unsigned>(std::strtoul(divisor, nullptr, 10)));
    // A shorter connect time-out for calls, so the whole reconnect window of a call that lost
    // its peer fits a test's desktop.
    if (const char* connect = std::getenv("ZUMI_TEST_CONNECT_TIMEOUT_MS"))
        ZumiMeshCall::SetConnectTimeoutMs(static_cast<uint32_t>(std::strtoul(connect, nullptr, 10)));
    // Shared-memory objects under a name of the test's own, so parallel runs never meet.
    if (const char* prefix = std::getenv("ZUMI_TEST_SHARED_PREFIX")) zplat::SetSharedObjectPrefixForTesting(prefix);
    // A machine (a network namespace) with only lo: ICE gathers on the loopback address,
    // which it leaves out otherwise.
    if (std::getenv("ZUMI_TEST_LOOPBACK_ICE")) {
        class LoopbackFactory : public ZumiWebRTCTransportFactory {
        public:
            explicit LoopbackFactory(std::shared_ptr<ZumiWebRTCTransportFactory> inner) : inner_(std::move(inner)) {}
            ZumiTransportInterface* CreateTransport(ZumiNetwork* network, bool turnOnly, bool dataChannels) override {
                ZumiTransportInterface* made = inner_->CreateTransport(network, turnOnly, dataChannels);
                if (auto* webrtc = dynamic_cast<ZumiTransportWebRTC*>(made)) webrtc->SetLoopbackOnly(true);
                return made;
            }
            ZumiTransportInterface* EchoTransport() override { return inner_->EchoTransport(); }

        private:
            std::shared_ptr<ZumiWebRTCTransportFactory> inner_;
        };
        if (auto inner = ZumiWebRTCTransportFactory::Get())
            ZumiWebRTCTransportFactory::Set(std::make_shared<LoopbackFactory>(inner));
    }
    // The network manager's set-up fails as it would when its engine cannot start.
    if (std::getenv("ZUMI_TEST_NETWORK_SETUP_FAILS")) {
        ZumiWebrtcEngineHooks engine = ZumiWebrtcEngineHooks::Get();
        engine.init = [] { throw std::runtime_error("the engine's threads could not start (test)"); };
        ZumiWebrtcEngineHooks::Set(std::move(engine));
    }
    InstallCameraControlTablesForTest();
    // A recorder for the call-test station, which this build has none of: the recording of
    // the caller is a file named as the station asked, written when the recording stops.
    if (std::getenv("ZUMI_TEST_CALL_RECORDER")) {
        class TestCallRecorder : public ZumiCallRecorder {
        public:
            void StartClientByAccount(const std::string& accountName, const std::string& basePath) override {
                std::lock_guard g(lock_);
                file_ = basePath + ".mkv";
                zumiLog("Test recorder: recording " + accountName + " into " + file_, 2);
            }
            void StopRecording() override {
                std::lock_guard g(lock_);
                if (file_.empty()) return;
                if (std::FILE* out = std::fopen(file_.c_str(), "wb")) {
                    std::fputs("recorded call\n", out);
                    std::fclose(out);
                }
                zumiLog("Test recorder: stopped, wrote " + file_, 2);
                file_.clear();
            }

        private:
            std::mutex lock_;
            std::string file_;
        };
        ZumiCallRecorder::Set(std::make_shared<TestCallRecorder>());
    }
    if (std::getenv("ZUMI_TEST_HANG_SHUTDOWN"))
        ZumiHooks().xmppShutdown = [] {
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        };
}

// Once the Qt thread runs: link titles may come from the test's HTTPS server on loopback,
// trusted through the test's CA bundle. The title queue is made on the Qt thread, whose event
// loop delivers its answers. A normal build keeps public addresses only.
void ApplyQtTestEnvironment() {
    if (!std::getenv("ZUMI_TEST_LINK_TITLES_LOOPBACK")) return;
    QtGUIThread::SendEvent([] {
        zmt::PageTitleOptions options;
        options.policy = zmt::PeerAddressPolicy::AllowLoopback;
        if (const char* bundle = std::getenv("ZUMI_CA_BUNDLE")) options.caFile = bundle;
        SharedLinkTitleQueue::Instance().setFetchOptions(options);
    });
}

// Set when the hooks go (the program's exit): the action's waits end at once then.
std::atomic<bool> gTestActionEnding{false};

// ZUMI_TEST_ACTION="<call>@<state>": once the first welcome machine is in that state, the
// test build makes one lifecycle call that only later subsystems make otherwise (web
// commands, tray). Read and removed at once, so a restarted client does not repeat it.
std::thread StartTestAction() {
    const char* text = std::getenv("ZUMI_TEST_ACTION");
    if (!text) return {};
    const std::string action = text;
    unsetenv("ZUMI_TEST_ACTION");
    const size_t at = action.find('@');
    const std::string call = action.substr(0, at);
    const std::string state = at == std::string::npos ? std::string() : action.substr(at + 1);
    // The quit signals are taken by one thread of the client's own; this one never gets them.
    sigset_t quitSignals, previous;
    sigemptyset(&quitSignals);
    for (int sig : {SIGINT, SIGTERM, SIGUSR1}) sigaddset(&quitSignals, sig);
    pthread_sigmask(SIG_BLOCK, &quitSignals, &previous);
    std::thread thread([call, state] {
        // Bounds only: each wait ends as soon as its step is done. A loaded machine may take
        // well over half a minute from the start to the main window, and a watcher given up
        // on by then would leave the test waiting for lines nobody writes.
        const auto stateBy = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        for (;;) {
            if (gApplicationQuitting || gTestActionEnding || std::chrono::steady_clock::now() > stateBy) return;
            auto machine = WelcomeStateMachine::Instance();
            if (machine && ZumiStateMachine::StateTypeName(machine->stateMachine.GetCurrentState()) == state) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        // The services run by now and no call has opened a camera yet.
        if (const char* tree = std::getenv("ZUMI_TEST_GONE_CAMERA")) InstallGoneCameraForTest(tree);
        if (call == "restart_restoring_last_login") RestartRestoringLastLogin();
        if (call == "open_web_startup_gate") OpenWebStartupGate();
        // The audio settings page opened (its microphone and speaker running) and the
        // microphone muted by the user.
        if (call == "audio_settings_muted") {
            std::shared_ptr<ZumiAudioService> audio;
            while (!(audio = ZumiAudioService::Instance()) && !gApplicationQuitting && !gTestActionEnding &&
                   std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (audio) {
                zumiLog("Test action: audio settings with the microphone muted", 2);
                audio->StartVoiceEngine(ZumiAudioService::PurposeAudioSettings);
                audio->MuteLocal(true);
                // The page closed once the file ZUMI_TEST_AUDIO_CLOSE names exists.
                const char* close = std::getenv("ZUMI_TEST_AUDIO_CLOSE");
                while (close && !std::filesystem::exists(close) && !gTestActionEnding &&
                       std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (close && std::filesystem::exists(close)) {
                    zumiLog("Test action: audio settings closed", 2);
                    audio->StopVoiceEngine(ZumiAudioService::PurposeAudioSettings);
                }
            }
        }
        // The audio settings page's ring test: the page's microphone and speaker running, the
        // ring played as its button plays it.
        if (call == "audio_settings_ring") {
            std::shared_ptr<ZumiAudioService> audio;
            while (!(audio = ZumiAudioService::Instance()) && !gApplicationQuitting && !gTestActionEnding &&
                   std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (audio) {
                audio->StartVoiceEngine(ZumiAudioService::PurposeAudioSettings);
                if (audio->FlushForTesting()) {
                    zumiLog("Test action: the ring of the audio settings", 2);
                    zumiUI::PlayAlert(zumiUI::kAlertIncomingRing, -1);
                }
            }
        }
        // Each step below runs on the Qt thread once the main window is on screen (and the
        // page it needs exists), polled until the action's time is up.
        const auto onceShown = [end](const std::function<bool(ZumiMainWindow&)>& step,
                                     std::chrono::steady_clock::time_point by = {}) {
            if (by == std::chrono::steady_clock::time_point{}) by = end;
            for (bool done = false;
                 !done && !gApplicationQuitting && !gTestActionEnding && std::chrono::steady_clock::now() < by;) {
                QtGUIThread::SendEvent([&done, &step] {
                    ZumiMainWindow* window = ZumiMainWindow::Current();
                    done = window && window->isVisible() && step(*window);
                });
                if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        };
        // The contacts page's "Add Contact".
        if (call == "open_add_contact")
            onceShown([](ZumiMainWindow& window) {
                auto* page = window.Page<AddressBookWidget>(window.ContactsPage());
                if (!page) return false;
                emit window.SetSelected(SidebarItemType::Contacts);
                page->AddMenu()->findChild<QAction*>("actionAddContact")->trigger();
                return true;
            });
        // The contacts page's "Invite or Import Contacts".
        if (call == "invite_contacts")
            onceShown([](ZumiMainWindow& window) {
                auto* page = window.Page<AddressBookWidget>(window.ContactsPage());
                if (!page) return false;
                emit window.SetSelected(SidebarItemType::Contacts);
                page->AddMenu()->findChild<QAction*>("actionInviteOrImportContacts")->trigger();
                return true;
            });
        // The user picks Busy in the badge's menu.
        if (call == "choose_busy")
            onceShown([](ZumiMainWindow& window) {
                window.Profile()->actionChangeStatusBusy->trigger();
                return true;
            });
        // Calls placed as the call buttons place them: each address of ZUMI_TEST_CALLS
        // (comma-separated) in turn, once the contact ZUMI_TEST_CALLS_WAIT ("user@domain=n")
        // shows n resources. With ZUMI_TEST_CALLS_CANCEL, the calls are cancelled (the dialing
        // window's Cancel) once the file it names exists; with ZUMI_TEST_CALLS_AGAIN, they are
        // placed once more when the file it names exists. Each file is removed when acted on.
        // With ZUMI_TEST_CALLS_HANGUP, the calls with those addresses are hung up as the call
        // window's End call does, whatever their state, once the file it names exists; with
        // ZUMI_TEST_SIGN_OUT, the user signs out from the badge's menu once the file it names
        // exists. "hang_up_calls" does the same without placing any call (the callee's side).
        const auto addresses = [] {
            std::vector<std::string> out;
            const char* list = std::getenv("ZUMI_TEST_CALLS");
            for (std::string rest = list ? list : ""; !rest.empty();) {
                const size_t comma = rest.find(',');
                out.push_back(rest.substr(0, comma));
                rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
            }
            return out;
        }();
        const auto placeCalls = [&addresses](bool waitForResources, bool watch = true) {
            return [&addresses, waitForResources, watch](ZumiMainWindow& window) {
                const char* wait = std::getenv("ZUMI_TEST_CALLS_WAIT");
                auto mesh = ZumiService<ZumiMesh>::Instance();
                auto model = CAddressBookModel::Instance();
                if (addresses.empty() || !mesh || !model) return false;
                if (wait && waitForResources) {
                    const std::string text = wait;
                    const gloox::JID contact(text.substr(0, text.find('=')));
                    std::vector<std::string> resources;
                    model->GetResources(resources, contact.username(), contact.server(), false);
                    if (resources.size() < std::stoul(text.substr(text.find('=') + 1))) return false;
                }
                // With ZUMI_TEST_MEETING_WINDOW the calls come into the meeting window, watched
                // as on the chats page.
                if (waitForResources && watch) WatchMeetingWindowForTest(&window);
                // And the Recent Calls page the calls end up on.
                if (waitForResources && watch && std::getenv("ZUMI_TEST_RECENT_CALLS")) WatchRecentCallsForTest(&window);
                for (const std::string& address : addresses) {
                    zumiLog("Test action: calling " + address, 2);
                    mesh->CallUser(UID(gloox::JID(address)));
                }
                // The calls' windows are logged as on the chats page (ZUMI_TEST_VIDEO_WINDOWS).
                if (waitForResources && watch) WatchVideoWindowsForTest(&window);
                return true;
            };
        };
        if (call == "call_users" || call == "hang_up_calls") {
            // Each wait has its own bound: an earlier round may have used most of the first one.
            const auto waitForFile = [](const char* path, int seconds = 180) {
                const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
                while (!std::filesystem::exists(path) && !gApplicationQuitting && !gTestActionEnding &&
                       std::chrono::steady_clock::now() < by)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                std::error_code ignored;
                return std::filesystem::remove(path, ignored);
            };
            const char* cancel = std::getenv("ZUMI_TEST_CALLS_CANCEL");
            const char* again = std::getenv("ZUMI_TEST_CALLS_AGAIN");
            const char* hangUp = std::getenv("ZUMI_TEST_CALLS_HANGUP");
            const char* signOut = std::getenv("ZUMI_TEST_SIGN_OUT");
            const auto hangUpCalls = [&addresses] {
                if (auto mesh = ZumiService<ZumiMesh>::Instance())
                    for (const std::string& address : addresses) {
                        zumiLog("Test action: hanging up the call with " + address, 2);
                        mesh->HangUpUser(UIDBare(UID(gloox::JID(address))));
                    }
            };
            const auto signOutNow = [&onceShown] {
                onceShown([](ZumiMainWindow& window) {
                    zumiLog("Test action: signing out", 2);
                    window.Profile()->actionLogout->trigger();
                    return true;
                }, std::chrono::steady_clock::now() + std::chrono::seconds(60));
            };
            // The callee's side hangs up each time the file appears (a test may call it again).
            while (call == "hang_up_calls" && hangUp && waitForFile(hangUp, 400)) hangUpCalls();
            if (call == "hang_up_calls" && signOut && waitForFile(signOut, 400)) signOutNow();
            for (int round = 0; call == "call_users" && round < (again ? 2 : 1); ++round) {
                if (round > 0 && !waitForFile(again)) break;
                onceShown(placeCalls(round == 0), std::chrono::steady_clock::now() + std::chrono::seconds(180));
                if (cancel && waitForFile(cancel))
                    if (auto mesh = ZumiService<ZumiMesh>::Instance())
                        for (const std::string& address : addresses) {
                            zumiLog("Test action: cancelling the call to " + address, 2);
                            mesh->StopCall(UIDBare(UID(gloox::JID(address))));
                        }
                if (hangUp && waitForFile(hangUp, 400)) hangUpCalls();
                if (signOut && waitForFile(signOut, 400)) signOutNow();
            }
        }
        // A meeting the user starts or joins (until the main window's menu offers it): with
        // "join_meeting" ZUMI_TEST_MEETING names the meeting, as an id or a room link; with
        // ZUMI_TEST_MEETING_LEAVE, the meeting is left once the file it names exists.
        if (call == "start_meeting" || call == "join_meeting") {
            std::shared_ptr<ZumiMeeting> started;
            onceShown([&started, call](ZumiMainWindow& window) {
                auto meeting = ZumiService<ZumiMeeting>::Instance();
                if (!meeting) return false;
                // The meeting's windows are logged as on the chats page, which it replaces.
                WatchVideoWindowsForTest(&window);
                WatchMeetingWindowForTest(&window);
                // A clinician in the meeting still reaches the clinic page.
                if (std::getenv("ZUMI_TEST_CLINIC")) WatchClinicPageForTest(&window);
                // And the Recent Calls page the meeting ends up on.
                if (std::getenv("ZUMI_TEST_RECENT_CALLS")) WatchRecentCallsForTest(&window);
                const char* named = std::getenv("ZUMI_TEST_MEETING");
                if (call == "start_meeting") {
                    // ZUMI_TEST_MEETING_MODE: the meeting's kind, as a web command names it.
                    const char* mode = std::getenv("ZUMI_TEST_MEETING_MODE");
                    WatchMergedWindowsForTest(QCoreApplication::instance());
                    meeting->StartMeeting(mode ? std::atoi(mode) : 0);
                    zumiLog("Test action: started meeting " + meeting->GetCurrentMeetingId(), 2);
                } else if (named) {
                    // ZUMI_TEST_MEETING_MODE here: the mode the user joins in ("1", a watched
                    // participant of a remote-observer meeting).
                    const char* mode = std::getenv("ZUMI_TEST_MEETING_MODE");
                    std::string id;
                    if (!meeting->JoinMeetingByRoomJid(named, &id, mode ? std::atoi(mode) : 0)) return true;
                    zumiLog("Test action: joined meeting " + meeting->GetCurrentMeetingId(), 2);
                }
                // "join_meeting" without ZUMI_TEST_MEETING: the user joins from the main window's
                // "Join Meeting"; the steps below act on that meeting.
                started = meeting;
                return true;
            });
            // With ZUMI_TEST_CALLS, the user in the meeting then calls those addresses (once the
            // contact of ZUMI_TEST_CALLS_WAIT shows), as the call buttons do from the meeting.
            if (started && !addresses.empty())
                onceShown(placeCalls(true, false), std::chrono::steady_clock::now() + std::chrono::seconds(180));
            const char* leave = std::getenv("ZUMI_TEST_MEETING_LEAVE");
            // With ZUMI_TEST_CLOUD_RECORDING=<prefix>, the meeting window's recording button:
            // a cloud recording asked for once "<prefix>.start" exists, its end once
            // "<prefix>.stop" does (each file removed when acted on).
            const char* cloud = std::getenv("ZUMI_TEST_CLOUD_RECORDING");
            const auto cloudStep = [cloud](const char* suffix, bool start) {
                std::error_code ignored;
                if (!cloud || !std::filesystem::remove(std::string(cloud) + suffix, ignored)) return;
                auto recording = ZumiRecordingService::Instance();
                if (!recording) return;
                zumiLog(std::string("Test action: cloud recording ") + (start ? "start" : "stop") +
                            ", may start: " + (recording->CanStartCloudRecording() ? "yes" : "no"),
                        2);
                if (start)
                    recording->StartCloudRecording();
                else
                    recording->StopCloudRecording();
            };
            // With ZUMI_TEST_LOCAL_RECORDING=<prefix>, the recording shortcut: a local recording
            // into "<prefix>.wav" once "<prefix>.start" exists, stopped once "<prefix>.stop" does.
            const char* local = std::getenv("ZUMI_TEST_LOCAL_RECORDING");
            const auto localStep = [local](const char* suffix, bool start) {
                std::error_code ignored;
                if (!local || !std::filesystem::remove(std::string(local) + suffix, ignored)) return;
                auto recording = ZumiRecordingService::Instance();
                if (!recording) return;
                if (start) {
                    recording->StartRecording((std::string(local) + ".wav").c_str());
                    for (const auto& [user, path] : recording->RecordingFiles())
                        zumiLog("Test action: recording " + user.account_name() + " into " + path, 2);
                } else {
                    recording->StopRecording();
                    zumiLog("Test action: recording stopped", 2);
                }
            };
            // ZUMI_TEST_MEETING_DIAL: once the file it names exists, the number it holds is
            // dialled into the meeting (as the dial-a-phone panel does).
            const char* dial = std::getenv("ZUMI_TEST_MEETING_DIAL");
            bool dialled = false;
            while (started && (leave || cloud || local) && !(leave && std::filesystem::exists(leave)) &&
                   !gApplicationQuitting && !gTestActionEnding) {
                if (dial && !dialled && std::filesystem::exists(dial)) {
                    std::ifstream in(dial);
                    std::string number;
                    std::getline(in, number);
                    dialled = true;
                    zumiLog(std::string("Test action: dial out ") + (started->DialOut(number) ? "sent" : "refused"), 2);
                }
                cloudStep(".start", true);
                cloudStep(".stop", false);
                localStep(".start", true);
                localStep(".stop", false);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (started && leave && std::filesystem::exists(leave)) {
                zumiLog("Test action: leaving meeting " + started->GetCurrentMeetingId(), 2);
                started->LeaveMeeting();
            }
        }
        // The Chats page is chosen; from then on every change of its recent rows is logged as
        // one line and the window's picture is saved.
        if (call == "show_chats")
            onceShown([](ZumiMainWindow& window) {
                auto* page = window.Page<ChatMain>(window.ChatsPage());
                if (!page) return false;
                emit window.SetSelected(SidebarItemType::Chats);
                WatchChatsPageForTest(&window, page);
                // A walk that goes to another page waits for this line: a click made before it
                // would be undone by the choice above.
                zumiLog("Test action: the chats page is chosen", 2);
                return true;
            });
        // The Settings page is chosen; its audio and video set-up is watched (ZUMI_TEST_AVSETUP).
        if (call == "show_settings")
            onceShown([](ZumiMainWindow& window) {
                emit window.SetSelected(SidebarItemType::Settings);
                QWidget* page = window.findChild<QWidget*>("settingsPage");
                if (!page) return false;
                WatchAVSetupForTest(page);
                return true;
            });
        // The Contacts page is chosen; from then on every change of its tree is logged as one
        // line and the window's picture is saved.
        if (call == "show_contacts")
            onceShown([](ZumiMainWindow& window) {
                auto* page = window.Page<AddressBookWidget>(window.ContactsPage());
                if (!page) return false;
                emit window.SetSelected(SidebarItemType::Contacts);
                WatchContactsPageForTest(&window, page);
                return true;
            });
    });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

// ZUMI_TEST_PEER_STATS: every statistics record the network hands its observers, logged as
// "Peer statistics for <id> (own|peer): <unit>=<value> ...", once the network manager is there.
void WatchPeerStatsForTest(QObject* owner) {
    if (!std::getenv("ZUMI_TEST_PEER_STATS")) return;
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        const bool added = ZumiNetworkManager::AddPeerStatsObserver(
            "test", [](ZumiNetUID uid, const ZumiNetStats::ZumiPeerStats& record) {
                std::string line = "Peer statistics for " + std::to_string(uid) +
                                   (uid == ZumiNetOwnUID() ? " (own):" : " (peer):");
                for (const auto& [unit, value] : record)
                    line += " " + std::to_string(unit) + "=" + std::to_string(internal::PeerStatsGet(record, unit));
                zumiLog(line, 2);
            });
        if (added) timer->stop();
    });
    timer->start(200);
}

}  // namespace

ZumiTestHooks::ZumiTestHooks() {
    ApplyTestEnvironment();
    ArmCrashOnPurpose();
    // Once the UI has started: link titles from loopback, and message boxes answered at once
    // (an offscreen box has no one to click).
    ZumiHooks().startUI = [startUI = ZumiHooks().startUI] {
        const bool started = startUI && startUI();
        if (started) ApplyQtTestEnvironment();
        // The guide a first sign-in opens would sit over the windows every other test clicks:
        // only a test that sets ZUMI_TEST_STARTUP_GUIDE gets it.
        // Two clients on one test desktop: each one's floating Share button would ride on the
        // other's windows, over the controls the test clicks. Only a test that sets
        // ZUMI_TEST_SHARE_BUTTON gets it.
        if (!std::getenv("ZUMI_TEST_SHARE_BUTTON")) AppShare::SetShareButtonAllowed(false);
        // The same for the audio/video set-up a first sign-in opens before the main window:
        // only a test that sets ZUMI_TEST_FIRST_AV_SETUP gets it.
        if (started && !std::getenv("ZUMI_TEST_FIRST_AV_SETUP")) {
            ZumiRuntimeSettings::Instance().firstAVSetup = false;
            zumiLog("First audio/video set-up: kept closed in the test build", 2);
        }
        if (started && !std::getenv("ZUMI_TEST_STARTUP_GUIDE")) {
            WelcomeCollaborators hooks = WelcomeCollaborators::Get();
            hooks.openStartupGuide = [](const std::string& tab) {
                zumiLog("Quick start guide (" + tab + "): kept closed in the test build", 2);
            };
            WelcomeCollaborators::Set(std::move(hooks));
        }
        if (started)
            QtGUIThread::SendEvent([] {
                WatchMenusForTest(QCoreApplication::instance());
                WatchParticipantsPanelForTest(QCoreApplication::instance());
                WatchTopWindowsForTest(QCoreApplication::instance());
                WatchWelcomeWindowForTest(QCoreApplication::instance());
                WatchPinWindowsForTest(QCoreApplication::instance());
                WatchNotificationPopupsForTest(QCoreApplication::instance());
                WatchAppSharesForTest(QCoreApplication::instance());
                WatchPeerStatsForTest(QCoreApplication::instance());
                // The wizard a first sign-in opens shows before any page of the main window.
                if (std::getenv("ZUMI_TEST_FIRST_AV_SETUP") && std::getenv("ZUMI_TEST_AVSETUP"))
                    WatchAVWizardForTest(QCoreApplication::instance(), nullptr);
            });
        // ZUMI_TEST_REAL_BOXES: on a test's X server the boxes show, to be read and clicked.
        if (!std::getenv("ZUMI_TEST_REAL_BOXES")) {
            zplat::SetMessageBoxPresenter(nullptr);
            zplat::SetHeadlessMessageBoxAnswer(zplat::kAnswerOk);
        }
        return started;
    };
    action_ = StartTestAction();
}

ZumiTestHooks::~ZumiTestHooks() {
    gTestActionEnding = true;
    if (action_.joinable()) action_.join();
}

void ZumiTestHooks::CheckLeaksAtMainEnd() { zumi_test::CheckLeaksAtMainEnd(); }
