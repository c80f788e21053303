// The call survey offscreen: the stars light up as the pointer walks them, a rating with a
// comment and the log goes to the analytics stand-in with the log upload beside it, and three
// refused uploads end in one error box.
#include "Windows/call_survey/CallSurveyWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QEnterEvent>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTextEdit>

#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/CallQuality/CallSurvey.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/S3Uploader.h"
#include "ApplicationLayer/ZodeZU.h"
#include "Windows/QtGUI/QtGUITestSupport.h"
#include "support/AnalyticsStandIn.h"
#include "support/HttpsTestServer.h"
#include "support/LogCapture.h"
#include "support/OneCaBundle.h"
#include "support/QtWaitUntil.h"

using namespace std::chrono_literals;

namespace {

// Icons are compared as rendered pictures because QIcon has no equality operator, while QImage
// compares pixel by pixel. Both sides must use the same 24 by 24 size, or equal icons would come
// out as different images.
QImage Picture(const QIcon& icon) { return icon.pixmap(24, 24).toImage(); }

// The picture is loaded on the first call, inside a running test, because a QPixmap needs the
// application object to exist. A namespace-level constant would be built too early.
const QImage& Empty() {
    static const QImage image = Picture(QIcon(":/images/images/call_survey/star.png"));
    return image;
}
const QImage& Over() {
    static const QImage image = Picture(QIcon(":/images/images/call_survey/star_over.png"));
    return image;
}
const QImage& Filled() {
    static const QImage image = Picture(QIcon(":/images/images/call_survey/star_filled.png"));
    return image;
}

// "e" empty, "o" hovered, "f" filled, one letter per star.
std::string Stars(const CallSurveyRating& rating) {
    std::string out;
    for (const CallSurveyStar* star : rating.stars) {
        const QImage shown = Picture(star->icon());
        // A picture that matches none of the three gives '?', so an unexpected icon makes the
        // string comparison fail instead of passing for an empty star.
        out += shown == Filled() ? 'f' : shown == Over() ? 'o' : shown == Empty() ? 'e' : '?';
    }
    return out;
}

void Enter(QWidget* w) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // sendEvent delivers synchronously and takes no ownership, so the event can live on the stack
    // and the icons can be read straight after the call.
    QApplication::sendEvent(w, &enter);
}
void Leave(QWidget* w) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
}

class CallSurveyWindowTest : public QtGUIFixture {
protected:
    void SetUp() override {
        QtGUIFixture::SetUp();
        // This has to be set before the first request of the process, as the bundle is not read
        // again later.
        setenv("ZUMI_CA_BUNDLE", zumitest::HttpsTestServer::CaBundleFor(server).c_str(), 1);
        stand.Clear();
        ZumiRuntimeSettings& s = ZumiRuntimeSettings::Instance();
        s.zodeZUProjectID = zumitest::AnalyticsStandIn::kProjectId;
        s.zodeZUAuthToken = zumitest::AnalyticsStandIn::kToken;
        s.S3LogURL = stand.LogUrl();
        s.S3LogAccessKeyId = "AKIAZUMITESTKEY00001";
        s.S3LogPolicy = "eyJjb25kaXRpb25zIjpbXX0=";
        s.S3LogSignature = "c2lnbmF0dXJlLW9mLXRoZS10ZXN0";
        s.internalCallSurvey = true;
        SetZodeZUDomain(stand.Domain());
        UID::SetMyself(alice);
        ZumiService<CallQuality>::StartService();
        RegisterCallSurveyUi();
    }
    void TearDown() override {
        EXPECT_TRUE(zumi_test::WaitUntil([] { return ZodeZUPendingCount() == 0; }, 60s));
        if (auto q = ZumiService<CallQuality>::Instance()) q->StopService();
        CallQualityUi() = {};
        UID::SetMyself(UID());
        ZumiRuntimeSettings::Instance().internalCallSurvey = false;
        QtGUIFixture::TearDown();
    }
    // A call with bob ends and the decision opens the survey.
    CallSurveyWindow* EndCallAndOpenSurvey() {
        auto q = ZumiService<CallQuality>::Instance();
        // The lambda captures by reference, which works because the call waits for it to finish.
        // The order is that of a real call: established, connected, ended, then the meeting ends.
        q->PostCommandAndWait([&] {
            q->SetVideoChannel(bob, ZUMI_WEBRTC_VIDEO_CHANNEL);
            q->OnCallEstablished(bob);
            q->SetConnectResult(bob, CallQualityUser::kConnected);
            q->cmd_CallEnded(bob);
            q->OnMeetingEnded();
        });
        CallSurveyWindow* window = nullptr;
        // The survey opens some time after the call ends, so it is polled for. The result of the
        // wait is ignored: on a timeout the pointer is still null, and the caller has to check it.
        zumi_test::WaitUntil([&] {
            OnQt([&] { window = OpenCallSurveyWindow(); });
            return window != nullptr;
        }, 20s);
        return window;
    }

