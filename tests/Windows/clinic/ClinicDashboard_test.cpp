// The clinic dashboard against two stand-in platforms on a test HTTPS server: it fills from
// them in the background, one fetch at a time, keeps a failing platform's visits, refreshes on
// each platform's own period, and counts what the user has not seen.
#include "Windows/clinic/clinic_dashboard_widget.h"

#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

#include "Windows/QtGUI/QtTestApplication.h"
#include "Windows/clinic/ClinicVisitListView.h"
#include "tests/ApplicationLayer/Clinic/ClinicTestSupport.h"

namespace {

using namespace clinictest;

// Starts from the shared support JSON and overwrites only the names and the room. The full name is
// the two parts with one space between, so "Ann" and "Smith" give "Ann Smith", which the search
// and tab title checks rely on; id "1" gives "Room 1".
Json::Value NamedVisit(const std::string& id, const std::string& patient, const std::string& first,
                       const std::string& last) {
    Json::Value v = clinictest::Visit(id, patient);
    v["member"]["first_name"] = first;
    v["member"]["last_name"] = last;
    v["member"]["full_name"] = first + " " + last;
    v["room"]["name"] = "Room " + id;
    return v;
}

// Every test starts from the same state: pa holds visits 1 and 2, pb holds visit 3, and both have
// a stored token. A full fetch therefore yields three visits, and the counts in the tests build on
// that.
class ClinicDashboardTest : public ClinicFixture {
protected:
    // Qt needs its application object before the first widget is built, so this runs once ahead of
    // any SetUp.
    static void SetUpTestSuite() { TestApp(); }
    void SetUp() override {
        ClinicFixture::SetUp();
        // The accepted token has to equal the one stored below: an API key of "key-a" gives
        // "tok-key-a". If the two drift apart, the first fetch no longer gets through on the
        // stored token alone.
        for (auto* platform : {&pa, &pb}) platform->Accept("tok-" + platform->ApiKey(), "ref");
        // One hour for the token and two for its refresh are far beyond the longest wait in these
        // tests, so neither runs out midway.
        Store(MakeToken("pa", "tok-key-a", NowSeconds() + 3600, "ref", NowSeconds() + 7200));
        Store(MakeToken("pb", "tok-key-b", NowSeconds() + 3600, "ref", NowSeconds() + 7200));
        pa.AddVisit(NamedVisit("1", "pa+ann", "Ann", "Smith"));
        pa.AddVisit(NamedVisit("2", "pa+bob", "Bob", "Hannon"));
        pb.AddVisit(NamedVisit("3", "pb+cy", "Cy", "Young"));
        // Built last, once tokens and visits are in place. It has no Qt parent, so the unique_ptr
        // is its only owner. It is not shown here, which is why the tests ask isHidden():
        // isVisible() is false for every child of a window that is not on screen.
        dashboard = std::make_unique<ClinicDashboardWidget>(nullptr);
        dashboard->resize(900, 500);
    }
    void TearDown() override {
        // The dashboard goes before the platforms' server; a fetch still under way is discarded.
        dashboard.reset();
        ClinicFixture::TearDown();
    }
    bool Idle() { return !dashboard->Fetching(); }
    // qWaitFor keeps the event loop turning while it polls, so results from the background can
    // reach the widget; a blocking sleep would hold them up. It returns false after 30 seconds, so
    // callers assert on it.
    bool WaitIdle() {
        return QTest::qWaitFor([&] { return Idle(); }, 30000);
    }

