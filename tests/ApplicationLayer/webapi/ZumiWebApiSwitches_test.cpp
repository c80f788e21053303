// The feature switches, the window records and the recording hooks through the command map:
// each switch with no arguments, false, null and a text (the library's conversion error,
// nothing changed); the compound switches; agreement with the post-login parameters of the
// same name; the web command's level over the command line and the parameters.
#include <algorithm>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/postLoginKeys.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/TCPAPI/ZumiApiServices.h"
#include "ApplicationLayer/webapi/ZumiWebApi.h"
#include "ApplicationLayer/webapi/ZumiWebApiSwitches.h"
#include "Network/WebRTC/ZumiRTCStatsService.h"
#include "Platform/Autostart.h"
#include "Platform/Events.h"
#include "Tools/Debug/zumiLog.h"
#include "UIAbstraction/zumiUIAlerts.h"
#include "support/TestFolders.h"
#include "Tools/Debug/zumiNotInBuild.h"

namespace {

namespace impl = webapi::impl;
using RS = ZumiRuntimeSettings;

// The result of parse is not looked at, so the texts handed in here must be valid JSON. A typo in
// one of them shows up as a failed expectation further down and not at this call.
Json::Value SwParse(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

// Goes straight to the command map on the calling thread, past the queue and its executor. That is
// why a conversion error reaches the test as an exception and the flags can be checked as soon as
// the call returns.
void RunCmd(const std::string& text) { impl::command_map::execute(SwParse(text)); }

// Fixture for the commands that write into the runtime settings. The settings, the service table
// and the hooks belong to the process, so SetUp brings them to a known state and TearDown puts
// them back. Log lines and error box texts are collected under one lock, because a hook runs on
// whatever thread reports, and Log and Errors hand out copies taken under that lock.
class WebSwitchesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before the commands of a test: a value left by an earlier case would make a
        // switch that writes nothing look as if it had worked.
        RS::Instance().ResetToStartValues();
        // The hooks hold a pointer to this fixture, so TearDown must take them out again before
        // the object goes away.
        zumiLogSetHook([this](const std::string& line) {
            std::lock_guard<std::mutex> g(lock_);
            log_ += line + "\n";
        });
        impl::SetErrorBoxForTesting([this](const std::string& text) {
            std::lock_guard<std::mutex> g(lock_);
            errors_.push_back(text);
        });
        saved_ = ZumiApiServices::Get();
    }
    void TearDown() override {
        // Tests put in services that hold references to their own local variables. Those are gone
        // by now, so the table from before the test has to return before anything else can call
        // into it.
        ZumiApiServices::Set(saved_);
        impl::SetErrorBoxForTesting(nullptr);
        zumiLogSetHook(nullptr);
        webapi::reset_session();
        RS::Instance().linkHandOff = false;
        RS::Instance().ResetToStartValues();
    }
    std::string Log() {
        std::lock_guard<std::mutex> g(lock_);
        return log_;
    }
    std::vector<std::string> Errors() {
        std::lock_guard<std::mutex> g(lock_);
        return errors_;
    }

private:
    std::mutex lock_;
    std::string log_;
    std::vector<std::string> errors_;
    ZumiApiServices saved_;
};

// One row of the switch table. The flag is a pointer to a member, so a single loop can read a
// different setting for each row through the same expression.
struct SwitchRow {
    const char* command;
    const char* argument;
    RS::Flag RS::*flag;
    bool same;  // the flag follows the argument (false: its opposite)
    // The value the argument takes when it is left out, not the value of the flag. For
    // "setHistory" it is true, and as that flag runs opposite to its argument, disableHistory is
    // then false.
    bool byDefault;
};

