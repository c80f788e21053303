// The statistics window: one row per user that sends samples, graphs that follow the first
// selected row, the advanced switch, the bounded histories, the key that must not end a user's
// program, the formatting queue that outlives no window, and the web service's switch.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QItemSelectionModel>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "ApplicationLayer/AutoPerformance/APDirectoryHooks.h"
#include "ApplicationLayer/AutoPerformance/APModel.h"
#include "ApplicationLayer/UID/UID.h"

#include "UIAbstraction/zumiUISettings.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/AddressBook/OwnStatus.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "Windows/settings/statistics_window.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "support/WaitUntil.h"
#include "../QtGUI/QtGUITestSupport.h"

namespace {

using namespace std::chrono_literals;

class StatisticsWindowTest : public QtGUIFixture {
protected:
    void SetUp() override {
        QtGUIFixture::SetUp();
        zumiUI::SetStatisticsWindowEnabled(true);
        RegisterStatisticsWindow();
    }
    void TearDown() override {
        OnQt([] {
            if (StatisticsWindow* w = StatisticsWindow::Current()) delete w;
        });
        zumiUI::StatisticsSources::Set({});
        QtGUIFixture::TearDown();
    }
    StatisticsWindow* Open() {
        StatisticsWindow* window = nullptr;
        OnQt([&] {
            StatisticsWindow::Open();
            window = StatisticsWindow::Current();
        });
        return window;
    }
    // The WebRTC tab's text once user 9's row is selected and its reports, the last of which
    // names "rtt", are shown (bounded).
    std::string WebrtcTabText(std::vector<std::string> reports,
                              std::chrono::milliseconds limit = zumi_test::kWaitLimit) {
        zumiUI::StatisticsSources sources;
        sources.webrtcReports = [reports](uint64_t user) -> std::vector<std::string> {
            return user == 9 ? reports : std::vector<std::string>{};
        };
        zumiUI::StatisticsSources::Set(sources);
        StatisticsWindow* w = Open();
        EXPECT_TRUE(w);
        if (!w) return {};
        OnQt([&] {
            w->AddDelaySample(9, 30);
            w->tabDetails->setCurrentIndex(1);
            w->tableUsers->selectRow(0);
        });
        std::string text;
        EXPECT_TRUE(zumi_test::WaitUntil(
            [&] {
                OnQt([&] { text = w->txtUserWebrtcNetwork->toPlainText().toStdString(); });
                return text.find("rtt") != std::string::npos;
            },
            limit))
            << text.substr(0, 2000);
        return text;
    }
    // Rows of the widget's picture where its green line crosses the given column.
    static std::vector<int> GreenRows(QWidget* w, int x) {
        const QImage image = w->grab().toImage();
        std::vector<int> rows;
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (c.green() > 200 && c.red() < 60 && c.blue() < 60) rows.push_back(y);
        }
        return rows;
    }
};