    std::unique_ptr<ClinicDashboardWidget> dashboard;
};

TEST_F(ClinicDashboardTest, FillsFromEveryPlatformAndSearchesTheNames) {
    EXPECT_TRUE(dashboard->labNoMatchingPatient->isHidden());
    dashboard->p_FetchVisitList("");
    // The start is awaited first so that the loading indicator is read while the fetch runs, not
    // before it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->FetchInProgress(); }, 10000));
    EXPECT_FALSE(dashboard->labLoadingIndicator->isHidden());
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(3, dashboard->Model().VisitCount());
    // rowCount() without a parent counts only the top level: two platform rows, with the three
    // visits below them.
    EXPECT_EQ(2, dashboard->Model().rowCount());
    EXPECT_TRUE(dashboard->labLoadingIndicator->isHidden());
    EXPECT_TRUE(dashboard->containerNoPatients->isHidden());
    EXPECT_TRUE(dashboard->errorFetchVisitListContainer->isHidden());
    EXPECT_EQ(1u, pa.Count("visits.json"));
    EXPECT_EQ(1u, pb.Count("visits.json"));

    // One typed text with the number of visits left in the list and whether the "no match" label
    // shows.
    struct Case {
        const char* typed;
        int shown;
        bool noMatch;
    };
    // "ann" finds Ann Smith and also Bob Hannon, so the match ignores case and may lie inside a
    // word. " YOUNG " shows that outer blanks are trimmed, and two blanks alone filter nothing.
    // The cases share one dashboard, so the empty text after "zzz" also checks that the label goes
    // away again.
    for (const Case c : {Case{"ann", 2, false}, Case{"  ", 3, false}, Case{" YOUNG ", 1, false}, Case{"zzz", 0, true},
                         Case{"", 3, false}}) {
        dashboard->searchInput->setText(QString::fromUtf8(c.typed));
        // Read straight after setText() with no wait: the filter has to be applied within that
        // call.
        EXPECT_EQ(c.shown, dashboard->Proxy().VisibleVisitCount()) << c.typed;
        EXPECT_EQ(c.noMatch, !dashboard->labNoMatchingPatient->isHidden()) << c.typed;
    }
}

TEST_F(ClinicDashboardTest, ThePlaceholderFetchesEveryPlatformAndEmptyRoomsSaySo) {
    // The placeholder name has to act like the empty string: one request to each platform, not a
    // search for a platform of that name.
    dashboard->p_FetchVisitList(ClinicAPI::kWaitingRoomName);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->FetchInProgress(); }, 10000));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(1u, pa.Count("visits.json"));
    EXPECT_EQ(1u, pb.Count("visits.json"));
    EXPECT_EQ(3, dashboard->Model().VisitCount());
    EXPECT_TRUE(dashboard->containerNoPatients->isHidden());

    // pc lives until the end of this test body, which comes before TearDown drops the dashboard,
    // so the fetch from it must be over by then.
    zumitest::ClinicPlatformStandIn pc{server, "/pc/api", "key-c"};
    pc.Accept("tok-key-c", "ref");
    SetPlatforms({MakePlatform("pc", pc.BaseUrl(), "key-c")});
    Store(MakeToken("pc", "tok-key-c", NowSeconds() + 3600, "ref", NowSeconds() + 7200));
    // A new dashboard starts with an empty model, so the zero below cannot be mixed with the three
    // visits fetched above.
    dashboard = std::make_unique<ClinicDashboardWidget>(nullptr);
    dashboard->p_FetchVisitList("");
    // Here the wait follows the request directly. It relies on Fetching() being true from the
    // request on, even before the fetch itself has begun.
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(1u, pc.Count("visits.json"));
    EXPECT_EQ(0, dashboard->Model().VisitCount());
    EXPECT_FALSE(dashboard->containerNoPatients->isHidden());
    EXPECT_EQ("There are no patients waiting at this time.", dashboard->labNoVisits->text().toStdString());
}

// While a slow fetch runs, requests are queued once each; a queued full fetch absorbs the rest.
TEST_F(ClinicDashboardTest, OneFetchAtATimeWithQueuedPlatformsFollowingOnce) {
    // The platforms asked for during a running fetch, what should be queued in which order, and
    // the requests each platform has had at the end, the running fetch included.
    struct Case {
        std::vector<std::string> asked;
        std::vector<std::string> queued;
        size_t paAfter, pbAfter;  // visit list requests once everything ran
    };
    // Take "pb", "", "pa": the running fetch asks each platform once, the queued "pb" makes it two
    // for pb, and the queued full fetch adds one to both, giving 2 and 3. The last "pa" is dropped
    // because the full fetch already covers it. An unknown name is queued but reaches neither
    // platform, so both stay at 1.
    const Case cases[] = {
        {{"", "", ""}, {""}, 2, 2},
        {{"pa", "pb", "pa"}, {"pa", "pb"}, 2, 2},
        {{"pb", "", "pa"}, {"pb", ""}, 2, 3},
        {{"nowhere"}, {"nowhere"}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.asked));
        // Each case gets its own dashboard, so no queue or visit carries over from the one before.
        dashboard = std::make_unique<ClinicDashboardWidget>(nullptr);
        const size_t paBefore = pa.Count("visits.json"), pbBefore = pb.Count("visits.json");
        // Set before the fetch is asked for, so that its answers are held back long enough for the
        // requests below to meet a fetch still running.
        pa.visitsDelay = pb.visitsDelay = std::chrono::milliseconds(1500);
        dashboard->p_FetchVisitList("");
        ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->FetchInProgress(); }, 10000));
        for (const auto& id : c.asked) emit dashboard->FetchVisitsRequested(id);
        // This waits on the number queued only; order and content are compared below. The check in
        // between that the first fetch still runs shows that nothing has been taken off the queue
        // yet.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->PendingPlatforms().size() == c.queued.size(); }, 10000));
        EXPECT_TRUE(dashboard->FetchInProgress());
        EXPECT_EQ(c.queued, dashboard->PendingPlatforms());
        // The follow-up fetches need no delay, and leaving it on would only add 1.5 seconds or
        // more for each.
        pa.visitsDelay = pb.visitsDelay = std::chrono::milliseconds(0);
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(c.paAfter, pa.Count("visits.json") - paBefore);
        EXPECT_EQ(c.pbAfter, pb.Count("visits.json") - pbBefore);
        EXPECT_EQ(3, dashboard->Model().VisitCount());
    }
}