// The steps alternate so that each of the first four has to change the flag. For "setHistory",
// disableHistory goes to true on false, to false on no argument, to true on a null argument and to
// false on null in place of the arguments. The two texts must then throw, and the first of them
// must leave the flag at false.
TEST_F(WebSwitchesTest, EachSwitchTakesItsDefaultFalseForNullAndRefusesAText) {
    const SwitchRow rows[] = {
        {"setContactSecurity", "enabled", &RS::disableContactSecurity, false, true},
        {"set1To1ChatSecurity", "enabled", &RS::disable1To1ChatSecurity, false, true},
        {"setFirstTutorial", "enabled", &RS::showFirstTimeUXGuide, true, true},
        {"setFirstAVSetup", "enabled", &RS::firstAVSetup, true, true},
        {"setOutlookImport", "enabled", &RS::disableOutlookImport, false, true},
        {"setPhoneBridge", "enabled", &RS::enablePhoneBridge, true, true},
        {"setHistory", "enabled", &RS::disableHistory, false, true},
        {"setUserSettings", "persistent", &RS::notPersistent, false, true},
        {"setVideoLogo", "enabled", &RS::videoLogo, false, true},
        {"setManualRecording", "enabled", &RS::disableRecording, false, true},
        {"setNetworkConditionsWarning", "enabled", &RS::suppressNetworkConditionsWarning, false, true},
        {"useMediaRelay", "enabled", &RS::useMediaRelay, true, true},
        {"setAddButton", "visible", &RS::addressBookEditable, true, true},
        {"setChatButton", "visible", &RS::chatEnabled, true, true},
        {"setCallButton", "visible", &RS::callButtonVisible, true, true},
    };
    RS& rs = RS::Instance();
    for (const SwitchRow& row : rows) {
        SCOPED_TRACE(row.command);
        const std::string name = row.command, arg = row.argument;
        // Turns an argument into the flag value expected for it, so the checks below can speak in
        // terms of the argument even for flags that say "disable" or "suppress".
        const auto expect = [&](bool argument) { return row.same ? argument : !argument; };
        RunCmd("{\"" + name + "\": {\"" + arg + "\": false}}");
        // The explicit bool turns the settings' own flag type into a plain value that the macro
        // can compare and print.
        EXPECT_EQ(bool(rs.*row.flag), expect(false));
        RunCmd("{\"" + name + "\": {}}");
        EXPECT_EQ(bool(rs.*row.flag), expect(row.byDefault)) << "no argument: the default";
        RunCmd("{\"" + name + "\": {\"" + arg + "\": null}}");
        EXPECT_EQ(bool(rs.*row.flag), expect(false)) << "null reads as false, not as the default";
        // Null in place of the whole argument object counts as no arguments and gives the default,
        // unlike a null under the argument's own name two steps earlier.
        RunCmd("{\"" + name + "\": null}");
        EXPECT_EQ(bool(rs.*row.flag), expect(row.byDefault));
        // The conversion must fail before anything is written. The flag stands at its default
        // here, so a command that wrote first and converted later would be caught by the next
        // check.
        EXPECT_THROW(RunCmd("{\"" + name + "\": {\"" + arg + "\": \"no\"}}"), std::exception);
        EXPECT_EQ(bool(rs.*row.flag), expect(row.byDefault)) << "a conversion error changes nothing";
        EXPECT_THROW(RunCmd("{\"" + name + "\": \"text\"}"), std::exception) << "arguments that are no object";
    }
    // Looked at once after the loop, as the log gathers the lines of all rows.
    EXPECT_EQ(Log().find("not in this build"), std::string::npos) << Log();
}