TEST_F(StatisticsWindowTest, OneRowPerUserAndTheGraphsFollowTheFirstSelectedRow) {
    StatisticsWindow* w = Open();
    ASSERT_TRUE(w);
    OnQt([&] {
        auto* stats = w->Query<IUIStatsWindow>();
        ASSERT_TRUE(stats);
        for (int i = 0; i < 64; ++i) {
            stats->AddCPUSample(7, 20);
            stats->AddDelaySample(7, 50);
            stats->AddCPUSample(3, 80);
            stats->AddDelaySample(3, 250);
        }
        EXPECT_EQ(w->tableUsers->rowCount(), 2);
        EXPECT_EQ(w->tableUsers->item(0, 4)->text(), "80");
        EXPECT_EQ(w->tableUsers->item(1, 3)->text(), "50");
        // Rows 1 then 0: the graphs follow the first selected, user 7.
        w->tableUsers->selectionModel()->select(w->tableUsers->model()->index(1, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        w->tableUsers->selectionModel()->select(w->tableUsers->model()->index(0, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        EXPECT_EQ(w->SelectedUser(), 7u);
        EXPECT_EQ(w->cpuHistoryGraphWidget->History(), w->HistoryOf(7));
        EXPECT_NE(w->txtUserNetworkDetails->toPlainText().indexOf("-----"), -1);
        CPUHistoryGraphWidget* cpu = w->cpuHistoryGraphWidget;
        const int h = cpu->height();
        const int expected = h - (h - 17) * 20 / 100;
        const std::vector<int> rows = GreenRows(cpu, cpu->width() / 2);
        ASSERT_FALSE(rows.empty());
        EXPECT_LE(std::abs(rows.front() - expected), 1) << rows.front() << " of " << h;
        // A new CPU figure for user 7 moves its line.
        for (int i = 0; i < 64; ++i) stats->AddCPUSample(7, 100);
        const std::vector<int> top = GreenRows(cpu, cpu->width() / 2);
        ASSERT_FALSE(top.empty());
        EXPECT_LE(std::abs(top.front() - 17), 1);
        // Nothing selected: blank graphs and no summary.
        w->tableUsers->clearSelection();
        EXPECT_EQ(w->SelectedUser(), 0u);
        EXPECT_EQ(w->cpuHistoryGraphWidget->History(), nullptr);
        EXPECT_TRUE(w->txtUserNetworkDetails->toPlainText().isEmpty());
    });
}

// Once the performance sampler's model has sent a sample, the rows are its users with their
// figures as read from the local user's side.
TEST_F(StatisticsWindowTest, TheRowsAreTheSamplersUsersWithTheirFigures) {
    const UID own("alice", "zumi.test", "desk"), peer("bob", "zumi.test", "laptop"), bridged("carol", "zumi.test", "web"),
        phone("phonebridge", "zumi.test", "pstn");
    const UID before = UID::myself();
    UID::SetMyself(own);
    APSystemSnapshot status;
    status.totalSent = 310;
    status.totalReceived = 420;
    APUserPerformance& a = status.users[own];
    a.displayName = "Alice";
    a.audioSent = 30;
    a.audioReceived = 40;
    a.videoSent = 500.4;
    a.videoReceived = 600.6;
    a.bridgeRoundTrip = 12;
    a.cpu = 35;
    a.networkCondition = 1;
    APUserPerformance& b = status.users[peer];
    b.displayName = "Bob";
    b.audioSent = 31;
    b.audioReceived = 41;
    b.p2pRoundTrip = 25;
    b.measuredDownload = 0;
    b.availableIncoming = 0;
    b.bridgeDownload = 512;
    b.measuredUpload = 700;
    b.networkCondition = 4;
    APUserPerformance& c = status.users[bridged];
    c.displayName = "Carol";
    c.audioSent = 7;
    c.inboundMediaFlow = kMediaFlowJitsiVideobridge;
    c.bridgeRoundTrip = 0;
    status.users[phone].displayName = "Phone";

    StatisticsWindow* w = Open();
    ASSERT_TRUE(w);
    OnQt([&] {
        // A user the graphs know but the sampler does not is no row once a sample came.
        w->AddCPUSample(UID("dave", "zumi.test", "x").id(), 50);
        w->p_OnStatsChange(status);
        EXPECT_EQ(w->valSendPerSec->text(), "sending 310 kbps");
        EXPECT_EQ(w->valRecvPerSec->text(), "receiving 420 kbps");
        ASSERT_EQ(w->tableUsers->rowCount(), 4);
        std::map<std::string, QStringList> rows;
        for (int r = 0; r < 4; ++r) {
            QStringList cells;
            for (int col = 0; col < 8; ++col) cells << w->tableUsers->item(r, col)->text();
            rows[cells[0].toStdString()] = cells;
        }
        const struct {
            const char* name;
            std::vector<const char*> cells;  // columns 1 to 7
        } expected[] = {
            {"Alice (alice)", {"30\u25B2  40\u25BC", "500\u25B2  601\u25BC", "[12]", "35", "0", "0", "Excellent"}},
            {"Bob (bob)", {"41\u25B2  31\u25BC", "0\u25B2  0\u25BC", "25", "0", "512", "700", "Poor"}},
            {"Carol (carol)", {" * \u25B2  7\u25BC", " * \u25B2  0\u25BC", "N/A", "0", "0", "0", "Unknown"}},
            {"phonebridge", {"0\u25B2  0\u25BC", "0\u25B2  0\u25BC", "N/A", "0", "0", "0", "Unknown"}},
        };
        for (const auto& row : expected) {
            SCOPED_TRACE(row.name);
            ASSERT_EQ(rows.count(row.name), 1u);
            for (size_t col = 0; col < row.cells.size(); ++col)
                EXPECT_EQ(rows[row.name][static_cast<int>(col) + 1].toStdString(), row.cells[col]) << "column " << col + 1;
        }
        // The summary of a sampled user is the sampler's own text of that user.
        int bobRow = -1;
        for (int r = 0; r < 4; ++r)
            if (w->tableUsers->item(r, 0)->text() == "Bob (bob)") bobRow = r;
        w->tableUsers->selectRow(bobRow);
        EXPECT_EQ(w->txtUserNetworkDetails->toPlainText().toStdString(), status.GetUserText(peer, false));
        EXPECT_EQ(w->SelectedUser(), peer.id());
        // A later sample without bob: his row goes.
        status.users.erase(peer);
        w->p_OnStatsChange(status);
        EXPECT_EQ(w->tableUsers->rowCount(), 3);
    });
    UID::SetMyself(before);
}

// The rates' texts are looked up in the language tables by their English wording with its "%d":
// a reader of another language reads them in it, and a translation that carries printf marks of
// another kind is refused by the table, so the English text shows, never one read past the figure.
TEST_F(StatisticsWindowTest, TheRatesReadInTheUsersLanguage) {
    CLocalizedStringManager::StartService();
    auto strings = CLocalizedStringManager::Instance();
    ASSERT_TRUE(strings);
    const std::string table = R"([
        ["sending %d kbps", "", "sende %d kbps"],
        ["receiving %d kbps", "", "%s empfange %d kbps %n"]
    ])";
    ASSERT_TRUE(strings->LoadTable(table.data(), table.size()));
    APSystemSnapshot status;
    status.totalSent = 310;
    status.totalReceived = -2147483647 - 1;
    StatisticsWindow* w = Open();
    ASSERT_TRUE(w);
    OnQt([&] {
        w->p_OnStatsChange(status);
        EXPECT_EQ(w->valSendPerSec->text().toStdString(), "sende 310 kbps");
        EXPECT_EQ(w->valRecvPerSec->text().toStdString(), "receiving -2147483648 kbps");
    });
    strings->StopService();
}

TEST_F(StatisticsWindowTest, CtrlSAndTheBoxSwitchTheAdvancedPartsTogether) {
    StatisticsWindow* w = Open();
    ASSERT_TRUE(w);
    OnQt([&] {
        auto* toggle = w->findChild<QAction*>("actionToggleAdvanceStats");
        ASSERT_TRUE(toggle);
        EXPECT_EQ(toggle->shortcut(), QKeySequence("Ctrl+S"));
        w->tabWidget->setCurrentWidget(w->pageNetwork);
        EXPECT_FALSE(w->grpAddress->isVisibleTo(w));
        toggle->trigger();
        EXPECT_TRUE(w->Advanced());
        EXPECT_TRUE(w->checkBoxAdvanced->isChecked());
        EXPECT_TRUE(w->grpAddress->isVisibleTo(w));
        EXPECT_EQ(w->valClientIdentifier->text(), "Zumi");
        w->checkBoxAdvanced->click();
        EXPECT_FALSE(w->Advanced());
        EXPECT_FALSE(w->grpAddress->isVisibleTo(w));
        toggle->trigger();
        toggle->trigger();
        EXPECT_FALSE(w->Advanced());
        EXPECT_FALSE(w->checkBoxAdvanced->isChecked());
        // The services behind these facts are absent: the page says so.
        EXPECT_EQ(w->valDirectory->text(), "Not connected");
    });
}

// The XMPP line follows the session. The directory line names the address the last sample
// took while the connection is up; a connection that is down (or a sample without an address)
// says "Not connected". The address table gives the last receive time, the host, the
// transport and the proxy route.
TEST_F(StatisticsWindowTest, TheNetworkPageSaysWhetherTheXmppSessionAndItsDirectoryAreConnected) {
    const OwnStatusHooks saved = OwnStatusHooks::Get();
    const APDirectoryHooks savedDirectory = APDirectoryHooks::Get();
    StatisticsWindow* w = Open();
    ASSERT_TRUE(w);
    struct Case {
        bool hook, connected;
        const char* sampled;
        const char* xmppSays;
        const char* directorySays;
    };
    const Case cases[] = {{true, true, "xmpp.zumi.test:5222", "xmpp is connected", "xmpp.zumi.test:5222"},
                          {true, false, "xmpp.zumi.test:5222", "xmpp is not connected", "Not connected"},
                          {true, true, "", "xmpp is connected", "Not connected"},
                          {false, false, "xmpp.zumi.test:5222", "xmpp is not connected", "Not connected"}};
    for (const Case& c : cases) {
        OwnStatusHooks hooks = saved;
        hooks.sessionConnected = nullptr;
        APDirectoryHooks directory;
        if (c.hook) hooks.sessionConnected = directory.connected = [connected = c.connected] { return connected; };
        OwnStatusHooks::Set(hooks);
        APDirectoryHooks::Set(directory);
        APSystemSnapshot sample;
        sample.directoryAddress = sample.directoryHost = c.sampled;
        sample.xmppConnectionType = "HTTP";
        sample.xmppProxy = "proxy.zumi.test:3128";
        OnQt([&] {
            if (!w->Advanced()) w->checkBoxAdvanced->click();
            w->tabWidget->setCurrentWidget(w->pageUsers);
            w->tabWidget->setCurrentWidget(w->pageNetwork);
            w->p_OnStatsChange(sample);
            EXPECT_EQ(w->valXmpp->text().toStdString(), c.xmppSays);
            EXPECT_EQ(w->valDirectory->text().toStdString(), c.directorySays) << c.sampled << " " << c.connected;
            EXPECT_EQ(w->valDirectoryAddress->text().toStdString(),
                      std::string("0 ") + c.sampled + " (HTTP) proxy.zumi.test:3128");
        });
    }
    OwnStatusHooks::Set(saved);
    APDirectoryHooks::Set(savedDirectory);
}

// The region service's answer (the public address and the region) and the servers' names reach
// the Network page as they came; one that looks like markup is shown as typed, never drawn as
// markup. The control: plain answers read the same either way.
TEST_F(StatisticsWindowTest, TheNetworkPageShowsTheServersAnswersAsTyped) {
    StatisticsWindow* w = Open();
    ASSERT_TRUE(w);
    struct Case {
        const char* address;
        const char* region;
        const char* turn;
    };
    const Case cases[] = {{"203.0.113.9", "eu-west", "turn.zumi.test:3478"},
                          {"<a href=\"https://elsewhere.test\">203.0.113.9</a>", "<b>eu-west</b>",
                           "<img src=\"https://elsewhere.test/t.png\">turn.zumi.test"}};
    for (const Case& c : cases) {
        APSystemSnapshot sample;
        sample.publicAddress = c.address;
        sample.region = c.region;
        sample.turnServerText = c.turn;
        OnQt([&] {
            if (!w->Advanced()) w->checkBoxAdvanced->click();
            w->tabWidget->setCurrentWidget(w->pageUsers);
            w->tabWidget->setCurrentWidget(w->pageNetwork);
            w->p_OnStatsChange(sample);
            EXPECT_EQ(w->valPublicIP->text().toStdString(), std::string(c.address) + " (" + c.region + ")");
            EXPECT_EQ(w->valTURNAddress->text().toStdString(), c.turn);
            EXPECT_EQ(w->valJitsiMeetingIP->text().toStdString().rfind(std::string("Videobridge(") + c.region + ", ", 0),
                      0u);
            for (QLabel* label : {w->valPublicIP, w->valTURNAddress, w->valDirectoryAddress, w->valJitsiMeetingIP})
                EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString() << " " << c.region;
        });
    }
}

// In a conference the Network page names its room with the focus and lists its participants
// with their roles; the control: without one it says so, and without a meeting chat room the
// advanced page says "not in a meeting". A participant's name shows as typed, never as markup.
TEST_F(StatisticsWindowTest, TheNetworkPageNamesTheConferenceAndItsParticipants) {
    StatisticsWindow* w = Open();
    ASSERT_TRUE(w);
    const auto networkPage = [&] {
        OnQt([&] {
            w->tabWidget->setCurrentWidget(w->pageUsers);
            w->tabWidget->setCurrentWidget(w->pageNetwork);
        });
    };
    networkPage();
    OnQt([&] {
        EXPECT_EQ(w->valJitsiMeetingId->text().toStdString(), "Id: ");
        EXPECT_EQ(w->valJitsiMeetingParticipants->text().toStdString(), "");
    });

    ZumiStartJitsiMeetService();
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    ASSERT_TRUE(conference);
    conference->p_StoreConference("room1_jitsi@conference.zumi.com", "me");
    ZumiJitsiParticipant bob;
    bob.uid = UID("bob", "zumi.com", "res-b");
    bob.realJid = bob.uid.jid()->full();
    bob.nick = "<b>nb</b>";
    bob.affiliation = ZUMI_AFFILIATION_MEMBER;
    bob.role = ZUMI_ROLE_MODERATOR;
    conference->p_StoreParticipant(bob);
    networkPage();
    OnQt([&] {
        const std::string id = w->valJitsiMeetingId->text().toStdString();
        EXPECT_EQ(id.rfind("Id (", 0), 0u) << id;
        EXPECT_NE(id.find("):room1_jitsi@conference.zumi.com"), std::string::npos) << id;
        EXPECT_EQ(w->valJitsiMeetingParticipants->text().toStdString(),
                  "1. bob\\@zumi.com/res-b (role: Moderator, affiliation: Member)\n");
        EXPECT_EQ(w->valJitsiMeetingParticipants->textFormat(), Qt::PlainText);
        EXPECT_NE(w->valJitsiMeetingIP->text().toStdString().find("Videobridge("), std::string::npos);
        EXPECT_NE(w->valJitsiMeetingIP->text().toStdString().find("Not connected"), std::string::npos);
        w->checkBoxAdvanced->click();
        EXPECT_EQ(w->valMeetingStatus->text().toStdString(), "not in a meeting");
        EXPECT_FALSE(w->valMeetingParticipants->isVisibleTo(w));
        w->checkBoxAdvanced->click();
    });
    conference->StopService();
}

// A session that a web page started shows people by their names alone, on both pages; the
// control: a session the user signed in to shows the name with the account name (the users
// table) or the full address (the conference's participants). The phone bridge, which has no
// name of its own, shows its account name either way.
TEST_F(StatisticsWindowTest, ASessionAWebPageStartedNamesPeopleByTheirNamesAlone) {
    const std::string domain = GetDefaultUserDomain();
    const UID own("alice", domain, "desk"), bobUid("bob", domain, "res-b"), phone("phonebridge", domain, "pstn");
    const UID before = UID::myself();
    UID::SetMyself(own);
    auto book = std::make_shared<CAddressBookModel>();
    book->AddContactLocal("bob", domain, "Bob", "Builder", "", true);
    CAddressBookModel::SetInstance(book);
    ZumiStartJitsiMeetService();
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    ASSERT_TRUE(conference);
    conference->p_StoreConference("room1_jitsi@conference." + domain, "me");
    ZumiJitsiParticipant bob;
    bob.uid = bobUid;
    bob.realJid = bob.uid.jid()->full();
    bob.nick = "nb";
    bob.affiliation = ZUMI_AFFILIATION_MEMBER;
    bob.role = ZUMI_ROLE_MODERATOR;
    conference->p_StoreParticipant(bob);
    APSystemSnapshot status;
    status.users[bobUid].displayName = "Bob Builder";
    status.users[phone].displayName = "Phone";

    struct Case {
        bool startedByLink;
        std::set<std::string> rows;
        std::string participants;
    };
    const Case cases[] = {
        {false, {"Bob Builder (bob)", "phonebridge"},
         "1. " + bobUid.user_with_resource() + " (role: Moderator, affiliation: Member)\n"},
        {true, {"Bob Builder", "phonebridge"}, "1. Bob Builder (role: Moderator, affiliation: Member)\n"},
    };
    const bool savedLink = ZumiRuntimeSettings::Instance().linkSession;
    StatisticsWindow* w = Open();
    ASSERT_TRUE(w);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startedByLink ? "started by a link" : "signed in by the user");
        ZumiRuntimeSettings::Instance().linkSession = c.startedByLink;
        OnQt([&] {
            w->tabWidget->setCurrentWidget(w->pageUsers);
            w->p_OnStatsChange(status);
            std::set<std::string> rows;
            for (int r = 0; r < w->tableUsers->rowCount(); ++r) rows.insert(w->tableUsers->item(r, 0)->text().toStdString());
            EXPECT_EQ(rows, c.rows);
            w->tabWidget->setCurrentWidget(w->pageNetwork);
            EXPECT_EQ(w->valJitsiMeetingParticipants->text().toStdString(), c.participants);
        });
    }
    ZumiRuntimeSettings::Instance().linkSession = savedLink;
    conference->StopService();
    CAddressBookModel::SetInstance(nullptr);
    UID::SetMyself(before);
}