TEST_F(ClinicDashboardTest, AFailingPlatformKeepsItsVisitsAndShowsItsError) {
    dashboard->p_FetchVisitList("");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->FetchInProgress(); }, 10000));
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(3, dashboard->Model().VisitCount());
    // Both steps are needed: with the tokens revoked alone, a new login could still bring the
    // fetch through.
    pb.RevokeTokens();
    pb.refuseLogin = true;
    // A new visit on pa proves that the second fetch was applied despite pb's failure: two old
    // ones and one new from pa plus the one kept from pb make four.
    pa.AddVisit(NamedVisit("4", "pa+dee", "Dee", "Lane"));
    dashboard->p_FetchVisitList("");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->FetchInProgress(); }, 10000));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(4, dashboard->Model().VisitCount()) << "pb's visit stays, pa's new one came";
    EXPECT_TRUE(dashboard->Model().IndexOfVisit("pb", "3").isValid());
    EXPECT_FALSE(dashboard->errorFetchVisitListContainer->isHidden());
    const QString text = dashboard->labErrorFetchVisitListMessage->text();
    EXPECT_FALSE(text.isEmpty());
    EXPECT_FALSE(text.contains('\n')) << "one failing platform, one line: " << text.toStdString();
    // Plain text keeps any markup in an error message from being rendered.
    EXPECT_EQ(Qt::PlainText, dashboard->labErrorFetchVisitListMessage->textFormat());

    // The next fetch hides the banner until it fails again.
    pb.refuseLogin = false;
    // Only pa is asked, so the banner has to go although pb takes no part in this fetch.
    dashboard->p_FetchVisitList("pa");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->FetchInProgress(); }, 10000));
    EXPECT_TRUE(dashboard->errorFetchVisitListContainer->isHidden());
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(dashboard->errorFetchVisitListContainer->isHidden());
}

// Each platform refreshes on its own period: the active one while the page is on screen, the
// inactive one while it is hidden.
TEST_F(ClinicDashboardTest, RefreshPeriodsFollowVisibility) {
    // Four different values, in seconds, so that mixing up the platforms or the two states would
    // show. They are set before the timers start.
    for (const auto& platform : ClinicAPI::GetPlatforms()) {
        platform->polling_interval = std::make_shared<Clinic::PollingInterval>();
        platform->polling_interval->active = platform->name == "pa" ? 1 : 2;
        platform->polling_interval->inactive = platform->name == "pa" ? 30 : 40;
    }
    dashboard->StartRefreshTimers();
    EXPECT_EQ(30000, dashboard->RefreshInterval("pa"));
    EXPECT_EQ(40000, dashboard->RefreshInterval("pb"));
    // The switch to the active periods is read without a wait, so it has to happen while the
    // widget is being shown.
    dashboard->show();
    EXPECT_EQ(1000, dashboard->RefreshInterval("pa"));
    EXPECT_EQ(2000, dashboard->RefreshInterval("pb"));
    const size_t before = pa.Count("visits.json");
    // Three more requests show that the timer repeats rather than firing once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pa.Count("visits.json") >= before + 3; }, 60000))
        << "the shown page refreshes pa every second";
    // Repeated refreshes replace the visits and do not add them again.
    EXPECT_EQ(3, dashboard->Model().VisitCount());
    dashboard->hide();
    EXPECT_EQ(30000, dashboard->RefreshInterval("pa"));
    EXPECT_EQ(40000, dashboard->RefreshInterval("pb"));
    dashboard->StopRefreshTimers();
    // A fetch begun before the timers stopped may still send its request, so the count is taken
    // only once all is idle.
    ASSERT_TRUE(WaitIdle());
    const size_t stopped = pa.Count("visits.json");
    // Showing the page must not start stopped timers again. The wait is longer than pa's active
    // period of 1000 ms, so a restarted timer would be noticed.
    dashboard->show();
    QTest::qWait(1500);  // no event can show an absence: this bounds how long nothing may happen
    EXPECT_EQ(stopped, pa.Count("visits.json")) << "stopped timers fetch nothing";
}

