// Snapshots through the real programs: alice (SMPTE bars) calls bob (plain blue) and, in the
// call, clicks the snapshot button of her own window and of her window of bob. Each click
// leaves one PNG in her snapshots folder, named by her name, the feed and the time, holding
// the picture of that camera upright, and the desktop's notification server is told with the
// folder and discard actions. During a clinic visit the notification also offers the upload
// into the visit's record, and its button sends the picture there. Screenshots go to
// TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QUrl>
#include <json/json.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "support/ClinicPlatformStandIn.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The PNG files below the home's snapshots folders, in name order.
std::vector<fs::path> Snapshots(const Home& home) {
    std::vector<fs::path> out;
    std::error_code error;
    for (fs::recursive_directory_iterator it(home.dir, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file() && it->path().parent_path().filename() == "snapshots" &&
            it->path().extension() == ".png")
            out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

// The seven bars of the SMPTE picture's top part, left to right, by hue (-1: grey).
bool ShowsSmpteBarsUpright(const QImage& image, std::string& seen) {
    const int expected[] = {-1, 60, 180, 120, 300, 0, 240};
    bool ok = true;
    seen.clear();
    for (int bar = 0; bar < 7; ++bar) {
        const QColor c = image.pixelColor((2 * bar + 1) * image.width() / 14, image.height() / 4);
        seen += " " + c.name().toStdString();
        const int hue = c.saturation() < 60 ? -1 : c.hue();
        const int want = expected[bar];
        if (want < 0 ? hue >= 0 : hue < 0 || std::min(std::abs(hue - want), 360 - std::abs(hue - want)) > 20) ok = false;
    }
    // The picture's bottom band is the dark part (upside down, the bars would be there).
    const QColor bottom = image.pixelColor(image.width() / 14, image.height() * 15 / 16);
    seen += " bottom " + bottom.name().toStdString();
    return ok && bottom.saturation() > 60;
}

TEST(ZumiCallSnapshots, TheSnapshotButtonsSaveTheOwnAndTheRemotePictureWithANotification) {
    AnsweredCallWindows call(61, 590, 660);
    // The server's "enableVideoSnapshot", given on the command line.
    call.aliceArguments = {"-enable_video_snapshot"};
    call.Answered();
    if (HasFatalFailure()) return;
    const auto windows = [&] { return call.AliceWindows(); };
    const std::string own = " local alice feed 0", bob = call.aliceSeesBob;
    // Both of her windows show live video and their snapshot buttons.
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            for (const std::string& who : {own, bob}) {
                const std::string entry = CallWindowEntry(windows(), who);
                if (entry.find(" snapshot at ") == std::string::npos || entry.find(" camera off") != std::string::npos ||
                    entry.find(" drawable") == std::string::npos || entry.find(" video 0x0") != std::string::npos)
                    return false;
            }
            return true;
        },
        120s))
        << windows() << "\n" << call.AliceLog();
    // bob's program was not asked to allow snapshots: his windows have no button.
    EXPECT_EQ(call.BobWindows().find(" snapshot at "), std::string::npos) << call.BobWindows();
    KeepScreenshot(call.display, "call-snapshot-buttons.png");

    const std::regex named(R"(.+_0_\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.png)");
    struct Row {
        std::string window;
        bool smpte;  // else plain blue
    };
    std::vector<fs::path> before;
    for (const Row& row : {Row{own, true}, Row{bob, false}}) {
        SCOPED_TRACE(row.window);
        const size_t saved = call.desktop.notifications->Calls().size();
        ASSERT_TRUE(CallWindowsPress(call.display, *call.aliceZumi, windows, row.window, " snapshot at ",
                                     [&] { return Snapshots(call.aliceHome).size() > before.size(); }))
            << windows() << "\n" << LastLinesOf(call.AliceLog(), 40);
        // The click asked for one picture, however many frames came after it.
        ASSERT_TRUE(WaitForText(call.aliceHome.Log(), "[Video Snapshot] Image saved successfully to: ", 30s));
        const std::vector<fs::path> now = Snapshots(call.aliceHome);
        ASSERT_EQ(now.size(), before.size() + 1);
        // The newest: the one file that was not there before.
        fs::path file;
        for (const fs::path& p : now)
            if (std::find(before.begin(), before.end(), p) == before.end()) file = p;
        ASSERT_FALSE(file.empty());
        before = now;
        EXPECT_TRUE(std::regex_match(file.filename().string(), named)) << file;

        const QImage image(QString::fromStdString(file.string()));
        ASSERT_FALSE(image.isNull()) << file;
        EXPECT_GE(image.width(), 160);
        EXPECT_GE(image.height(), 120);
        if (row.smpte) {
            std::string seen;
            EXPECT_TRUE(ShowsSmpteBarsUpright(image, seen)) << seen;
        } else {
            // Plain blue, through bob's encoder and her decoder: a frame coded at a low rate (a busy
            // machine's first seconds) shifts a flat colour by a few steps.
            const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
            EXPECT_NEAR(c.red(), 0, 16) << c.name().toStdString();
            EXPECT_NEAR(c.green(), 0, 16) << c.name().toStdString();
            EXPECT_NEAR(c.blue(), 255, 16) << c.name().toStdString();
        }

        // The desktop is told, with the picture's folder and discard actions.
        std::vector<zumi_test::NotifyCall> calls;
        EXPECT_TRUE(zumi_test::WaitUntil(
            [&] {
                calls = call.desktop.notifications->Calls();
                return calls.size() > saved && calls.back().summary == "Snapshot saved";
            },
            30s))
            << calls.size();
        if (calls.size() > saved) {
            const zumi_test::NotifyCall& shown = calls.back();
            EXPECT_EQ(shown.body.toStdString(), "Automatically saved to snapshot folder");
            EXPECT_TRUE(shown.actions.contains("Discard")) << shown.actions.join(",").toStdString();
            EXPECT_TRUE(shown.actions.contains("default")) << shown.actions.join(",").toStdString();
        }
    }
    KeepScreenshot(call.display, "call-snapshots-taken.png");
    call.Quit();
}