TEST_F(StatisticsWindowTest, TheKeyOneEndsNothingInAUsersRun) {
    StatisticsWindow* w = Open();
    ASSERT_TRUE(w);
    OnQt([&] {
        EXPECT_EQ(w->findChild<QAction*>("actionSimulateCrash"), nullptr);
        for (QAction* a : w->actions()) EXPECT_NE(a->shortcut(), QKeySequence("1")) << a->objectName().toStdString();
    });
}

TEST_F(StatisticsWindowTest, HistoriesAreBoundedAndTheLeastRecentlyFedGoes) {
    StatisticsWindow* w = Open();
    ASSERT_TRUE(w);
    OnQt([&] {
        for (uint64_t user = 1; user <= StatisticsWindow::kMaxHistories; ++user) w->AddCPUSample(user, 1);
        // User 1 is fed again, so user 2 is now the one fed longest ago.
        w->AddDelaySample(1, 5);
        w->AddCPUSample(1000, 1);
        EXPECT_EQ(w->HistoryCount(), StatisticsWindow::kMaxHistories);
        EXPECT_EQ(w->HistoryOf(2), nullptr);
        EXPECT_NE(w->HistoryOf(1), nullptr);
        EXPECT_NE(w->HistoryOf(3), nullptr);
        for (uint64_t user = 1001; user < 1300; ++user) w->AddCPUSample(user, 1);
        EXPECT_EQ(w->HistoryCount(), StatisticsWindow::kMaxHistories);
        EXPECT_EQ(w->HistoryOf(1), nullptr);
        EXPECT_NE(w->HistoryOf(1299), nullptr);
        EXPECT_EQ(w->tableUsers->rowCount(), static_cast<int>(StatisticsWindow::kMaxHistories));
    });
    OnQt([&] {
        // The selected user's history going takes it off the graphs first.
        w->AddCPUSample(5000, 1);
        w->tableUsers->selectRow(w->tableUsers->rowCount() - 1);
        EXPECT_EQ(w->SelectedUser(), 5000u);
        for (uint64_t user = 6000; user < 6000 + StatisticsWindow::kMaxHistories; ++user) w->AddCPUSample(user, 1);
        EXPECT_EQ(w->HistoryOf(5000), nullptr);
        // The graphs show nothing or a history the window still holds.
        const UserStatsHistory* shown = w->cpuHistoryGraphWidget->History();
        EXPECT_TRUE(shown == nullptr || shown == w->HistoryOf(w->SelectedUser()));
        (void)w->cpuHistoryGraphWidget->grab();
    });
}