// Covers commands that write several settings in one go, where a flag left behind would put the
// client into a mixed state. The commands build on each other without a reset, so the order of the
// blocks matters.
TEST_F(WebSwitchesTest, CompoundSwitchesWriteTheirFlagsTogether) {
    RS& rs = RS::Instance();
    RunCmd(R"({"setAddressBook": {"enabled": false}})");
    EXPECT_TRUE(rs.noLaunchAddressBook);
    EXPECT_TRUE(rs.disableAccountOperations);
    EXPECT_TRUE(rs.callButtonHidden);
    EXPECT_TRUE(rs.disableAddressBookEdit);
    EXPECT_FALSE(rs.addressBookEditable);
    EXPECT_FALSE(rs.callButtonVisible);
    EXPECT_FALSE(rs.chatEnabled);
    EXPECT_FALSE(rs.allowStartMeeting);
    EXPECT_TRUE(rs.disableCallSurvey);
    // Switching back on is not a plain undo. Of the nine flags checked after switching off, eight
    // change back and disableAccountOperations stays as it was.
    RunCmd(R"({"setAddressBook": {"enabled": true}})");
    EXPECT_TRUE(rs.disableAccountOperations) << "switching on leaves the account operations off";
    EXPECT_FALSE(rs.noLaunchAddressBook);
    EXPECT_FALSE(rs.callButtonHidden);
    EXPECT_FALSE(rs.disableAddressBookEdit);
    EXPECT_TRUE(rs.addressBookEditable && rs.callButtonVisible && rs.chatEnabled && rs.allowStartMeeting);
    EXPECT_FALSE(rs.disableCallSurvey);

    RunCmd(R"({"setCallButton": {"visible": false, "hideJoinUrl": true}})");
    EXPECT_TRUE(rs.callButtonHidden);
    EXPECT_TRUE(rs.hideJoinUrl);

    // Written directly so that the next command finds a text to keep: a missing "disabledMsg" must
    // not empty it.
    rs.chatDisabledMessage = "Earlier words.";
    RunCmd(R"({"setChat": {"enabled": false}})");
    EXPECT_TRUE(rs.disableChatSend);
    EXPECT_FALSE(rs.chatEnabled);
    EXPECT_EQ(rs.chatDisabledMessage.get(), "Earlier words.") << "no message keeps the one before";
    // The message is stored even though the same command allows the chat, so it is ready for a
    // later ban that brings no text of its own.
    RunCmd(R"({"setChat": {"enabled": true, "disabledMsg": "Closed today."}})");
    EXPECT_FALSE(rs.disableChatSend);
    EXPECT_EQ(rs.chatDisabledMessage.get(), "Closed today.");

    // Built as a value because of the long message. Its 2000 characters must come back as the
    // first 1023, so the stored text is cut and not refused, and the other keys of the command
    // still apply.
    Json::Value share;
    share["setScreenShare"]["enabled"] = false;
    share["setScreenShare"]["disabledMsg"] = std::string(2000, 'm');
    share["setScreenShare"]["receiverAllowDrawing"] = false;
    impl::command_map::execute(share);
    EXPECT_TRUE(rs.disableScreenShare);
    EXPECT_EQ(rs.screenShareDisabledMessage.get(), std::string(1023, 'm'));
    EXPECT_TRUE(rs.disableReceiverDrawing);
    // These three have no key in the command above, so they must stay off although the same
    // command writes their neighbours.
    EXPECT_FALSE(rs.disableSenderTakeControl);
    EXPECT_FALSE(rs.disableReceiverTakeControl);
    EXPECT_FALSE(rs.initialRemoteControlPermissionDisabled);

    // The extensions and the paths are two separate lists, and a command that names one must not
    // clear the other.
    RunCmd(R"({"setFileTransferRestrictions": {"forbiddenExts": ".exe;.bat"}})");
    EXPECT_EQ(rs.fileTransferForbiddenExts.get(), ".exe;.bat");
    EXPECT_EQ(rs.fileTransferForbiddenPaths.get(), "") << "absent: left as it was";
}

// A command writes what the server's parameter of the same meaning writes.
TEST_F(WebSwitchesTest, CommandsAgreeWithThePostLoginParametersOfTheSameKey) {
    // Two texts that must lead to the same flags. Their senses often differ: the parameter
    // "disableChatSend" set to true stands beside "setChat" with "enabled" set to false.
    struct Pair {
        const char* parameter;
        const char* command;
    } pairs[] = {
        {R"({"disableAddressBookEdit": false})", R"({"setAddButton": {"visible": true}})"},
        {R"({"disableChatSend": true})", R"({"setChat": {"enabled": false}})"},
        {R"({"disableCallSurvey": true})", R"({"setCallSurvey": {"enabled": false}})"},
        {R"({"disableRecording": true})", R"({"setManualRecording": {"enabled": false}})"},
        {R"({"enableVideoSnapshot": true})", R"({"videoSnapshot": {"enabled": true}})"},
    };
    RS& rs = RS::Instance();
    // Takes all seven flags for every pair, not just the one the pair names. A side effect that
    // only the parameter or only the command has, such as a button changed along with a ban, then
    // shows up as a difference.
    const auto flags = [&rs] {
        return std::vector<bool>{rs.disableAddressBookEdit, rs.addressBookEditable, rs.disableChatSend, rs.chatEnabled,
                                 rs.disableCallSurvey, rs.disableRecording, rs.disableSnapshot};
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.command);
        rs.ResetToStartValues();
        HandlePostLoginParameters(SwParse(pair.parameter));
        const std::vector<bool> byParameter = flags();
        // Without this second reset the flags written by the parameter would still stand, and a
        // command that did nothing would pass the comparison.
        rs.ResetToStartValues();
        RunCmd(pair.command);
        EXPECT_EQ(flags(), byParameter);
    }
}