    // One server for the process: the CA bundle is read by its first request.
    static zumitest::HttpsTestServer& Server() {
        static zumitest::HttpsTestServer server{
            zumitest::HttpsTestServer::Options{.certificateNames = zumitest::AnalyticsStandIn::CertificateNames()}};
        return server;
    }
    // Building the stand calls Server() first, so the server is constructed earlier and, as
    // statics go in reverse order, destroyed later than the stand that refers to it.
    static zumitest::AnalyticsStandIn& Stand() {
        static zumitest::AnalyticsStandIn stand{Server()};
        return stand;
    }
    zumitest::HttpsTestServer& server = Server();
    zumitest::AnalyticsStandIn& stand = Stand();
    UID alice{"alice", "localhost", "desk"};
    UID bob{"bob", "localhost", "phone"};
};

}  // namespace

TEST_F(CallSurveyWindowTest, StarsLightAboveTheChoiceAndARatingGoesOutWithTheLog) {
    CallSurveyWindow* window = EndCallAndOpenSurvey();
    ASSERT_TRUE(window);
    OnQt([&] {
        // A failing ASSERT inside this lambda returns from the lambda only; the test body carries
        // on after OnQt.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_FALSE(window->btnSendFeedback->isEnabled());
        EXPECT_TRUE(window->labDevBuildInfo->isVisible());  // the internal survey shows the summary line
        CallSurveyRating& rating = *window->widgetRating;
        ASSERT_EQ(rating.stars.size(), 5u);
        EXPECT_EQ(Stars(rating), "eeeee");

        // Stars are counted from index 0, so a click on index 2 is a rating of three and fills
        // three.
        QTest::mouseClick(rating.stars[2], Qt::LeftButton);
        EXPECT_EQ(Stars(rating), "fffee");
        EXPECT_TRUE(window->btnSendFeedback->isEnabled());
        // With three chosen, hovering index 4 lights only indexes 3 and 4 as hovered; the chosen
        // ones keep the filled picture. Leaving brings back the choice, not an empty row.
        Enter(rating.stars[4]);
        EXPECT_EQ(Stars(rating), "fffoo");
        Leave(rating.stars[4]);
        EXPECT_EQ(Stars(rating), "fffee");
        // A second opening raises the same window.
        createCallSurveyWindow(true, "again");
        EXPECT_EQ(OpenCallSurveyWindow(), window);

        // Index 3 replaces the earlier choice of three, so the record must carry a rating of 4.
        QTest::mouseClick(rating.stars[3], Qt::LeftButton);
        window->editFeedback->setPlainText(QString("  ") + QString(3000, 'x') + "  ");
        window->chkSendLog->setChecked(true);
        QTest::mouseClick(window->btnSendFeedback, Qt::LeftButton);
        EXPECT_TRUE(window->labThankFeedback->isVisible());
        EXPECT_FALSE(window->btnSendFeedback->isVisible());
    });

    ASSERT_TRUE(stand.WaitFor([](const auto& r) {
        for (const auto& rec : r)
            if (rec.queue == "client_survey_feedback") return true;
        return false;
    }, 20s));
    const Json::Value answer = stand.RecordsOf("client_survey_feedback").at(0);
    EXPECT_EQ(answer["rating"].asInt(), 4);
    EXPECT_EQ(answer["Ver"].asInt(), 2);
    // The text typed was 3004 characters: two spaces, 3000 x, two spaces. Getting 2048 x shows
    // that trimming comes before the cut; cutting first would leave at most 2046 x.
    EXPECT_EQ(answer["text"].asString(), std::string(2048, 'x'));
    ASSERT_EQ(answer["UUIDs"].size(), 1u);
    EXPECT_EQ(answer["UUIDs"][0]["username"].asString(), "bob");
    // The answer names the call by the same UUID as the call's own record, which is what lets the
    // two be joined.
    EXPECT_EQ(answer["UUIDs"][0]["UUID"].asString(), stand.RecordsOf("cq_call_info").at(0)["UUID"].asString());
    const std::string key = answer["log"].asString();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The part between the prefix and the extension is left unchecked.
    EXPECT_EQ(key.rfind(ZumiRuntimeSettings::Instance().sessionUuid.get() + "_alice_", 0), 0u) << key;
    EXPECT_EQ(key.substr(key.size() - 4), ".log");

    // The upload travels separately from the survey record and may arrive after it, so it gets its
    // own wait.
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return !stand.Uploads().empty(); }, 20s));
    const auto upload = stand.Uploads().at(0);
    // The order matters as well as the names: S3 form uploads ignore fields that come after the
    // file, so it must be last.
    EXPECT_EQ(upload.fieldOrder, (std::vector<std::string>{"AWSAccessKeyId", "Policy", "acl", "Signature", "key",
                                                          "x-amz-server-side-encryption", "file"}));
    EXPECT_EQ(upload.fields.at("key"), key);
    EXPECT_EQ(upload.fileName, key);
    EXPECT_EQ(upload.fields.at("acl"), "private");
    EXPECT_EQ(upload.fields.at("x-amz-server-side-encryption"), "AES256");
    // The window closes itself a moment after the thanks.
    EXPECT_TRUE(zumi_test::WaitUntil([&] {
        bool gone = false;
        OnQt([&] { gone = OpenCallSurveyWindow() == nullptr; });
        return gone;
    }, 20s));
}