// Users of a large meeting arriving one by one: each changes its own row (a table written
// again for every newcomer grows with the square of the meeting), the rows stay in order with
// their figures, the selection stays on its user, and the columns fit the rows once the
// window's turn of samples is over.
TEST_F(StatisticsWindowTest, ANewUserWritesItsOwnRowAndTheColumnsFitOnce) {
    StatisticsWindow* w = Open();
    ASSERT_TRUE(w);
    constexpr int kUsers = 200;
    // A fixed shuffle of the even users 2..2 * kUsers: each newcomer lands among the rows, not
    // after them.
    std::vector<uint64_t> arrivals;
    for (int i = 0; i < kUsers; ++i) arrivals.push_back(2 * static_cast<uint64_t>((i * 77) % kUsers + 1));
    const uint64_t wide = 18446744073709551557u;  // named by its twenty digits
    int cellWrites = 0;
    const auto cell = [w](int row, int column) { return w->tableUsers->item(row, column)->text().toStdString(); };
    OnQt([&] {
        QObject::connect(w->tableUsers->model(), &QAbstractItemModel::dataChanged, w,
                         [&cellWrites](const QModelIndex& from, const QModelIndex& to) {
                             cellWrites += (to.row() - from.row() + 1) * (to.column() - from.column() + 1);
                         });
        for (uint64_t user : arrivals) w->AddCPUSample(user, static_cast<int32_t>(user % 90));
        // Linear in the users: a few writes per newcomer's cells.
        EXPECT_LT(cellWrites, 40 * kUsers);
        ASSERT_EQ(w->tableUsers->rowCount(), kUsers);
        for (int r = 0; r < kUsers; ++r) {
            const uint64_t user = 2 * static_cast<uint64_t>(r + 1);
            EXPECT_EQ(cell(r, 0), std::to_string(user)) << r;
            EXPECT_EQ(cell(r, 4), std::to_string(user % 90)) << r;
            EXPECT_EQ(cell(r, 3), "N/A") << r;
        }
        // A known user's new figures reach its row.
        w->AddDelaySample(100, 123);
        w->AddCPUSample(100, 99);
        EXPECT_EQ(cell(49, 3), "123");
        EXPECT_EQ(cell(49, 4), "99");
        EXPECT_EQ(cell(48, 4), std::to_string(98 % 90));
        // The selected user stays selected while a newcomer takes a row above and the wide
        // one a row below; the graphs stay on it.
        w->tableUsers->selectRow(99);
        ASSERT_EQ(w->SelectedUser(), 200u);
        w->AddCPUSample(1, 1);
        w->AddCPUSample(wide, 1);
        EXPECT_EQ(w->SelectedUser(), 200u);
        const QModelIndexList selected = w->tableUsers->selectionModel()->selectedRows();
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(cell(selected.front().row(), 0), "200");
        EXPECT_EQ(w->cpuHistoryGraphWidget->History(), w->HistoryOf(200));
        EXPECT_EQ(cell(kUsers + 1, 0), std::to_string(wide));
    });
    // The next turn of the Qt thread: the columns fit what the rows hold.
    OnQt([&] {
        std::vector<int> widths;
        for (int c = 0; c < w->tableUsers->columnCount(); ++c) widths.push_back(w->tableUsers->columnWidth(c));
        w->tableUsers->resizeColumnsToContents();
        for (int c = 0; c < w->tableUsers->columnCount(); ++c)
            EXPECT_EQ(widths[static_cast<size_t>(c)], w->tableUsers->columnWidth(c)) << "column " << c;
        EXPECT_GE(widths[0], w->tableUsers->fontMetrics().horizontalAdvance(QString::number(wide)));
    });
}