// The chat button and the ban on sending are two switches: showing or hiding the button never
// changes whether chat may be sent, and a page's ban stays until the page lifts it.
TEST_F(WebSwitchesTest, TheChatButtonSwitchLeavesTheBanOnSendingAsItWas) {
    // The commands of a row run in order and the two flags are read at the end. In the first row
    // "setChat" bans sending and hides the button. "setChatButton" then brings the button back, so
    // the row ends with the button shown and sending still banned.
    struct Row {
        const char* name;
        std::vector<const char*> commands;
        bool chatButton, sendingBanned;
    } rows[] = {
        {"a ban, then the button shown", {R"({"setChat": {"enabled": false}})", R"({"setChatButton": {"visible": true}})"},
         true, true},
        {"control: the button hidden and shown again", {R"({"setChatButton": {"visible": false}})",
          R"({"setChatButton": {"visible": true}})"}, true, false},
        {"the button hidden alone", {R"({"setChatButton": {"visible": false}})"}, false, false},
        {"the ban lifted by the page", {R"({"setChat": {"enabled": false}})", R"({"setChatButton": {"visible": true}})",
          R"({"setChat": {"enabled": true}})"}, true, false},
    };
    RS& rs = RS::Instance();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row has to start from the start values, since the row before may have ended with a
        // ban that nothing lifts.
        rs.ResetToStartValues();
        for (const char* command : row.commands) RunCmd(command);
        EXPECT_EQ(bool(rs.chatEnabled), row.chatButton);
        EXPECT_EQ(bool(rs.disableChatSend), row.sendingBanned);
    }
}

// The same for the add-contact buttons and the ban on editing the address book, whether the
// page or the server set it.
TEST_F(WebSwitchesTest, TheAddButtonSwitchLeavesTheBanOnEditingAsItWas) {
    // The parameters stand for what the server sent at sign-in and are applied before the page's
    // commands. In the second row the ban comes from the server and the page shows the buttons,
    // and both must hold at the end.
    struct Row {
        const char* name;
        const char* parameters;
        std::vector<const char*> commands;
        bool addButtons, editingBanned;
    } rows[] = {
        {"the page's ban, then the buttons shown", "{}",
         {R"({"setAddressBook": {"enabled": false}})", R"({"setAddButton": {"visible": true}})"}, true, true},
        {"the server's ban, then the buttons shown", R"({"disableAddressBookEdit": true})",
         {R"({"setAddButton": {"visible": true}})"}, true, true},
        {"control: the buttons hidden and shown again", "{}",
         {R"({"setAddButton": {"visible": false}})", R"({"setAddButton": {"visible": true}})"}, true, false},
        {"the buttons hidden alone", "{}", {R"({"setAddButton": {"visible": false}})"}, false, false},
    };
    RS& rs = RS::Instance();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The reset must also drop the level a value was written with. The first row sets the ban
        // from a web command, and the second expects the server's parameter, which ranks lower, to
        // take effect on the same flag.
        rs.ResetToStartValues();
        HandlePostLoginParameters(SwParse(row.parameters));
        for (const char* command : row.commands) RunCmd(command);
        EXPECT_EQ(bool(rs.addressBookEditable), row.addButtons);
        EXPECT_EQ(bool(rs.disableAddressBookEdit), row.editingBanned);
    }
}

// Settings remember the level of their writer. The first half lets web commands overwrite values
// from the command line, and the second half sends lower levels against the web commands' values,
// which must not move.
TEST_F(WebSwitchesTest, AWebCommandWinsOverTheCommandLineAndTheParametersForTheRun) {
    RS& rs = RS::Instance();
    // Both values are the opposite of what the commands below ask for, so the checks would fail if
    // the command line kept its say.
    rs.SetDisableCallSurvey(true, RS::kLevelCommandLine);
    rs.SetShowFullScreenVideo(false, RS::kLevelCommandLine);
    RunCmd(R"({"setCallSurvey": {"enabled": true}})");
    RunCmd(R"({"fullScreenVideo": {"enabled": true}})");
    RunCmd(R"({"videoSnapshot": {"enabled": false}})");
    RunCmd(R"({"setPresenceSettings": {"autoIdleStatus": false}})");
    RunCmd(R"({"notifications": {"showCameraNetworkLostWarningModal": {"enabled": true}, "showCameraDeviceLostWarningModal": {}}})");
    RunCmd(R"({"confirmationDialogs": {"showTakeRemoteControlConfirmation": {"enabled": true}}})");
    EXPECT_FALSE(rs.disableCallSurvey);
    EXPECT_TRUE(rs.showFullScreenVideo);
    EXPECT_TRUE(rs.disableSnapshot);
    EXPECT_FALSE(rs.autoIdleStatus);
    EXPECT_TRUE(rs.showCameraNetworkLostWarningModal);
    EXPECT_FALSE(rs.showCameraDeviceLostWarningModal) << "an object without \"enabled\" is ignored";
    EXPECT_TRUE(rs.showTakeRemoteControlConfirmation);
    // The same contest in the other order. The server asks for the survey to be off and snapshots
    // to be on. The page asked for the opposite of both, so disableCallSurvey stays false and
    // disableSnapshot stays true.
    HandlePostLoginParameters(SwParse(R"({"disableCallSurvey": true, "enableVideoSnapshot": true})"));
    rs.SetShowFullScreenVideo(false, RS::kLevelCommandLine);
    rs.SetAutoIdleStatus(true, RS::kLevelPostLogin);
    rs.SetShowCameraNetworkLostWarningModal(false, RS::kLevelCommandLine);
    EXPECT_FALSE(rs.disableCallSurvey);
    EXPECT_TRUE(rs.showFullScreenVideo);
    EXPECT_TRUE(rs.disableSnapshot);
    EXPECT_FALSE(rs.autoIdleStatus);
    EXPECT_TRUE(rs.showCameraNetworkLostWarningModal);
    // "videoSnapshot" and "setPresenceSettings" without their argument change nothing.
    RunCmd(R"({"videoSnapshot": {}})");
    // Both flags hold the page's values from before, so a default applied for the missing argument
    // could show here. This differs from the switches of the table above, which do fall back to a
    // default.
    RunCmd(R"({"setPresenceSettings": {}})");
    EXPECT_TRUE(rs.disableSnapshot);
    EXPECT_FALSE(rs.autoIdleStatus);
}