// A snapshot taken while a clinic visit is current offers "Upload for <the patient>" on the
// desktop's notification; its click sends the picture to the visit's record. The visit comes
// as the web service's "setClinicInfo" through a link handed to the running zumi. The control:
// the snapshot before it offers no upload.
TEST(ZumiCallSnapshots, ASnapshotDuringAVisitIsUploadedToItsRecordFromTheNotificationsButton) {
    AnsweredCallWindows call(63, 590, 660);
    call.aliceArguments = {"-enable_video_snapshot"};
    // The server hands out the sign-in token pair a clinic's sign-in needs.
    call.serverModules = {"test_iq_replies"};
    call.serverLines = {"test_iq_replies = { [\"zumi:login-token\"] = \"<query xmlns='zumi:login-token'><token>ctok</token>"
                        "<series>cser</series></query>\" }"};
    // The web service that answers her links is the sign-in service's server, and so is her
    // account's clinic platform.
    std::unique_ptr<zumitest::ClinicPlatformStandIn> platform;
    call.serviceReady = [&call, &platform](XmppSignInService& service) {
        const std::string url = service.web.Url("");
        call.aliceArguments.insert(call.aliceArguments.end(), {"-api_server", url.substr(url.find("://") + 3)});
        platform = std::make_unique<zumitest::ClinicPlatformStandIn>(service.web, "/pa/api/", "key-a");
        service.web.Route("GET", "/api/settings",
                          zumitest::TestResponse{200, {{"Content-Type", "application/json"}},
                                                 Json::FastWriter().write(platform->AccountParameters("pa", "Clinic A"))});
    };
    call.Answered();
    if (HasFatalFailure()) return;
    zumitest::HttpsTestServer& web = call.service->web;
    web.Route("POST", "/clinic/api_v3/files/batch", zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, "{}"});
    const auto windows = [&] { return call.AliceWindows(); };
    const std::string own = " local alice feed 0";
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            const std::string entry = CallWindowEntry(windows(), own);
            return entry.find(" snapshot at ") != std::string::npos && entry.find(" drawable") != std::string::npos;
        },
        120s))
        << windows();
    // One snapshot of her own window: the first notification of it on the desktop. (Two clicks
    // in one second save one file twice, so the notice, not the folder, tells that it was taken.)
    const auto snapshot = [&]() -> zumi_test::NotifyCall {
        const size_t shown = call.desktop.notifications->Calls().size();
        zumi_test::NotifyCall notice;
        const auto noticed = [&] {
            const auto calls = call.desktop.notifications->Calls();
            for (size_t i = shown; i < calls.size() && notice.id == 0; ++i)
                if (calls[i].summary == "Snapshot saved" && calls[i].id != 0) notice = calls[i];
            return notice.id != 0;
        };
        EXPECT_TRUE(CallWindowsPress(call.display, *call.aliceZumi, windows, own, " snapshot at ", noticed))
            << windows() << "\n" << LastLinesOf(call.AliceLog(), 30);
        return notice;
    };
    const auto keyOf = [](const zumi_test::NotifyCall& notice, const QString& label) {
        for (int i = 0; i + 1 < notice.actions.size(); i += 2)
            if (notice.actions[i + 1] == label) return notice.actions[i];
        return QString();
    };
    const QString upload = "Upload for Anna Lee";
    const zumi_test::NotifyCall before = snapshot();
    ASSERT_NE(before.id, 0u);
    EXPECT_TRUE(keyOf(before, upload).isEmpty()) << before.actions.join("|").toStdString();

    // The web service's answer to the link: Anna Lee's visit of the clinic on this server.
    Json::Value meta;
    meta["target"]["id"] = "m-7";
    meta["target"]["type"] = "user";
    meta["target"]["full_name"] = "Anna Lee";
    meta["clinic"]["code"] = "acct";
    meta["clinic"]["api_endpoint"] = web.Url("/clinic/");
    Json::Value reply;
    reply["commands"][0]["setClinicInfo"]["meta"] = meta;
    web.Route("GET", "/uri/get", zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, reply.toStyledString()});
    const std::string handedLog = call.aliceHome.dir + "/handed.log";
    Child handed(call.aliceHome, {"-uri", "zumi:" + std::string(64, 'a') + "?q=visit"},
                 call.service->Environment(call.slot + 1), handedLog);
    const int status = handed.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ReadLog(handedLog);
    // Her log's lines about links and the web service.
    const auto webLines = [&] {
        std::string lines;
        std::istringstream in(call.AliceLog());
        for (std::string l; std::getline(in, l);)
            if (std::regex_search(l, std::regex("webapi|command_map|[Ll]ink|API command|[Cc]linic|Snapshot|latform|PostLogin|settings"))) lines += l + "\n";
        return lines;
    };
    ASSERT_TRUE(WaitForText(call.aliceHome.Log(), "command_map::execute executing command: setClinicInfo", 60s))
        << webLines() << "\n" << ReadLog(handedLog);

    const zumi_test::NotifyCall during = snapshot();
    ASSERT_NE(during.id, 0u);
    const QString key = keyOf(during, upload);
    ASSERT_FALSE(key.isEmpty()) << during.actions.join("|").toStdString() << "\n" << webLines();
    // The picture the notice shows is the one that goes.
    const std::string picture =
        fs::path(QUrl(during.hints.value("image-path").toString()).toLocalFile().toStdString()).filename().string();
    ASSERT_FALSE(picture.empty()) << during.hints.keys().join(",").toStdString();
    call.desktop.notifications->InvokeAction(call.desktop.host.Connection(), during.id, key);
    zumitest::TestRequest sent;
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            for (const auto& r : web.Requests())
                if (r.Path() == "/clinic/api_v3/files/batch") sent = r;
            return !sent.body.empty();
        },
        60s))
        << LastLinesOf(call.AliceLog(), 40);
    EXPECT_NE(sent.body.find("filename=\"" + picture + "\""), std::string::npos) << picture;
    EXPECT_NE(sent.body.find("\x89PNG"), std::string::npos);
    EXPECT_EQ(sent.Header("X-AccountCode"), "acct");
    EXPECT_NE(sent.body.find("m-7"), std::string::npos);
    // The clicked notification leaves the desktop.
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            for (uint id : call.desktop.notifications->CloseCalls())
                if (id == during.id) return true;
            return false;
        },
        30s));
    call.Quit();
}

}  // namespace