// Each sample of the sampler writes the rows again. The reader's choice stays on the person
// chosen (the summary, the graphs and the WebRTC tab with it) while someone sorted above joins
// and while someone leaves; once the chosen one leaves, no neighbour is taken for them.
TEST_F(StatisticsWindowTest, TheChosenRowStaysOnItsUserAsTheSamplersUsersChange) {
    const UID before = UID::myself();
    const UID own("bob", "zumi.test", "desk");
    UID::SetMyself(own);
    // The chosen peer sorts after the user and after one newcomer, whose row then comes first.
    std::vector<UID> people;
    for (const char* name : {"alice", "carol", "dave", "erin", "frank", "grace", "heidi", "ivan"})
        people.emplace_back(name, "zumi.test", "laptop");
    std::sort(people.begin(), people.end(), [](const UID& a, const UID& b) { return a.id() < b.id(); });
    const UID newcomer = people.front();
    const UID* chosenPtr = nullptr;
    for (const UID& p : people)
        if (p.id() > own.id() && p.id() > newcomer.id()) chosenPtr = &p;
    ASSERT_TRUE(chosenPtr) << "no name sorts after bob's";
    const UID chosen = *chosenPtr;
    zumiUI::StatisticsSources sources;
    sources.webrtcReports = [chosen](uint64_t user) -> std::vector<std::string> {
        return {user == chosen.id() ? R"({"chosen":1})" : R"({"other":1})"};
    };
    zumiUI::StatisticsSources::Set(sources);
    APSystemSnapshot status;
    status.users[own].displayName = "Bob";
    status.users[chosen].displayName = "Chosen";
    status.users[chosen].cpu = 40;

    StatisticsWindow* w = Open();
    ASSERT_TRUE(w);
    const auto selectedNames = [w] {
        std::vector<std::string> names;
        for (const QModelIndex& i : w->tableUsers->selectionModel()->selectedRows())
            names.push_back(w->tableUsers->item(i.row(), 0)->text().toStdString());
        return names;
    };
    const auto webrtcShows = [&](const char* word) {
        std::string text;
        const bool shown = zumi_test::WaitUntil([&] {
            OnQt([&] { text = w->txtUserWebrtcNetwork->toPlainText().toStdString(); });
            return text.find(word) != std::string::npos;
        });
        EXPECT_TRUE(shown) << word << " not in: " << text;
    };
    const std::vector<std::string> chosenRow{"Chosen (" + chosen.account_name() + ")"};
    OnQt([&] {
        w->AddCPUSample(chosen.id(), 40);
        w->p_OnStatsChange(status);
        ASSERT_EQ(w->tableUsers->rowCount(), 2);
        w->tabDetails->setCurrentIndex(1);
        w->tableUsers->selectRow(1);
        ASSERT_EQ(selectedNames(), chosenRow);
    });
    webrtcShows("chosen");
    struct Step {
        const char* what;
        bool newcomerThere;
    };
    for (const Step& step : {Step{"the same users again", false}, Step{"a newcomer sorted above joins", true},
                             Step{"the newcomer leaves", false}}) {
        SCOPED_TRACE(step.what);
        if (step.newcomerThere)
            status.users[newcomer].displayName = "New";
        else
            status.users.erase(newcomer);
        OnQt([&] {
            w->txtUserWebrtcNetwork->clear();
            w->p_OnStatsChange(status);
            EXPECT_EQ(selectedNames(), chosenRow);
            ASSERT_GE(w->tableUsers->currentRow(), 0);
            EXPECT_EQ(w->tableUsers->item(w->tableUsers->currentRow(), 0)->text().toStdString(), chosenRow.front());
        });
        webrtcShows("chosen");
    }
    // On the summary tab the graphs follow the choice too. Then the chosen one leaves: nothing
    // is chosen, the own row is not taken in their place.
    OnQt([&] {
        w->tabDetails->setCurrentIndex(0);
        EXPECT_EQ(w->SelectedUser(), chosen.id());
        EXPECT_EQ(w->cpuHistoryGraphWidget->History(), w->HistoryOf(chosen.id()));
        status.users[newcomer].displayName = "New";
        w->p_OnStatsChange(status);
        EXPECT_EQ(selectedNames(), chosenRow);
        EXPECT_EQ(w->SelectedUser(), chosen.id());
    });
    status.users.erase(chosen);
    OnQt([&] {
        w->p_OnStatsChange(status);
        ASSERT_EQ(w->tableUsers->rowCount(), 2);
        EXPECT_TRUE(selectedNames().empty());
        EXPECT_EQ(w->SelectedUser(), 0u);
        EXPECT_TRUE(w->txtUserNetworkDetails->toPlainText().isEmpty());
    });
    UID::SetMyself(before);
}