TEST_F(CallSurveyWindowTest, ThreeRefusedUploadsEndInOneErrorBox) {
    // The capture starts before the upload so that it sees the failure line.
    zumi_test::LogCapture log;
    stand.uploadStatus = 403;
    UploadLogSnapshot("run_alice_2026-01-01T00:00:00.log");
    std::vector<QMessageBox*> boxes;
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            OnQt([&] {
                // The lambda runs once per poll, so the list is emptied each time; otherwise one
                // box could be counted twice.
                boxes.clear();
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) boxes.push_back(b);
            });
            return !boxes.empty();
        },
        30s));
    // Three requests but one log line and one box: the failure is reported once, after the last
    // attempt, not per attempt.
    EXPECT_EQ(stand.UploadRequests(), 3);
    EXPECT_EQ(log.Count("S3Uploader::POST_LOG Failed to upload"), 1u);
    OnQt([&] {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0]->windowTitle().toStdString(), "Error");
        EXPECT_TRUE(boxes[0]->text().startsWith("Messenger log may be incomplete or unavailable."))
            << boxes[0]->text().toStdString();
        EXPECT_FALSE(boxes[0]->isModal());
        // Closing the box keeps it from being found among the visible top-level widgets later in
        // the same process.
        boxes[0]->close();
    });
}