// The periods come from the server: one the timer cannot take (none, a negative one, one past
// its milliseconds) gives a period it can, beside a sound one that stands as it is.
TEST_F(ClinicDashboardTest, RefreshPeriodsTheTimerCannotTakeGiveOnesItCan) {
    // The longest whole number of seconds whose milliseconds fit an int: 2147483647 / 1000 is
    // 2147483, times 1000 is 2147483000.
    constexpr int kLongestMs = std::numeric_limits<int>::max() / 1000 * 1000;
    struct Case {
        const char* name;
        int64_t active, inactive;
        int activeMs, inactiveMs;
    };
    // 3000000 seconds would be 3000000000 ms, more than an int holds, so the longest period
    // applies. 0xFFFFFFFF read as a signed 32-bit number is -1, and 0x80000000 is the lowest one,
    // so both fall back to 60000 and 300000. 2^32 + 5 keeps only 5, giving 5000 ms. The int64_t
    // casts are needed because a 32-bit int cannot be shifted by 32.
    const std::vector<Case> cases{
        {"sound periods (control)", 7, 90, 7000, 90000},
        {"none: the usual periods, not a fetch on every pass", 0, 0, 60000, 300000},
        {"past the timer's milliseconds: the longest it holds", 3000000, 4000000, kLongestMs, kLongestMs},
        {"negative in their low 32 bits: the usual periods", 0xFFFFFFFFll, 0x80000000ll, 60000, 300000},
        {"only the low 32 bits count", (int64_t(1) << 32) + 5, (int64_t(1) << 33) + 50, 5000, 50000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& platform : ClinicAPI::GetPlatforms()) {
            platform->polling_interval = std::make_shared<Clinic::PollingInterval>();
            platform->polling_interval->active = c.active;
            platform->polling_interval->inactive = c.inactive;
        }
        // Started after the new periods are set and stopped at the end of the pass, so each case
        // begins with stopped timers.
        dashboard->StartRefreshTimers();
        dashboard->show();
        EXPECT_EQ(c.activeMs, dashboard->RefreshInterval("pa"));
        dashboard->hide();
        EXPECT_EQ(c.inactiveMs, dashboard->RefreshInterval("pa"));
        dashboard->StopRefreshTimers();
    }
}

TEST_F(ClinicDashboardTest, UnseenVisitsRaiseTheAlertBarAndTheSidebarCountUntilDismissed) {
    QWidget window;
    // The window owns the bar and, through it, the button, so neither is deleted by hand. Both go
    // at the end of the test body, while the dashboard lives on until TearDown.
    auto* bar = new QWidget(&window);
    auto* dismiss = new QPushButton(bar);
    bar->hide();
    dashboard->AttachAlertBar(bar, dismiss);
    // The spy has to exist before the fetch, as it records only what is emitted after it is
    // attached.
    QSignalSpy published(dashboard.get(), &ClinicDashboardWidget::NotificationCountPublished);
    dashboard->p_FetchVisitList("");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->FetchInProgress(); }, 10000));
    ASSERT_TRUE(WaitIdle());
    // An assertion, not an expectation, because last() may not be called on an empty list.
    ASSERT_FALSE(published.isEmpty());
    EXPECT_EQ(0, published.last().at(0).toInt()) << "without waiting-room messages every visit counts as seen";
    EXPECT_TRUE(bar->isHidden());

    // Visits are marked by the patient's account, not by visit id. The count is read right after
    // UpdateNotificationCount, so it must be published within that emit: two marks give 2, and
    // taking one back gives 1.
    emit dashboard->MarkVisitUnAcknowledged("pa+ann");
    emit dashboard->MarkVisitUnAcknowledged("pb+cy");
    emit dashboard->UpdateNotificationCount();
    EXPECT_EQ(2, published.last().at(0).toInt());
    EXPECT_FALSE(bar->isHidden());
    emit dashboard->MarkVisitAcknowledged("pb+cy");
    emit dashboard->UpdateNotificationCount();
    EXPECT_EQ(1, published.last().at(0).toInt());

    // Dismissing clears the remaining mark as well as the bar, and publishes the zero without a
    // further UpdateNotificationCount.
    QTest::mouseClick(dismiss, Qt::LeftButton);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(0, published.last().at(0).toInt());
    EXPECT_EQ(0, dashboard->Model().UnacknowledgedVisitCount());
}

}  // namespace