TEST_F(StatisticsWindowTest, TheWebRTCTabShowsTheReportsWrittenAgain) {
    const std::string text =
        WebrtcTabText({R"({"transport":{"bytesSent":1200}})", R"({"candidate-pair":{"rtt":0.05}})"});
    EXPECT_NE(text.find("\"bytesSent\" : 1200"), std::string::npos) << text;
    EXPECT_LT(text.find("bytesSent"), text.find("rtt"));
}

// Reports past what a reader takes (100,000 brackets deep) or large (1,000,000 bytes): the
// deep one shows as it came, with its cause in the log, the large one written again, and the
// ordinary report after them as always.
TEST_F(StatisticsWindowTest, TheWebRTCTabShowsADeepReportAsItCameAndALargeOneWrittenAgain) {
    std::mutex logLock;
    std::string log;
    zumiLogSetHook([&](const std::string& line) {
        std::lock_guard<std::mutex> g(logLock);
        log += line + "\n";
    });
    const std::string deep(100000, '[');
    // 1,000,000 bytes in members of 100 bytes, as a report of many figures would be.
    std::string large = R"({"transport":{"pad":"ppp")";
    for (int i = 0; large.size() < 1000000 - 120; ++i)
        large += ",\"f" + std::to_string(i) + "\":\"" + std::string(100 - 8 - std::to_string(i).size(), 'f') + "\"";
    large += ",\"end\":\"" + std::string(1000000 - 11 - large.size(), 'e') + "\"}}";
    const std::string text = WebrtcTabText({deep, large, R"({"candidate-pair":{"rtt":0.05}})"}, 180s);
    zumiLogSetHook(nullptr);
    EXPECT_EQ(large.size(), 1000000u);
    EXPECT_EQ(text.rfind(deep, 0), 0u) << "the deep report as it came, first";
    EXPECT_NE(text.find("\"pad\" : \"ppp"), std::string::npos) << "the large one written again";
    EXPECT_LT(text.find("\"pad\""), text.find("rtt"));
    EXPECT_NE(log.find("StatisticsWindow: a report that is not JSON is shown as it came: JSON nesting deeper than"),
              std::string::npos)
        << log;
}