// A record is stored under a user name or for a window id. Giving both or neither is refused
// through the error box, stores nothing and does not call for the window rules to be applied.
TEST_F(WebSwitchesTest, VideoWindowRecordsNeedExactlyAUserOrAWindow) {
    int applied = 0;
    // Copies the current table and replaces a single entry, so the other services stay as they
    // were.
    ZumiApiServices services = ZumiApiServices::Get();
    services.applyWindowRules = [&applied] { ++applied; };
    ZumiApiServices::Set(services);
    RS& rs = RS::Instance();
    // Returns a copy, as the lock ends with the call. A missing record reads as -2, because -1 is
    // already the position of a record that gives none, and the two must be told apart.
    const auto placement = [&rs](const std::string& name) {
        std::lock_guard<std::mutex> g(rs.listsLock);
        const auto found = rs.videoWindowPlacements.find(name);
        return found == rs.videoWindowPlacements.end() ? RS::WindowRect{-2, -2, -2, -2} : found->second;
    };
    RunCmd(R"({"setVideoWindow": {"username": "bob"}})");
    RS::WindowRect bob = placement("bob");
    // What a record holds when the command names only the user: no position, given as -1, and a
    // size of 320 by 240.
    EXPECT_EQ(std::vector<int>({bob.x, bob.y, bob.width, bob.height}), std::vector<int>({-1, -1, 320, 240}));
    EXPECT_TRUE(rs.videoWindowPlacementsGiven);
    EXPECT_EQ(applied, 1);

    RunCmd(R"({"setVideoWindow": {"username": "bob", "windowid": 5}})");
    RunCmd(R"({"setVideoWindow": {}})");
    EXPECT_EQ(Errors(), std::vector<std::string>({"Invalid window arguments", "Invalid window arguments"}));
    RunCmd(R"({"setVideoWindow": {"windowid": 5, "x": 10, "y": 20, "width": 640, "height": 360, "pinned": true}})");
    // A record made for a window id is found under the empty name.
    const RS::WindowRect unnamed = placement("");
    EXPECT_EQ(std::vector<int>({unnamed.x, unnamed.y, unnamed.width, unnamed.height}), std::vector<int>({10, 20, 640, 360}));
    RunCmd(R"({"setVideoWindow": {"username": "zumi+testcall", "x": 1}})");
    // This name is stored with a star behind it, so a lookup by the exact text the page sent finds
    // nothing.
    EXPECT_EQ(placement("zumi+testcall*").x, 1);
    EXPECT_EQ(placement("zumi+testcall").x, -2);
    // The bad value sits behind a valid user name. The record must therefore be put together
    // completely before it is stored.
    EXPECT_THROW(RunCmd(R"({"setVideoWindow": {"username": "carol", "pinned": "yes"}})"), std::exception);
    EXPECT_EQ(placement("carol").x, -2) << "a conversion error stores nothing";
    {
        std::lock_guard<std::mutex> g(rs.listsLock);
        // The index operator adds a missing name with false, so the second check holds whether or
        // not "bob" has an entry of its own.
        EXPECT_TRUE(rs.videoWindowPinned[""]);
        EXPECT_FALSE(rs.videoWindowPinned["bob"]);
    }
    // Three commands stored a record: "bob", window 5 and the test call. The two refused ones and
    // the one that threw must not add to the count.
    EXPECT_EQ(applied, 3);

    RunCmd(R"({"setMergeVideoWindows": {"force": true, "width": 800}})");
    EXPECT_TRUE(rs.mergeVideoWindows);
    EXPECT_TRUE(rs.mergeVideoWindowsForce);
    EXPECT_EQ(int(rs.mergeVideoWindowsWidth), 800);
    // A coordinate the command leaves out reads as -1, for the merged window here and for the chat
    // window below.
    EXPECT_EQ(int(rs.mergeVideoWindowsX), -1);
    RunCmd(R"({"setChatWindow": {"top": 5, "right": 7}})");
    EXPECT_EQ(int(rs.chatWindowTop), 5);
    EXPECT_EQ(int(rs.chatWindowRight), 7);
    EXPECT_EQ(int(rs.chatWindowLeft), -1);
}