namespace {

// A waiting-room message counts on the sidebar and raises the bar (with one alert) until the
// next applied fetch has passed it on; dismissing the bar drops what is held.
TEST_F(ClinicDashboardTest, AWaitingRoomMessageCountsUntilTheNextFetchAndDismissDropsIt) {
    QWidget window;
    auto* bar = new QWidget(&window);
    auto* dismiss = new QPushButton(bar);
    bar->hide();
    dashboard->AttachAlertBar(bar, dismiss);
    QSignalSpy published(dashboard.get(), &ClinicDashboardWidget::NotificationCountPublished);
    dashboard->p_FetchVisitList("");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->FetchInProgress(); }, 10000));
    ASSERT_TRUE(WaitIdle());
    // Builds a waiting-room message in which the patient is both peer and sender. The account goes
    // into messageId, so two patients' messages have different ids.
    const auto message = [](const std::string& account) {
        XMPP::MessageRecv m;
        m.peer = UID(account, "localhost");
        m.sender = m.peer;
        m.subject = "systemmessage";
        m.thread = "waitingRoom";
        m.messageId = "wr-" + account;
        return m;
    };
    emit dashboard->AddWaitingRoomMessage(message("pa+ann"));
    emit dashboard->AddWaitingRoomMessage(message("pb+cy"));
    EXPECT_EQ(2u, dashboard->PendingWaitingRoomMessages());
    emit dashboard->UpdateNotificationCount();
    // The fetched visits all count as seen, so this 2 comes from the two held messages alone.
    EXPECT_EQ(2, published.last().at(0).toInt());
    EXPECT_FALSE(bar->isHidden());
    // The interval is 0 as soon as the bar appears, and falls to -1 once the event loop has run.
    EXPECT_EQ(0, dashboard->AlertInterval()) << "the bar's appearance alerts once";
    EXPECT_TRUE(QTest::qWaitFor([&] { return dashboard->AlertInterval() == -1; }, 10000))
        << "without unexpired priority messages the alert does not repeat";

    // Any applied fetch passes every held message on (a notification needs the archive's record).
    dashboard->p_FetchVisitList("pb");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->FetchInProgress(); }, 10000));
    ASSERT_TRUE(WaitIdle());
    // pa+ann's message is gone too, although only pb was fetched: the held number drops from 2 to
    // 0.
    EXPECT_EQ(0u, dashboard->PendingWaitingRoomMessages());
    emit dashboard->AddWaitingRoomMessage(message("pb+cy"));
    QTest::mouseClick(dismiss, Qt::LeftButton);
    EXPECT_EQ(0u, dashboard->PendingWaitingRoomMessages());
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(0, published.last().at(0).toInt());
}