TEST_F(StatisticsWindowTest, ClosingWhileFormattingIsQueuedLeavesNothingBehind) {
    std::promise<void> gate;
    std::shared_future<void> held = gate.get_future().share();
    std::atomic<int> asked{0};
    zumiUI::StatisticsSources sources;
    sources.webrtcReports = [held, &asked](uint64_t) -> std::vector<std::string> {
        ++asked;
        held.wait();
        return {R"({"late":true})"};
    };
    zumiUI::StatisticsSources::Set(sources);
    StatisticsWindow* w = Open();
    ASSERT_TRUE(w);
    OnQt([&] {
        w->AddDelaySample(9, 30);
        w->tabDetails->setCurrentIndex(1);
        w->tableUsers->selectRow(0);
        // A second formatting queued behind the first.
        w->AddDelaySample(9, 31);
    });
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return asked.load() >= 1; }));
    OnQt([&] { w->close(); });
    // The close lets go of the window; its queue waits for the running task, which the gate
    // holds, so the gate opens from here while the Qt thread finishes the deletion.
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.set_value();
    });
    EXPECT_TRUE(zumi_test::WaitUntil([&] {
        bool gone = false;
        OnQt([&] { gone = StatisticsWindow::Current() == nullptr; });
        return gone;
    }));
    opener.join();
    // Whatever the task posted back finds no window; ASan reports any use of the freed one.
    OnQt([] {});
    OnQt([] {});
    StatisticsWindow* again = Open();
    ASSERT_TRUE(again);
    OnQt([&] { EXPECT_EQ(again->HistoryCount(), 0u); });
}