TEST_F(WebSwitchesTest, LocalVideoPtzAndTilingCommands) {
    // Record what reaches the services, so the test can tell a value that was only stored from one
    // that was also passed on.
    std::vector<int> resolutions, tiles;
    ZumiApiServices services = ZumiApiServices::Get();
    services.setCameraResolution = [&resolutions](int level) { resolutions.push_back(level); };
    services.retileWindows = [&tiles](int mode) { tiles.push_back(mode); };
    ZumiApiServices::Set(services);
    RS& rs = RS::Instance();
    // Set by hand so that the command below, which does not mention this policy, has something it
    // could wrongly clear.
    rs.oneClickMuteAll = true;
    RunCmd(R"({"setLocalVideo": {"muteBeforeCall": true}})");
    EXPECT_TRUE(rs.muteBeforeCall);
    EXPECT_TRUE(rs.oneClickMuteAll) << "absent policies stay";
    EXPECT_FALSE(rs.localVideoOff);
    // Resolution names are matched by case, so "HD" is unknown although "hd" is level 3. The bad
    // name costs the command that one key and the rest is still carried out.
    RunCmd(R"({"setLocalVideo": {"resolution": "HD", "enabled": false}})");
    EXPECT_NE(Log().find("zumiUI::AVSetVideoResolution() unsupported resolution!"), std::string::npos);
    EXPECT_TRUE(rs.localVideoOff) << "the other keys still apply";
    RunCmd(R"({"setLocalVideo": {"resolution": "fullhd"}})");
    EXPECT_EQ(int(rs.mainCameraResolution), 4);
    // One entry, so the refused "HD" never reached the camera service.
    EXPECT_EQ(resolutions, std::vector<int>({4}));
    // The position in this list is the level, from 0 for "low" to 4 for "fullhd".
    const char* const names[] = {"low", "default", "high", "hd", "fullhd"};
    for (int level = 0; level < 5; ++level) EXPECT_EQ(webapi::ResolutionLevelByName(names[level]), level);
    EXPECT_EQ(webapi::ResolutionLevelByName("Low"), -1);

    RunCmd(R"({"setPTZ": null})");
    EXPECT_NE(Log().find("PTZParams: P[-100, 100], T[-25, 25]"), std::string::npos) << Log();
    // Null arguments still count as given and bring the full range, 100 to either side for pan and
    // 25 for tilt.
    EXPECT_TRUE(rs.ptzPanGiven && rs.ptzTiltGiven);
    EXPECT_EQ(float(rs.ptzPanMin), -100.0f);
    RunCmd(R"({"setPTZ": {"panMin": -30.5, "tiltMax": 10}})");
    EXPECT_EQ(float(rs.ptzPanMin), -30.5f);
    EXPECT_EQ(float(rs.ptzTiltMax), 10.0f);
    // Left out by the second command, so it remains at the full range's 100.
    EXPECT_EQ(float(rs.ptzPanMax), 100.0f);

    RunCmd(R"({"tileWindows": null})");
    RunCmd(R"({"tileWindows": {"vertical": true}})");
    // No arguments give mode 0 and "vertical" gives mode 1, in the order of the commands.
    EXPECT_EQ(tiles, std::vector<int>({0, 1}));
}