// Choosing a row opens its visit's tab once; the tab chosen selects its row; closing the last
// tab shows "No patient selected" again.
TEST_F(ClinicDashboardTest, ChosenVisitsOpenOneTabEachAndClosingTheLastShowsNoPatient) {
    dashboard->p_FetchVisitList("");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->FetchInProgress(); }, 10000));
    ASSERT_TRUE(WaitIdle());
    auto& proxy = dashboard->Proxy();
    auto* selection = dashboard->ListView()->selectionModel();
    // Plain model indexes are good only while the model and its filter stay unchanged, so the
    // later checks look the rows up afresh.
    const QModelIndex ann = proxy.FindVisit("pa", "1"), cy = proxy.FindVisit("pb", "3");
    ASSERT_TRUE(ann.isValid() && cy.isValid());
    // The tab opens on a later turn of the event loop, hence the wait rather than a direct check.
    selection->select(ann, QItemSelectionModel::ClearAndSelect);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->tabDetails->count() == 1; }, 10000));
    EXPECT_TRUE(dashboard->panelNoPatientSelected->isHidden());
    EXPECT_EQ("Ann Smith", dashboard->tabDetails->tabText(0).toStdString());
    // Selecting a row that is already selected signals no change, so the selection is cleared
    // first to make choosing Ann again count.
    selection->clearSelection();
    selection->select(ann, QItemSelectionModel::ClearAndSelect);
    selection->select(cy, QItemSelectionModel::ClearAndSelect);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->tabDetails->count() == 2; }, 10000));
    QTest::qWait(50);  // a second tab for Ann would open 1 ms after her row was chosen again
    EXPECT_EQ(2, dashboard->tabDetails->count());
    // A new tab goes in at the front, so Cy is now at 0 and Ann has moved to 1; the indexes used
    // below follow from that.
    EXPECT_EQ("Cy Young", dashboard->tabDetails->tabText(0).toStdString());
    EXPECT_EQ(0, dashboard->tabDetails->currentIndex());

    dashboard->tabDetails->setCurrentIndex(1);
    EXPECT_TRUE(selection->isSelected(proxy.FindVisit("pa", "1")))
        << "the tab chosen selects its row; selected: " << selection->selectedIndexes().size() << " current tab "
        << dashboard->tabDetails->currentIndex() << " " << dashboard->tabDetails->tabText(1).toStdString();
    // The tab widget only announces a close request and removes nothing itself, so this emit
    // exercises the dashboard's own handler just as the close button would.
    emit dashboard->tabDetails->tabCloseRequested(1);
    EXPECT_FALSE(selection->isSelected(proxy.FindVisit("pa", "1"))) << "the closed tab's row is no longer chosen";
    EXPECT_TRUE(selection->isSelected(proxy.FindVisit("pb", "3"))) << "the tab left in front selects its row";
    // The dashboard's record of open tabs has to shrink together with the tab widget.
    EXPECT_EQ(1u, dashboard->OpenTabs().size());
    emit dashboard->tabDetails->tabCloseRequested(0);
    EXPECT_EQ(0, dashboard->tabDetails->count());
    EXPECT_FALSE(dashboard->panelNoPatientSelected->isHidden());
    EXPECT_TRUE(dashboard->tabDetailsContainer->isHidden());
}

}  // namespace

namespace {

// What a tab bar draws of its text: "&&" shows as '&', a lone '&' marks the next letter as an
// Alt shortcut and is not drawn.
QString DrawnTabText(const QString& text, bool* takesShortcut) {
    QString drawn;
    *takesShortcut = false;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            drawn += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '&') {
            drawn += '&';
            // Steps over the second of the pair, so that it is not taken as the start of another:
            // "&&&&" draws two.
            ++i;
        } else {
            *takesShortcut = true;
        }
    }
    return drawn;
}

// A patient's name is the tab's title as typed: an ampersand in it is drawn, and takes no
// Alt shortcut of the window; a plain name beside it is unchanged.
TEST_F(ClinicDashboardTest, APatientNameWithAmpersandsIsTheTabTitleAsTyped) {
    // The two names cover an ampersand before a blank, a doubled one, and one before a letter.
    // Unescaped, "R&&D &Lab" would be drawn as "R&D Lab", so each ampersand has to be doubled in
    // the tab's text.
    pb.AddVisit(NamedVisit("4", "pb+tom", "Tom &", "Jerry"));
    pb.AddVisit(NamedVisit("5", "pb+rd", "R&&D", "&Lab"));
    dashboard->p_FetchVisitList("");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->FetchInProgress(); }, 10000));
    ASSERT_TRUE(WaitIdle());
    const struct {
        const char* visit;
        const char* name;
    } rows[] = {{"1", "Ann Smith"}, {"4", "Tom & Jerry"}, {"5", "R&&D &Lab"}};
    auto* selection = dashboard->ListView()->selectionModel();
    for (const auto& row : rows) {
        const QModelIndex index =
            dashboard->Proxy().FindVisit(std::string(row.visit) == "1" ? "pa" : "pb", row.visit);
        ASSERT_TRUE(index.isValid()) << row.name;
        // Tabs from earlier rows stay open, so the wait is for one more than before; the newest is
        // then at index 0.
        const int before = dashboard->tabDetails->count();
        selection->select(index, QItemSelectionModel::ClearAndSelect);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dashboard->tabDetails->count() == before + 1; }, 10000)) << row.name;
        bool takesShortcut = true;
        EXPECT_EQ(row.name, DrawnTabText(dashboard->tabDetails->tabText(0), &takesShortcut).toStdString());
        EXPECT_FALSE(takesShortcut) << row.name;
        // Qt's own reading of the text confirms the result independently of the helper above.
        EXPECT_TRUE(QKeySequence::mnemonic(dashboard->tabDetails->tabText(0)).isEmpty()) << row.name;
    }
}

}  // namespace