// The reports of a user whose row goes while they are written again are not shown: the tab
// stays empty for the row that is gone and then shows the next chosen user's reports.
TEST_F(StatisticsWindowTest, AUsersReportsThatComeAfterHisRowWentAreNotShown) {
    std::promise<void> gate;
    std::shared_future<void> held = gate.get_future().share();
    std::atomic<int> asked{0};
    zumiUI::StatisticsSources sources;
    sources.webrtcReports = [held, &asked](uint64_t user) -> std::vector<std::string> {
        if (user != 9) return {R"({"rtt":10})"};
        ++asked;
        held.wait();
        return {R"({"late":9})"};
    };
    zumiUI::StatisticsSources::Set(sources);
    StatisticsWindow* w = Open();
    ASSERT_TRUE(w);
    std::vector<std::string> shown;
    OnQt([&] {
        QObject::connect(w->txtUserWebrtcNetwork->document(), &QTextDocument::contentsChanged, w,
                         [&shown, w] { shown.push_back(w->txtUserWebrtcNetwork->toPlainText().toStdString()); });
        w->AddDelaySample(9, 30);
        w->tabDetails->setCurrentIndex(1);
        w->tableUsers->selectRow(0);
    });
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return asked.load() >= 1; }));
    APSystemSnapshot status;
    status.users[UID("ten", "zumi.test", "desk")].displayName = "Ten";
    OnQt([&] {
        w->p_OnStatsChange(status);
        EXPECT_EQ(w->tableUsers->rowCount(), 1);
        EXPECT_TRUE(w->txtUserWebrtcNetwork->toPlainText().isEmpty());
    });
    gate.set_value();
    // Ten's reports are asked after user 9's on the same queue and come back after them.
    OnQt([&] { w->tableUsers->selectRow(0); });
    std::string text;
    EXPECT_TRUE(zumi_test::WaitUntil([&] {
        OnQt([&] { text = w->txtUserWebrtcNetwork->toPlainText().toStdString(); });
        return text.find("rtt") != std::string::npos;
    })) << text;
    OnQt([] {});
    for (const std::string& t : shown) EXPECT_EQ(t.find("late"), std::string::npos) << t;
}

TEST_F(StatisticsWindowTest, SwitchedOffByTheWebServiceNothingOpens) {
    zumiUI::SetStatisticsWindowEnabled(false);
    zumiUI::OpenStatisticsWindow();
    OnQt([] { StatisticsWindow::Open(); });
    OnQt([] {});
    OnQt([] { EXPECT_EQ(StatisticsWindow::Current(), nullptr); });
    zumiUI::SetStatisticsWindowEnabled(true);
    zumiUI::OpenStatisticsWindow();
    EXPECT_TRUE(zumi_test::WaitUntil([&] {
        bool open = false;
        OnQt([&] { open = StatisticsWindow::Current() != nullptr; });
        return open;
    }));
}

}  // namespace