TEST_F(WebSwitchesTest, AlertSoundsWaitForTheServicesAndFollowTheTable) {
    // The alert table belongs to the process, so sounds set by an earlier case are dropped first,
    // and this test's own are dropped at its end.
    zumiUI::ResetAlertsForTesting();
    ZumiServicesStartedEvent().Set();
    // Without the audio service: the assertion, nothing set.
    webapi::WebServices().audioServiceRunning = nullptr;
    RunCmd(R"({"setAudio": {"waitingRoom": 0}})");
    EXPECT_NE(Log().find("ZumiAudioService::Instance()"), std::string::npos) << Log();
    EXPECT_NE(zumiUI::GetAlertSound(zumiUI::kAlertWaitingRoom), 0);
    webapi::WebServices().audioServiceRunning = [] { return true; };
    // Remembered before any ringtone is set, as the fall-back for an unknown name is checked
    // against it further down.
    const int ownRing = zumiUI::GetAlertSound(zumiUI::kAlertIncomingRing);
    const std::string classic = zumiUI::AlertResourceToFilename(zumiUI::kAlertResourceRingClassic);
    // The ringtone is chosen by its file name, the other two by a number. Zero gives sound 0,
    // "dialOut" 7 gives the dial sound, and in the commands below "waitingRoom" 1 gives the chat
    // sound and 3 the waiting room's own.
    RunCmd(R"({"setAudio": {"ringtone": ")" + classic + R"(", "waitingRoom": 0, "dialOut": 7}})");
    EXPECT_EQ(zumiUI::GetAlertSound(zumiUI::kAlertIncomingRing), zumiUI::kAlertResourceRingClassic);
    EXPECT_EQ(zumiUI::GetAlertSound(zumiUI::kAlertWaitingRoom), 0);
    EXPECT_EQ(zumiUI::GetAlertSound(zumiUI::kAlertOutgoingRingback), zumiUI::kAlertResourceDial);
    RunCmd(R"({"setAudio": {"ringtone": "no such tone", "waitingRoom": 1, "dialOut": 0}})");
    EXPECT_EQ(zumiUI::GetAlertSound(zumiUI::kAlertIncomingRing), ownRing) << "an unknown name: the default ringtone";
    EXPECT_EQ(zumiUI::GetAlertSound(zumiUI::kAlertWaitingRoom), zumiUI::kAlertResourceChat);
    EXPECT_EQ(zumiUI::GetAlertSound(zumiUI::kAlertOutgoingRingback), 0);
    RunCmd(R"({"setAudio": {"waitingRoom": 3}})");
    EXPECT_EQ(zumiUI::GetAlertSound(zumiUI::kAlertWaitingRoom), zumiUI::kAlertResourceWaitingRoom);
    webapi::WebServices().audioServiceRunning = nullptr;
    zumiUI::ResetAlertsForTesting();
}

TEST_F(WebSwitchesTest, AutoLaunchWritesAndRemovesTheAutostartEntry) {
    zumi_test::TempFolder folder("zumi-autolaunch");
    zumi_test::EnvScope env;
    // Sends the autostart entry into the temporary folder, so the test does not touch the entry of
    // the user who runs it.
    env.Set("XDG_CONFIG_HOME", folder.path());
    const std::string entry = zplat::AutostartEntryPath();
    // An assertion rather than an expectation: should the path point elsewhere, the test ends
    // before a command writes or deletes there.
    ASSERT_EQ(entry, folder.path() + "/autostart/zumi.desktop");
    RS::Instance().userName = "Alice";
    RunCmd(R"({"setAutoLaunch": {"enabled": true}})");
    EXPECT_TRUE(std::filesystem::exists(entry));
    {
        ZumiConfig& config = ZumiConfig::Instance();
        std::lock_guard<std::recursive_mutex> g(config.lock);
        EXPECT_TRUE(config.staySignedin);
        // The name was set as "Alice" and is remembered in lower case.
        EXPECT_EQ(config.rememberedUsername, "alice");
        // Planted so that switching off has a saved sign-in to forget. Without it the empty token
        // at the end would prove nothing.
        config.authtoken = "kept-token";
    }
    RunCmd(R"({"setAutoLaunch": {}})");
    EXPECT_FALSE(std::filesystem::exists(entry)) << "no arguments: off";
    ZumiConfig& config = ZumiConfig::Instance();
    std::lock_guard<std::recursive_mutex> g(config.lock);
    EXPECT_FALSE(config.staySignedin);
    EXPECT_EQ(config.rememberedUsername, "");
    EXPECT_EQ(config.authtoken, "") << "the saved sign-in is forgotten";
}

TEST_F(WebSwitchesTest, AutoAcceptListsSplitAtSemicolonsAndServicesNotBuiltLogOnce) {
    RS& rs = RS::Instance();
    // The list is split at each semicolon and keeps the empty piece between two of them, so four
    // patterns come out of this text.
    RunCmd(R"({"callAutoAccept": {"enabled": true, "username": "bob;*.desk;;x"}})");
    {
        std::lock_guard<std::mutex> g(rs.listsLock);
        EXPECT_TRUE(rs.callAutoAccept);
        EXPECT_EQ(rs.callAutoAcceptPatterns, std::vector<std::string>({"bob", "*.desk", "", "x"}));
    }
    EXPECT_TRUE(webapi::auto_accept_call("front.desk"));
    // Also shows that the empty pattern in the list does not match every caller, which is what an
    // empty list does.
    EXPECT_FALSE(webapi::auto_accept_call("carol"));
    // Leaving out the names replaces the earlier list by an empty one. The same command without
    // names thus opens acceptance to every caller where it was limited before.
    RunCmd(R"({"callAutoAccept": {"enabled": true}})");
    {
        std::lock_guard<std::mutex> g(rs.listsLock);
        EXPECT_TRUE(rs.callAutoAcceptPatterns.empty());
    }
    EXPECT_TRUE(webapi::auto_accept_call("bob")) << "no names: every caller";
    RunCmd(R"({"callAutoAccept": null})");
    EXPECT_FALSE(rs.callAutoAccept);

    // Each line is said once for the process: a case before this one (or an earlier round of a
    // repeated run) that reached the command has said it already.
    const std::vector<std::string> toldBefore = ZumiNamesNotInBuild();
    RunCmd(R"({"setRecording": {"showIcon": false}})");
    RunCmd(R"({"setRecording": null})");
    RunCmd(R"({"audioRecorder": null})");
    RunCmd(R"({"setRTCStats": null})");
    // The argument is converted even while no recording service is there, so a wrong type is an
    // error in either case.
    EXPECT_THROW(RunCmd(R"({"setRecording": {"audioOnly": "yes"}})"), std::exception);
    const std::string log = Log();
    // (The line of "setRecording" may have been said by an earlier case of this process.)
    for (const std::string name : {"recording service (audioRecorder)", "RTC statistics (setRTCStats)"}) {
        const std::string line = name + ": not in this build";
        const size_t first = log.find(line);
        if (std::find(toldBefore.begin(), toldBefore.end(), name) != toldBefore.end()) {
            EXPECT_EQ(first, std::string::npos) << "said once for the process: " << line;
            continue;
        }
        ASSERT_NE(first, std::string::npos) << line << "\n" << log;
        // Searches on from just behind the first hit, so a second copy of the line anywhere later
        // in the log is found.
        EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "said once: " << line;
    }
    // Both start as the opposite of what the command sends, so a hook that is never called fails
    // both checks.
    bool icon = true, audioOnly = false;
    webapi::WebServices().setRecording = [&](bool i, bool a) {
        icon = i;
        audioOnly = a;
    };
    RunCmd(R"({"setRecording": {"showIcon": false, "audioOnly": true}})");
    // The hook refers to the two local variables above and must be gone before they are.
    webapi::WebServices().setRecording = nullptr;
    EXPECT_FALSE(icon);
    EXPECT_TRUE(audioOnly);
}

// The program's own "setRTCStats": the statistics service takes the page's choice, and the
// server's parameter that comes after it does not undo it.
TEST(WebRtcStatsCommand, ThePagesChoiceReachesTheStatisticsServiceAndHoldsOverTheServer) {
    // This test runs without the fixture and replaces the hooks of the whole process, so it keeps
    // a copy and writes it back as its last step.
    const webapi::WebServiceHooks kept = webapi::WebServices();
    webapi::RegisterRecordingCommands();
    RunCmd(R"({"setRTCStats": {"disabled": true}})");
    EXPECT_FALSE(ZumiRTCStatsService::IsEnabled());
    ZumiRTCStatsService::SetEnabled(true, false);  // the post-login parameter, later
    EXPECT_FALSE(ZumiRTCStatsService::IsEnabled()) << "the page's choice holds";
    RunCmd(R"({"setRTCStats": {"disabled": false}})");
    EXPECT_TRUE(ZumiRTCStatsService::IsEnabled());
    RunCmd(R"({"setRTCStats": null})");
    EXPECT_FALSE(ZumiRTCStatsService::IsEnabled()) << "no arguments: disabled";
    RunCmd(R"({"setRTCStats": {"disabled": false}})");
    EXPECT_TRUE(ZumiRTCStatsService::IsEnabled());
    // A text is no boolean: the command ends, nothing changes.
    EXPECT_THROW(RunCmd(R"({"setRTCStats": {"disabled": "yes"}})"), std::exception);
    EXPECT_TRUE(ZumiRTCStatsService::IsEnabled());
    webapi::WebServices() = kept;
}

}  // namespace
