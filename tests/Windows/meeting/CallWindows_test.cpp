// The windows of placing and answering a call: the dialing window with its rows and cancel
// buttons, the incoming-call and redial bars, and the remote window's accept bar.
#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

#include "../../ApplicationLayer/Mesh/MeshRig.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/Mesh/DialingStatusService.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingEnvironment.h"
#include "ApplicationLayer/Media/zumiVideoDeviceService.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "../QtGUI/QtGUITestSupport.h"
#include "support/LogCapture.h"
#include "support/PrivateDeviceSettings.h"
#include "UIAbstraction/zumiUI.h"
#include "UIAbstraction/zumiUICalls.h"
#include "ApplicationLayer/Startup/ZumiUiSupport.h"
#include "VideoWindowsTestSupport.h"
#include "Windows/Chat/ChatsHub.h"
#include "Windows/DialingWindow/DialingWindow.h"
#include "Windows/meeting/CallBars.h"
#include "Windows/meeting/LevelIndicators.h"
#include "Windows/meeting/video_settings_menu.h"
#include "Windows/meeting/VideoFeedWindow.h"
#include "Windows/meeting/PTZControlWidget.h"
#include "Windows/meeting/VideoPTZPanel.h"
#include "Windows/meeting/VideoTitleWidget.h"
#include "Windows/meeting/VideoToolbarWidget.h"
#include "support/RestoresXmppDomain.h"

namespace {

using DialingWindowTest = QtGUIFixture;

// The core's dialing call as the registered hook carries it out on the Qt thread.
void Dial(const std::string& account, int code, const std::string& name, const std::string& text) {
    // Calls whatever set of calls is installed, so RegisterDialingWindow() must have run first. In
    // the tests below code 4 comes with a connecting row, 2 and 3 with a row that has a final
    // status, and 1 takes the row away; with 1 the name and the text are left empty.
    zumiUI::DialingCalls::Get().dialingStatus(account, code, name, text);
}

// Returns one account per row, in row order. The account is taken from column 0, and columns 1 and
// 2 are then compared with it; `out.back()` is valid there because column 0 has already pushed its
// entry. The comparison is a non-fatal expectation, so the whole list is still returned when a
// column disagrees.
std::vector<std::string> Accounts(const QAbstractItemModel& model) {
    std::vector<std::string> out;
    for (int r = 0; r < model.rowCount(); ++r)
        for (int c = 0; c < 3; ++c) {
            const std::string a = model.index(r, c).data(DialingTableModel::kAccountRole).toString().toStdString();
            if (c == 0) out.push_back(a);
            EXPECT_EQ(a, out.back()) << "every column of a row names its account";
        }
    return out;
}

// Drives the model alone, without a window, through adding, updating in place, removing and
// unknown accounts.
TEST_F(DialingWindowTest, ModelFoldsLetterCaseAndKeepsTheOrderOfArrival) {
    OnQt([] {
        DialingTableModel model;
        // The tester watches the model's signals and indexes during each change below. In Fatal
        // mode an inconsistent row insertion, removal or data change ends the process at the step
        // that caused it, even if the final contents would look right.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.AddOrUpdate("Bob", {"Bob B", "Connecting...", true});
        model.AddOrUpdate("carol", {"Carol", "Connecting...", true});
        model.AddOrUpdate("dave", {"Dave", "Offline", false});
        // Only the letter case differs: the row of bob is updated in place.
        model.AddOrUpdate("BOB", {"Bobby", "Unable to take your call", false});
        ASSERT_EQ(model.rowCount(), 3);
        // Accounts come back in lower case: "Bob" was added, "BOB" updated the same row, and the
        // key reads "bob". The row also keeps place 0, so an update does not move it behind carol
        // and dave.
        EXPECT_EQ(Accounts(model), (std::vector<std::string>{"bob", "carol", "dave"}));
        EXPECT_EQ(model.index(0, 0).data().toString(), "Bobby");
        EXPECT_EQ(model.index(0, 1).data().toString(), "Unable to take your call");
        // Column 2 has no text of its own: it is the column where the delegate opens the cancel
        // button.
        EXPECT_FALSE(model.index(0, 2).data().isValid());
        EXPECT_FALSE(model.index(0, 0).data(Qt::ToolTipRole).isValid());
        // Bob's update set his connecting flag to false and dave never had it, so carol alone
        // keeps this true. That is why removing her below must turn it to false.
        EXPECT_TRUE(model.HasConnectingCalls());

        model.Remove("Carol");
        EXPECT_EQ(Accounts(model), (std::vector<std::string>{"bob", "dave"}));
        EXPECT_FALSE(model.HasConnectingCalls());
        // Neither call may leave a trace for an account that has no row. The update passes a
        // connecting flag of true, so a row or a count created by mistake would show in both
        // checks that follow.
        model.Remove("nobody");
        model.Update("nobody", {"x", "y", true});
        EXPECT_EQ(model.rowCount(), 2);
        EXPECT_FALSE(model.HasConnectingCalls());
    });
}

// A name the address book learns while the call is placed (published on the book's own
// thread) replaces the row's name; other rows and users not listed stay as they were.
TEST_F(DialingWindowTest, ARowTakesTheNameTheAddressBookLearnsMeanwhile) {
    // The model reaches the address book and the display names through process-wide instances.
    // Both are therefore installed before the model is built, and the names in force until now are
    // saved so that they can be put back at the end.
    auto book = std::make_shared<CAddressBookModel>();
    CAddressBookModel::SetInstance(book);
    const ZumiCallUINames savedNames = ZumiCallUINames::Get();
    ZumiCallUINames names;
    // The lambda holds its own shared pointer to the book, so the book stays alive as long as
    // these names are installed. An account the book has no full name for is shown as the account
    // itself, not as an empty cell.
    names.contactName = [book](const std::string& account) {
        const std::string full = book->GetFullName(account, "example.com");
        return full.empty() ? account : full;
    };
    ZumiCallUINames::Set(names);
    // The pointer lives in the test body, but the model is created, read and destroyed inside
    // OnQt. As a QObject it belongs to the Qt thread, and touching it from the test's thread would
    // race with the updates delivered there.
    std::unique_ptr<DialingTableModel> model;
    OnQt([&] {
        model = std::make_unique<DialingTableModel>();
        model->AddOrUpdate("Bob", {"bob", "Connecting...", true});
        model->AddOrUpdate("carol", {"Carol C", "Offline", false});
    });
    // The row was added as "Bob" and the book names "bob", so the match must fold the letter case.
    // The second contact, zed, has no row; his change must not add one, which the row count below
    // checks.
    book->UpdateTemporaryContact("bob", "example.com", "Bob", "Builder", "", false);
    book->UpdateTemporaryContact("zed", "example.com", "Zed", "Z", "", false);
    // Each read is a round trip to the Qt thread that hands back a copy of the text. Polling with
    // it from the test's thread leaves the Qt thread free between reads to take in the book's
    // change.
    const auto row = [&](int r, int c) {
        QString text;
        OnQt([&] { text = model->index(r, c).data().toString(); });
        return text;
    };
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return row(0, 0) == "Bob Builder"; }, std::chrono::seconds(10))) << row(0, 0).toStdString();
    EXPECT_EQ(row(0, 1), "Connecting...") << "the status stays";
    EXPECT_EQ(row(1, 0), "Carol C");
    OnQt([&] {
        EXPECT_EQ(model->rowCount(), 2) << "a user not listed gets no row";
        model.reset();
    });
    // Gone: later changes reach no model.
    book->UpdateContactNames("bob", "example.com", "Robert", "Builder");
    // An empty round trip gives the Qt thread a turn after the model has been destroyed and while
    // the book and the names are still installed. A change still aimed at the destroyed model
    // would do its harm here, inside this test, and not in a later one.
    OnQt([] {});
    ZumiCallUINames::Set(savedNames);
    CAddressBookModel::SetInstance(nullptr);
}

// Follows one window through its whole life: the first row opens it, the connecting rows decide
// which button it has, and the last row's removal closes it.
TEST_F(DialingWindowTest, RowsComeAndGoThroughTheCoreCallAndTheButtonsFollowTheConnectingRows) {
    OnQt([] {
        RegisterDialingWindow();
        ASSERT_EQ(GetDialingWindow(), nullptr);
        // The hook creates the window on the first row; registering alone created none, as the
        // null check before this line shows.
        Dial("bob", 4, "Bob", "Connecting...");
        DialingWindow* window = GetDialingWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->windowTitle(), "Video Calling...");
        EXPECT_FALSE(window->CancelCallsButton()->isHidden());
        EXPECT_TRUE(window->CloseButton()->isHidden());

        Dial("carol", 2, "Carol", "Offline");
        EXPECT_EQ(GetDialingWindow(), window) << "one window for all rows";
        EXPECT_FALSE(window->CancelCallsButton()->isHidden()) << "one row still connects";
        // Carol already has a final status, so this update ends the last connecting row. Only then
        // do the buttons change places: Cancel Calls goes and Close comes. The upper-case account
        // must again hit bob's row, or the count would be 3.
        Dial("BOB", 3, "Bob", "Unable to take your call");
        EXPECT_EQ(window->Model()->rowCount(), 2);
        EXPECT_TRUE(window->CancelCallsButton()->isHidden());
        EXPECT_FALSE(window->CloseButton()->isHidden());

        // Removing a row by code needs the account alone. One row is left, so the window stays;
        // the next removal, spelled "Carol" for the row "carol", empties the table and closes it.
        Dial("bob", 1, "", "");
        EXPECT_EQ(window->Model()->rowCount(), 1);
        Dial("Carol", 1, "", "");
        EXPECT_EQ(GetDialingWindow(), nullptr) << "the last row closes the window";
        // The registered calls are held for the whole process. An empty set takes the hook out
        // again, so that a later test does not open dialing windows it did not ask for.
        zumiUI::DialingCalls::Set({});
    });
}

// The table's height is the sum of its rows, held between a lower and an upper bound. The three
// cases lie below, between and above those bounds.
TEST_F(DialingWindowTest, TheTableGrowsWithItsRowsBetweenItsBounds) {
    OnQt([] {
        RegisterDialingWindow();
        const std::pair<int, int> table[] = {{2, 130}, {6, 180}, {20, 500}};
        for (const auto& [rows, height] : table) {
            Dial("seed", 4, "Seed", "Connecting...");
            DialingWindow* window = GetDialingWindow();
            // A fixed row height makes the expected numbers independent of the font. With 30
            // pixels a row, 2 rows need 60 and are raised to 130, 6 rows need 180 and get just
            // that, and 20 rows need 600 and are cut to 500. It is set before the remaining rows
            // arrive, so they are measured with it.
            window->Table()->verticalHeader()->setDefaultSectionSize(30);
            for (int i = 1; i < rows; ++i) Dial("user" + std::to_string(i), 4, "U", "Connecting...");
            // The minimum and the maximum are both checked because the table has a fixed height:
            // with only one of them set, the window's layout could still stretch or squeeze it.
            EXPECT_EQ(window->Table()->minimumHeight(), height) << rows << " rows";
            EXPECT_EQ(window->Table()->maximumHeight(), height) << rows << " rows";
            window->close();
            // The closed window is deleted through a deferred delete event. This code does not
            // return to the event loop between the rounds, so those events are sent by hand.
            // Without that the old window could still be there when the next round dials its first
            // row.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_EQ(GetDialingWindow(), nullptr);
        }
        zumiUI::DialingCalls::Set({});
    });
}

// Removing a row shifts the ones below it up, so a cancel button has to take its account from the
// row as it is now. After alice goes, row 0 is bob and row 1 is carol; a button working with the
// old numbers would cancel the wrong call.
TEST_F(DialingWindowTest, TheLiveCancelButtonNamesTheRowsUserAfterAnEarlierRowWent) {
    OnQt([] {
        RegisterDialingWindow();
        for (const char* account : {"alice", "bob", "carol"}) Dial(account, 4, account, "Connecting...");
        DialingWindow* window = GetDialingWindow();
        Dial("alice", 1, "", "");
        QTableView* view = window->Table();
        for (int row = 0; row < 2; ++row) {
            const QModelIndex cell = view->model()->index(row, 2);
            // Stands for the mouse entering the cell: the delegate opens the button for the cell
            // it is given, and the view hands it out as that cell's index widget.
            window->Delegate()->cellEntered(cell);
            auto* button = qobject_cast<DialingItemCancelBtn*>(view->indexWidget(cell));
            ASSERT_NE(button, nullptr) << row;
            EXPECT_EQ(button->Account(), row == 0 ? "bob" : "carol");
            // At most one live button: the previous row's editor is gone.
            if (row == 1) {
                EXPECT_EQ(view->indexWidget(view->model()->index(0, 2)), nullptr);
            }
        }
        // The name column opens nothing.
        window->Delegate()->cellEntered(view->model()->index(0, 0));
        EXPECT_EQ(view->indexWidget(view->model()->index(0, 0)), nullptr);
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        zumiUI::DialingCalls::Set({});
    });
}

// What a cell of the name column shows, drawn by the window's delegate.
QImage PaintNameCell(DialingWindow* window, int row, QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage has undefined pixels. As whole images are compared below, each must start from
    // the same colour, or the untouched background alone could make them differ.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(window->Table()->font());
    // Only the rectangle is set in the option. The cell is thus painted without selection, focus
    // or hover, which would add colours that the comparison picture does not have.
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(0, 0), size);
    window->Delegate()->paint(&painter, option, window->Model()->index(row, 0));
    return image;
}

// Compares pictures, since the text held by the model would be the same whether the delegate draws
// the tags or interprets them.
TEST_F(DialingWindowTest, ANickWithMarkupShowsLiterally) {
    OnQt([] {
        RegisterDialingWindow();
        Dial("x", 4, "<b>x</b>", "Connecting...");
        DialingWindow* window = GetDialingWindow();
        const QSize size(200, 23);
        const QImage shown = PaintNameCell(window, 0, size);
        // The same text as plain characters, at the delegate's place.
        QImage literal(size, QImage::Format_ARGB32);
        literal.fill(Qt::white);
        {
            // The painter lives in a block of its own so that it has finished with the image
            // before the comparison.
            QPainter painter(&literal);
            painter.setFont(window->Table()->font());
            const int line = painter.fontMetrics().lineSpacing();
            // The second argument is the baseline, not the top of the text. With a line spacing of
            // 15 in the 23 pixel cell it is (23 - 15) / 2 + 15 = 19. The left inset of 8 and this
            // formula must agree with the delegate's paint(), because a shift of one pixel makes
            // the images differ.
            painter.drawText(8, (size.height() - line) / 2 + line, "<b>x</b>");
        }
        EXPECT_EQ(shown, literal);
        // The control for the comparison above. A row named plainly "x" is what an interpreted or
        // stripped markup would leave, so its picture has to differ from the first one.
        Dial("x", 4, "x", "Connecting...");
        EXPECT_NE(PaintNameCell(window, 0, size), shown) << "the markup's characters are drawn";
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        zumiUI::DialingCalls::Set({});
    });
}

TEST_F(DialingWindowTest, AfterTheUserMovedAWindowTheNextOneOpensWhereTheLastClosed) {
    OnQt([] {
        RegisterDialingWindow();
        Dial("bob", 4, "Bob", "Connecting...");
        DialingWindow* window = GetDialingWindow();
        window->move(40, 50);
        // Moving the window by code does not count as the user's move, so the signal is sent by
        // hand as a drag would send it. The window then closes through the removal of its last
        // row, at (40, 50).
        emit window->UserMovedWindow();
        Dial("bob", 1, "", "");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The second round matters: carol's first window is opened at the remembered place and is
        // not moved by the user, and closing it must not lose the place for the window after it.
        for (int call = 0; call < 2; ++call) {
            Dial("carol", 4, "Carol", "Connecting...");
            ASSERT_NE(GetDialingWindow(), nullptr);
            EXPECT_EQ(GetDialingWindow()->pos(), QPoint(40, 50)) << call;
            Dial("carol", 1, "", "");
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        zumiUI::DialingCalls::Set({});
    });
}

// A meeting service on the running mesh, which the dialing window's cancel buttons go through.
struct DialingMeetingEnv : ZumiMeetingEnvironment {
    // Fixed answers are enough for this environment: the clock stands still, each peer reports the
    // same equipment, and a leave message is dropped. The test reads its results from the rig's
    // own record of sent messages.
    uint64_t SynchronizedTimeMs() override { return 1; }
    ZumiEquipmentRecord PeerEquipment(const UID&) override { return ZumiEquipmentRecord{0, 0, 0, 0, 0x0800}; }
    void SendMeetingLeave(const std::string&, const std::string&) override {}
};

// Takes the path from the button to the wire: the rows give the accounts, the meeting service
// turns them into ended calls on the mesh, and the rig's environment records what was sent.
TEST_F(DialingWindowTest, CancelCallsWithdrawsTheRequestOfEveryConnectingRowAndNoOther) {
    meshrig::MeshRig rig;
    const UIDBare carol{"carol", "zumi.example"}, dave{"dave", "zumi.example"};
    rig.env->contacts = {rig.bob, carol, dave};
    // Puts the domain back when the test ends, also when an assertion leaves it early, so it has
    // to exist before the domain is changed. The rows hold bare account names, while the requests
    // go to addresses on zumi.example; the current domain joins the two.
    const zumi_test::RestoresXmppDomain domain;
    SetCurrentXmppDomain("zumi.example");
    // The environment is in place before the service starts, and at the end it is taken away only
    // after the service has stopped, so the service does not run without one.
    ZumiMeetingEnvironment::Set(std::make_shared<DialingMeetingEnv>());
    ZumiService<ZumiMeeting>::StartService(ZumiMeetingSetup{rig.mesh});
    // dave's request is open too, but his row shows a final status: Cancel Calls leaves it.
    for (const UIDBare& user : {rig.bob, carol, dave}) rig.mesh->CallUser(UID(user.account_name(), user.server()));
    // Lets the mesh's queue carry out the three call requests. They have to be open before the
    // button is clicked, since cancelling withdraws requests that exist.
    rig.queue->RunFor(10);
    OnQt([] {
        RegisterDialingWindow();
        // The rows are made by hand here and not by the mesh. That is how dave can have an open
        // request and a row with a final status at the same time.
        Dial("bob", 4, "Bob", "Connecting...");
        Dial("carol", 4, "Carol", "Connecting...");
        Dial("dave", 2, "Dave", "Offline");
        GetDialingWindow()->CancelCallsButton()->click();
        // The rows stay until the core reports the ends.
        EXPECT_EQ(GetDialingWindow()->Model()->rowCount(), 3);
        GetDialingWindow()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        zumiUI::DialingCalls::Set({});
    });
    // The click only hands the work on; the end messages appear in the rig's record once its queue
    // has run.
    rig.queue->RunFor(100);
    std::vector<std::string> ends;
    for (const meshrig::Sent& sent : rig.env->sent)
        if (sent.kind == "end") ends.push_back(sent.to + " " + std::to_string(sent.value));
    // The exact list checks three things at once: bob and carol each get a single end with the
    // value 1, they come in row order, and nothing goes to dave.
    EXPECT_EQ(ends, (std::vector<std::string>{rig.bob.ToString() + " 1", carol.ToString() + " 1"}));
    if (auto meeting = ZumiService<ZumiMeeting>::Instance()) meeting->StopService();
    ZumiMeetingEnvironment::Set(nullptr);
}

// --- the call bars ------------------------------------------------------------------------------

// The bars' buttons run under watchdog sections.
using CallBarsTest = VideoWindowFixture;

// The bar has two forms, with words or with icons only, and must be able to change between them in
// both directions as the window is resized.
TEST_F(CallBarsTest, TheAcceptBarTurnsToIconsWhenItsNaturalWidthDoesNotFit) {
    OnQt([] {
        QWidget parent;
        VideoCallAcceptDeclineWidget bar(UID("bob", "example.org"), &parent);
        const int natural = bar.NaturalWidth();
        ASSERT_GT(natural, 0);
        struct Case {
            int available;
            bool full;
        };
        // The comparison is strict: at exactly the natural width the words are dropped, and one
        // pixel more brings them back. In this order the bar goes from icons to words and back to
        // icons, so a bar that could only shrink would fail.
        for (const Case c : {Case{natural, false}, Case{natural + 1, true}, Case{natural - 40, false}}) {
            bar.AdjustToWidth(c.available);
            EXPECT_EQ(bar.AcceptButton()->text().isEmpty(), !c.full) << c.available;
            EXPECT_EQ(bar.DeclineButton()->text().isEmpty(), !c.full) << c.available;
            // The words move into the tool tips when they leave the buttons, so the icons can
            // still be told apart. With the words visible the tool tips are empty, as they would
            // only repeat them.
            EXPECT_EQ(bar.AcceptButton()->toolTip(), c.full ? "" : "Accept") << c.available;
            EXPECT_EQ(bar.DeclineButton()->toolTip(), c.full ? "" : "Decline") << c.available;
            EXPECT_EQ(bar.NoTextSpacer()->isHidden(), c.full) << c.available;
        }
        // No call peer for bob: the buttons do nothing.
        bar.AcceptButton()->click();
        bar.DeclineButton()->click();
    });
}

// The bar holds two sets of the same two buttons and shows one set at a time, chosen by its width.
TEST_F(CallBarsTest, TheRedialBarShowsLabelledButtonsFrom256Pixels) {
    OnQt([] {
        QWidget parent;
        VideoCallRedialWidget bar(UID("bob", "example.org"), &parent);
        parent.show();
        // 255 and 256 lie on both sides of the limit. Each width in the list is on the other side
        // from the one before, so each step makes the bar change its set.
        for (const int width : {255, 256, 200, 400}) {
            bar.setFixedWidth(width);
            // Delivers the resize that the new width caused, as the bar picks its buttons in
            // answer to it. The parent is shown beforehand because a hidden widget's resize event
            // is held back until it is shown.
            QCoreApplication::processEvents();
            const bool large = width >= 256;
            EXPECT_EQ(bar.RedialLarge()->isHidden(), !large) << width;
            EXPECT_EQ(bar.EndCallLarge()->isHidden(), !large) << width;
            EXPECT_EQ(bar.Redial()->isHidden(), large) << width;
            EXPECT_EQ(bar.EndCall()->isHidden(), large) << width;
        }
        // The small buttons have no room for words, so their tool tips must carry them.
        EXPECT_EQ(bar.Redial()->toolTip(), "Redial");
        EXPECT_EQ(bar.EndCall()->toolTip(), "End call");
    });
}

class RemoteWindowCallControls : public VideoWindowFixture {};

TEST_F(RemoteWindowCallControls, TheAcceptBarShowsCentredTwoThirdsDownOnlyOnARemoteCamera) {
    const int remote = zumiUI::CreateVideoWindow(UID("bob", "example.org", "desk"), 0, -1, -1, 640, 360,
                                                 kFeedTypeMainCamera, false);
    // A negative id means that no window was made, and the lookup by id below would have nothing
    // to find.
    ASSERT_GE(remote, 0);
    OnQt([&] {
        CVideoFeedWindow* window = Window(remote);
        ASSERT_NE(window, nullptr);
        ASSERT_NE(window->AcceptDeclineBar(), nullptr);
        window->show();
        EXPECT_TRUE(window->AcceptDeclineBar()->isHidden()) << "hidden until a call rings";
        EXPECT_TRUE(window->RedialBar()->isHidden());
        EXPECT_NE(window->EndCallButton(), nullptr);
        window->DisplayAcceptReject(true);
        EXPECT_TRUE(window->IsAcceptRejectShown());
        VideoCallAcceptDeclineWidget* bar = window->AcceptDeclineBar();
        EXPECT_TRUE(bar->isVisible());
        const QWidget* parent = bar->parentWidget();
        // The place is relative to the bar's parent. In a parent 640 wide and 360 high, a bar 200
        // wide sits at x = (640 - 200) / 2 = 220 and y = 360 * 0.66 - 15 = 222.6, cut to 222. The
        // cast cuts and does not round, and the expectation has to do the same.
        EXPECT_EQ(bar->x(), (parent->width() - bar->width()) / 2);
        EXPECT_EQ(bar->y(), static_cast<int>(parent->height() * 0.66f - 15));
        window->DisplayAcceptReject(false);
        EXPECT_FALSE(window->IsAcceptRejectShown());
        EXPECT_TRUE(bar->isHidden());
        // Without a call peer, End call does nothing.
        window->EndCallButton()->click();
        window->CloseByOwner();
    });
}

// A window is sized before it is first shown, when its video canvas has no size of its own
// yet: once shown, the bars over the video still sit inside the canvas, whatever the size,
// with their buttons in sight (End call and the pin on the remote window; the pin, close,
// Mic and Cam on the own one).
TEST_F(RemoteWindowCallControls, TheBarsSitInsideTheVideoOnceTheWindowIsFirstShown) {
    const UID self("alice", "example.org", "desk"), peer("bob", "example.org", "desk");
    // Whether a window is the own one or a participant's depends on this identity, so it is set
    // before the windows are created. It belongs to the process and is cleared at the end of the
    // test.
    UID::SetMyself(self);
    struct Case {
        UID user;
        int width, height;
    };
    const Case cases[] = {{peer, 320, 240}, {peer, 640, 360}, {self, 320, 240}, {self, 200, 150}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.user.account_name() << " " << c.width << "x" << c.height);
        const int id = zumiUI::CreateVideoWindow(c.user, 0, -1, -1, c.width, c.height, kFeedTypeMainCamera, false);
        ASSERT_GE(id, 0);
        const bool remote = c.user == peer;
        OnQt([&] {
            CVideoFeedWindow* window = Window(id);
            ASSERT_NE(window, nullptr);
            if (remote) window->DisplayAcceptReject(true);
            window->show();
            emit window->Canvas()->OnMouseMove(nullptr);  // the bars come with the mouse
        });
        // The canvas gets its size from the window's layout once shown.
        ASSERT_TRUE(WaitOnQt([&] {
            // Runs again and again until the layout has settled. The sizes of the canvas and the
            // central widget could also agree at a moment when the window is still larger than
            // asked for; the width bound rules that out. The window is looked up anew each time
            // and may be null.
            CVideoFeedWindow* window = Window(id);
            return window && window->Canvas()->size() == window->centralWidget()->size() &&
                   window->Canvas()->width() <= c.width;
        }));
        OnQt([&] {
            CVideoFeedWindow* window = Window(id);
            QWidget* canvas = window->Canvas();
            const QRect video = canvas->rect();
            std::vector<QWidget*> buttons = {window->PinCheckBox()};
            if (remote)
                buttons.push_back(window->EndCallButton());
            else
                buttons.insert(buttons.end(), {window->CloseButton(), window->MicMuteBox(), window->CameraMuteBox()});
            for (QWidget* button : buttons) {
                ASSERT_NE(button, nullptr);
                // Brings the button into the canvas's coordinates, as it sits inside a bar and not
                // directly on the canvas. The whole rectangle must fit: a button 24 wide at x =
                // 300 reaches pixel 323 and fails on a canvas of 320, whose last pixel is 319.
                const QRect at(button->mapTo(canvas, QPoint(0, 0)), button->size());
                EXPECT_TRUE(video.contains(at)) << button->objectName().toStdString() << " at " << at.x() << ","
                                                << at.y() << " " << at.width() << "x" << at.height() << " in "
                                                << video.width() << "x" << video.height();
                EXPECT_TRUE(button->isVisible()) << button->objectName().toStdString();
            }
            auto* bottom = canvas->findChild<QWidget*>("panelBottom");
            ASSERT_NE(bottom, nullptr);
            // QRect::bottom() is the last row inside the rectangle, so it is 239 for a canvas 240
            // high. Both sides use that convention, and equal values mean that there is neither a
            // gap below the bar nor an overhang.
            EXPECT_EQ(bottom->geometry().bottom(), video.bottom()) << "the bottom bar ends at the video's foot";
            EXPECT_EQ(bottom->width(), video.width());
            window->CloseByOwner();
        });
    }
    UID::SetMyself(UID());
}

// The call window's bars as the participant sees them: away until the mouse moves over the
// video, gone when it leaves, kept while the "more" menu of the bar is open and while the
// pan-tilt-zoom pad is in use, and kept away while a merged tile holds the video.
TEST_F(RemoteWindowCallControls, TheBarsComeWithTheMouseAndStayWhileTheirMenuIsOpen) {
    const UID self("alice", "example.org", "desk"), peer("bob", "example.org", "desk");
    UID::SetMyself(self);
    const int id = zumiUI::CreateVideoWindow(peer, 0, -1, -1, 480, 300, kFeedTypeMainCamera, false);
    ASSERT_GE(id, 0);
    OnQt([&] {
        CVideoFeedWindow* window = Window(id);
        ASSERT_NE(window, nullptr);
        window->move(3000, 3000);  // the cursor is elsewhere
        window->show();
        VideoRenderWidget* canvas = window->Canvas();
        const auto bars = {window->TopBar(), window->BottomBar()};
        // Counts the visible bars, a missing one counting as not visible. The checks for 0 and 2
        // therefore also say that the two bars come and go together.
        const auto shown = [&] {
            int n = 0;
            for (VideoToolbarWidget* bar : bars) n += bar && bar->isVisible();
            return n;
        };
        // The two buttons stand for the controls a participant needs during a call. Their parents
        // are checked first, so that the bars' visibility below really decides whether these
        // buttons can be reached.
        ASSERT_EQ(window->EndCallButton()->parentWidget(), window->TopBar());
        ASSERT_EQ(window->MoreButton()->parentWidget(), window->BottomBar());
        EXPECT_EQ(shown(), 0) << "no bar before the mouse comes";
        emit canvas->OnMouseEnter();
        emit canvas->OnMouseMove(nullptr);
        EXPECT_EQ(shown(), 2);
        // Showing a bar starts its idle time. The active timer is what would hide the bars again
        // if the mouse rested on the video.
        for (VideoToolbarWidget* bar : bars) EXPECT_TRUE(bar->HideTimer().isActive());
        emit canvas->OnMouseLeave();
        EXPECT_EQ(shown(), 0) << "the mouse left the video";

        emit canvas->OnMouseMove(nullptr);
        // Returns with the menu open, without waiting for a choice, so the test can go on sending
        // mouse signals while the menu is there.
        window->p_ShowMoreMenu();
        auto* menu = window->findChild<QMenu*>();
        ASSERT_NE(menu, nullptr);
        for (VideoToolbarWidget* bar : bars) EXPECT_TRUE(bar->IsPinned());
        // Opening the menu takes the pointer off the video, which looks like any other leaving.
        // Only the pin on the bars keeps them from closing under their own menu.
        emit canvas->OnMouseLeave();  // the pointer goes onto the menu
        EXPECT_EQ(shown(), 2) << "the bars stay under their open menu";
        menu->hide();
        for (VideoToolbarWidget* bar : bars) EXPECT_FALSE(bar->IsPinned());
        // The leave signal came while the bars were pinned and did nothing then. When the pin
        // goes, the cursor's place has to be looked at again, or the bars would stay on a video
        // the mouse has already left.
        EXPECT_EQ(shown(), 0) << "closed with the cursor off the video: the bars go";

        // The pad in use keeps them; its end lets the idle time run again.
        PTZControlWidget* pad = window->PTZPanel()->Control();
        ASSERT_NE(pad, nullptr);
        emit canvas->OnMouseMove(nullptr);
        // Using the pad sends no mouse movement over the video, so the idle time would run out in
        // the middle of steering. The timer is therefore stopped, and the mouse move that follows,
        // which would otherwise start it, must leave it stopped.
        emit pad->OnPTZWidgetInUse(true);
        for (VideoToolbarWidget* bar : bars) EXPECT_FALSE(bar->HideTimer().isActive());
        emit canvas->OnMouseMove(nullptr);
        for (VideoToolbarWidget* bar : bars) EXPECT_FALSE(bar->HideTimer().isActive()) << "held by the pad";
        emit pad->OnPTZWidgetInUse(false);
        for (VideoToolbarWidget* bar : bars) EXPECT_TRUE(bar->HideTimer().isActive());

        // A merged tile holds the video: the bars stay away, also when the mouse moves.
        window->SetToolbarsHidden(true);
        EXPECT_EQ(shown(), 0);
        emit canvas->OnMouseMove(nullptr);
        EXPECT_EQ(shown(), 0);
        // Lifting the block does not itself bring the bars back. They return with the next mouse
        // move, just as in a window that has only now been shown.
        window->SetToolbarsHidden(false);
        EXPECT_EQ(shown(), 0) << "given back, they wait for the mouse";
        emit canvas->OnMouseMove(nullptr);
        EXPECT_EQ(shown(), 2);
        window->CloseByOwner();
    });
    UID::SetMyself(UID());
}

// Kept on top, a window shows the pin in the video's top corner also while its top bar is
// away: the pin's mark drawn on the picture where the box sits in the bar, following it when
// the window widens, and gone once unpinned.
TEST_F(RemoteWindowCallControls, APinnedWindowShowsThePinMarkOnThePictureWhileItsBarIsAway) {
    const UID self("alice", "example.org", "desk"), peer("bob", "example.org", "desk");
    UID::SetMyself(self);
    for (const UID& user : {peer, self}) {
        SCOPED_TRACE(user.account_name());
        const int id = zumiUI::CreateVideoWindow(user, 0, -1, -1, 480, 300, kFeedTypeMainCamera, false);
        ASSERT_GE(id, 0);
        OnQt([&] {
            Window(id)->move(3000, 3000);  // the cursor is elsewhere
            Window(id)->show();
        });
        // The mark is placed from the canvas's right edge, so the positions taken below mean
        // something only once the canvas fills the window.
        ASSERT_TRUE(WaitOnQt([&] { return Window(id)->Canvas()->size() == Window(id)->centralWidget()->size(); }));
        OnQt([&] {
            CVideoFeedWindow* window = Window(id);
            VideoRenderWidget* canvas = window->Canvas();
            QCheckBox* pin = window->PinCheckBox();
            ASSERT_TRUE(window->TopBar()->isHidden()) << "the bar is away";
            // The mark's corner: where the box's top-left corner sits in the bar.
            const auto boxCorner = [&] {
                // A hidden bar's layout may still be waiting to be computed; activating it makes
                // the box's position current before it is read. The plain mapTo after the resize
                // does without this call, so it passes only if the resize itself has laid out the
                // hidden bar.
                window->TopBar()->layout()->activate();
                return pin->mapTo(canvas, QPoint(1, 1));
            };
            // Paints the canvas with what lies on it into a picture and returns one pixel as
            // "#rrggbb". Since each call paints anew, a change of the pin shows at once, without
            // waiting for a repaint.
            const auto pixel = [&](QPoint at) { return QColor(canvas->grab().toImage().pixel(at)).name(); };
            const QPoint corner = boxCorner();
            // The distance from the right edge is what must survive the resize. On a canvas 480
            // wide with the corner at x = 440 it is 40, so at 640 the mark is expected at x = 600,
            // with y unchanged.
            const int fromRight = canvas->width() - corner.x();
            EXPECT_NE(pixel(corner), "#878787") << "control: no mark before the pin";
            pin->setChecked(true);
            EXPECT_EQ(pixel(corner), "#878787");
            // Wider, the mark keeps its distance from the right edge, where the box sits once the
            // bar shows again.
            window->resize(640, 360);
            // Delivers the layout requests that the resize has posted, since control does not go
            // back to the event loop inside this block.
            QCoreApplication::sendPostedEvents();
            // Makes sure that the window really became wider. Otherwise the expected place would
            // equal the old one and the checks on the moving mark would prove nothing.
            ASSERT_GT(canvas->width(), 480);
            const QPoint moved(canvas->width() - fromRight, corner.y());
            EXPECT_EQ(pixel(moved), "#878787") << "the mark follows the right edge";
            // The hidden bar is laid out for its new width already: its pin is where it will show.
            EXPECT_EQ(pin->mapTo(canvas, QPoint(1, 1)), moved) << "a hidden bar's controls keep their places";
            emit canvas->OnMouseMove(nullptr);
            QCoreApplication::sendPostedEvents();
            EXPECT_EQ(boxCorner(), moved) << "where the box is";
            emit canvas->OnMouseLeave();
            pin->setChecked(false);
            EXPECT_NE(pixel(moved), "#878787") << "unpinned: gone";
            window->CloseByOwner();
        });
    }
    UID::SetMyself(UID());
}

// The participant's name never runs under the top bar's buttons: beside the shown bar it takes
// the bar's free room; with the bar away, the video's width less the pin mark's room (and, in
// the own window, the close button's).
TEST_F(RemoteWindowCallControls, TheNameMakesRoomForTheTopBarsButtonsWhileTheyShow) {
    const UID self("alice", "example.org", "desk"), peer("bob", "example.org", "desk");
    UID::SetMyself(self);
    for (const UID& user : {peer, self}) {
        SCOPED_TRACE(user.account_name());
        const bool own = user == self;
        const int id = zumiUI::CreateVideoWindow(user, 0, -1, -1, 480, 300, kFeedTypeMainCamera, false);
        ASSERT_GE(id, 0);
        OnQt([&] {
            Window(id)->move(3000, 3000);  // the cursor is elsewhere
            Window(id)->show();
        });
        ASSERT_TRUE(WaitOnQt([&] { return Window(id)->Canvas()->size() == Window(id)->centralWidget()->size(); }));
        OnQt([&] {
            CVideoFeedWindow* window = Window(id);
            VideoRenderWidget* canvas = window->Canvas();
            // The room given to the name is read as the label's maximum width, which limits the
            // text whatever its length.
            const auto nameRoom = [&] { return window->Title()->NameLabel()->maximumWidth(); };
            const int video = window->centralWidget()->width();
            // The own window keeps room for its close button even with the bar away: the button's
            // width and a gap of 15. With a video of 480 and a button of 24 the name may take 480
            // - 39 = 441; a participant's window gives it the full 480.
            const int closeRoom = own ? window->CloseButton()->width() + 15 : 0;
            ASSERT_TRUE(window->TopBar()->isHidden());
            EXPECT_EQ(nameRoom(), video - closeRoom) << "the bar away";
            emit canvas->OnMouseMove(nullptr);
            QLayout* row = window->TopBar()->layout();
            // The button's x is read in the next check, so the bar's layout must be up to date.
            // The free room runs from the left margin to the first button of the row, which is the
            // pin in the own window and End call in a participant's.
            row->activate();
            QWidget* firstButton = own ? static_cast<QWidget*>(window->PinCheckBox()) : window->EndCallButton();
            EXPECT_EQ(nameRoom(), firstButton->x() - row->contentsMargins().left()) << "beside the shown bar";
            // Guards the equality above: if the bar had not been laid out across the video, both
            // sides could agree on a value that leaves the buttons no room. At least 60 pixels
            // must be gone from the full width.
            EXPECT_LT(nameRoom(), video - 60);
            emit canvas->OnMouseLeave();
            EXPECT_EQ(nameRoom(), video - closeRoom) << "the bar gone again";
            window->PinCheckBox()->setChecked(true);
            // The mark is drawn on the picture while the bar is away, so the name has to end
            // before it. The pin's width and a gap of 15 come off in addition to the close
            // button's share.
            EXPECT_EQ(nameRoom(), video - closeRoom - window->PinCheckBox()->width() - 15) << "room for the pin mark";
            window->PinCheckBox()->setChecked(false);
            window->CloseByOwner();
        });
    }
    UID::SetMyself(UID());
}

// A participant's window keeps its status strip (his microphone-off mark and the meters) off a
// low picture while the top bar shows, so that the bars leave room for the video; the strip is
// back once the bar is away. The own window keeps its strip.
TEST_F(RemoteWindowCallControls, TheStatusStripGivesWayToTheTopBarOnALowPicture) {
    const UID self("alice", "example.org", "desk"), peer("bob", "example.org", "desk");
    UID::SetMyself(self);
    struct Case {
        bool own;
        int height;
        bool stripBesideTheBar;
    };
    // The limit for a participant's picture lies between 284 and 285 pixels: at 285 the strip
    // stays beside the bar, at 284 it goes. The own window at 240 keeps the strip, which shows
    // that the height alone does not decide.
    const Case cases[] = {{false, 285, true}, {false, 284, false}, {false, 240, false}, {true, 240, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE((c.own ? "own " : "participant ") + std::to_string(c.height));
        const int id = zumiUI::CreateVideoWindow(c.own ? self : peer, 0, -1, -1, 480, 300, kFeedTypeMainCamera, false);
        ASSERT_GE(id, 0);
        OnQt([&] {
            Window(id)->move(3000, 3000);  // the cursor is elsewhere
            Window(id)->show();
        });
        ASSERT_TRUE(WaitOnQt([&] { return Window(id)->Canvas()->size() == Window(id)->centralWidget()->size(); }));
        OnQt([&] {
            CVideoFeedWindow* window = Window(id);
            // The case gives the height of the picture, while resize() takes that of the window.
            // The difference between the window and its central widget is kept: a window of 330
            // around a picture of 300 has to become 314 for a picture of 284. The wait before this
            // block makes those two heights reliable.
            window->resize(480, window->height() - window->centralWidget()->height() + c.height);
        });
        ASSERT_TRUE(WaitOnQt([&] {
            return Window(id)->centralWidget()->height() == c.height && Window(id)->Canvas()->height() == c.height;
        }));
        OnQt([&] {
            CVideoFeedWindow* window = Window(id);
            VideoRenderWidget* canvas = window->Canvas();
            QWidget* strip = window->StatusStrip();
            ASSERT_NE(strip, nullptr);
            QLabel* mark = window->MicMutedMark();
            // The mark is hidden while the microphone is on, so it is switched off here to make
            // the mark's visibility tell something about the strip. The own window is muted
            // through its box, a participant's through the state the core reports.
            if (c.own) {
                window->MicMuteBox()->setChecked(true);
            } else {
                window->SetAudioMuted(true);
            }
            ASSERT_TRUE(window->TopBar()->isHidden());
            EXPECT_TRUE(mark->isVisible()) << "the bar away, the strip shows";
            EXPECT_TRUE(window->VolumeIndicator()->isVisible());
            // The strip holds its controls where they stood on the picture: the mark at the left
            // edge of the row, the meter right of it.
            EXPECT_EQ(mark->mapTo(canvas, QPoint(0, 0)).x(), 6);
            // The meter starts right after the mark: the row's inset of 6, the mark's width of 24
            // and a gap of 2 make 32. The next check puts it 3 pixels lower than the mark.
            EXPECT_EQ(window->VolumeIndicator()->mapTo(canvas, QPoint(0, 0)).x(), 6 + 24 + 2);
            EXPECT_EQ(mark->mapTo(canvas, QPoint(0, 0)).y() + 3, window->VolumeIndicator()->mapTo(canvas, QPoint(0, 0)).y());
            // The pointer over the strip's free part reaches the picture.
            const QPoint free(canvas->width() / 2, window->VolumeIndicator()->mapTo(canvas, QPoint(0, 9)).y());
            // A null answer means that no child of the canvas would take the mouse at this point.
            // The strip spans the picture, and if it caught the pointer the canvas would miss the
            // movements that bring the bars.
            EXPECT_EQ(canvas->childAt(free), nullptr);
            emit canvas->OnMouseEnter();
            emit canvas->OnMouseMove(nullptr);
            ASSERT_TRUE(window->TopBar()->isVisible());
            EXPECT_EQ(strip->isVisible(), c.stripBesideTheBar);
            EXPECT_EQ(mark->isVisible(), c.stripBesideTheBar);
            EXPECT_EQ(window->VolumeIndicator()->isVisible(), c.stripBesideTheBar);
            // Unlike the other parts of the strip, this indicator may be missing, so it is checked
            // only where the window has one.
            if (window->TrafficIndicator()) EXPECT_EQ(window->TrafficIndicator()->isVisible(), c.stripBesideTheBar);
            emit canvas->OnMouseLeave();
            ASSERT_TRUE(window->TopBar()->isHidden());
            EXPECT_TRUE(mark->isVisible()) << "the bar gone, the strip is back";
            EXPECT_TRUE(window->VolumeIndicator()->isVisible());
            window->CloseByOwner();
        });
    }
    UID::SetMyself(UID());
}

// A screen reader names each control of the own camera window's bars.
TEST_F(RemoteWindowCallControls, TheOwnWindowsBarControlsAreNamedForScreenReaders) {
    const UID self("alice", "example.org", "desk");
    UID::SetMyself(self);
    const int id = zumiUI::CreateVideoWindow(self, 0, -1, -1, 480, 300, kFeedTypeMainCamera, false);
    ASSERT_GE(id, 0);
    OnQt([&] {
        CVideoFeedWindow* window = Window(id);
        ASSERT_NE(window, nullptr);
        const std::pair<QWidget*, const char*> names[] = {
            {window->CloseButton(), "Close My Video Window"},
            {window->SettingsButton(), "Video and Camera Settings Menu "},
            {window->MicMuteBox(), "Mute my microphone"},
            {window->CameraMuteBox(), "Mute my camera"},
            {window->PinCheckBox(), "Set video window always in front"},
            {window->TileButton(), "Video window arrangement menu"},
        };
        // The names are compared character by character, so the space at the end of the settings
        // button's name counts. Each control is tested for null first, because the name is read
        // through the pointer.
        for (const auto& [control, name] : names) {
            ASSERT_NE(control, nullptr) << name;
            EXPECT_EQ(control->accessibleName().toStdString(), name);
        }
        window->CloseByOwner();
    });
    UID::SetMyself(UID());
}

TEST_F(RemoteWindowCallControls, TheOwnCameraWindowsMuteBoxesGoToTheMediaAndFollowTheCore) {
    // The hooks write into this list by reference, so they must be taken out before the list goes
    // out of scope; the last line of the test does that.
    std::vector<std::string> calls;
    LocalMediaMuteHooks hooks;
    // The window reads this once it is built, so the hooks are installed before it is created. The
    // fixed answer true explains why the box starts checked and why the first click switches the
    // microphone on.
    hooks.isLocalMicMuted = [] { return true; };
    hooks.setLocalMicMute = [&calls](bool mute) { calls.push_back(std::string("mic ") + (mute ? "1" : "0")); };
    hooks.setLocalVideoMute = [&calls](bool mute) { calls.push_back(std::string("cam ") + (mute ? "1" : "0")); };
    LocalMediaMuteHooks::Set(hooks);
    UID::SetMyself(UID("me", "example.com", "desk"));
    const int local =
        zumiUI::CreateVideoWindow(UID("me", "example.com", "desk"), 0, -1, -1, 640, 360, kFeedTypeMainCamera, false);
    ASSERT_GE(local, 0);
    OnQt([&] {
        CVideoFeedWindow* window = Window(local);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(window->IsLocal());
        EXPECT_EQ(window->AcceptDeclineBar(), nullptr) << "no accept bar on the own camera";
        // The own window has no accept bar, so the request has to be ignored without touching the
        // missing widget.
        window->DisplayAcceptReject(true);
        EXPECT_FALSE(window->IsAcceptRejectShown());
        ASSERT_NE(window->MicMuteBox(), nullptr);
        EXPECT_TRUE(window->MicMuteBox()->isChecked()) << "the box starts from the audio service's state";
        EXPECT_TRUE(calls.empty()) << "reading the state asks for no change";
        ASSERT_NE(window->MicMutedMark(), nullptr);
        EXPECT_FALSE(window->MicMutedMark()->isHidden()) << "the own mark follows the box";
        // The box starts checked, so this click clears it: the hook records "mic 0" and the mark
        // disappears. The camera box starts clear, so its click records "cam 1" and puts the
        // placeholder over the picture.
        window->MicMuteBox()->click();
        EXPECT_TRUE(window->MicMutedMark()->isHidden());
        window->CameraMuteBox()->click();
        EXPECT_TRUE(window->Canvas()->IsPlaceholderShown());
        // The core's own change moves the box without a second request.
        window->SetVideoMuted(false);
        EXPECT_FALSE(window->CameraMuteBox()->isChecked());
        EXPECT_FALSE(window->Canvas()->IsPlaceholderShown());
        window->CloseByOwner();
    });
    // The whole list is compared, so it also shows what did not happen. Clearing the camera's mute
    // from the core moved the box but added no "cam 0"; a box that answered each change with a
    // request would send the core's own change back to it.
    EXPECT_EQ(calls, (std::vector<std::string>{"mic 0", "cam 1"}));
    UID::SetMyself(UID());
    LocalMediaMuteHooks::Set({});
}

// The snapshot button of both main camera windows shows only while the picture is live video
// and the server allows snapshots.
TEST_F(RemoteWindowCallControls, TheSnapshotButtonShowsOnlyOverLiveVideoWhenSnapshotsAreAllowed) {
    const UID self("alice", "example.org", "desk"), peer("bob", "example.org", "desk");
    UID::SetMyself(self);
    struct Case {
        bool local, allowed, muted, shown;
    };
    // The button shows only in the rows where snapshots are allowed and the video is not muted.
    // The same three combinations run for the own and for a participant's window.
    const Case cases[] = {{true, true, false, true},   {true, true, true, false},   {true, false, false, false},
                          {false, true, false, true},  {false, true, true, false},  {false, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.local ? "own" : "remote") << " allowed " << c.allowed << " muted " << c.muted);
        // The setting is worded the other way round from the case, hence the negation. It is set
        // before the window is created, and the start values are restored after the loop because
        // the settings are shared by the whole process.
        ZumiRuntimeSettings::Instance().SetDisableSnapshot(!c.allowed, ZumiRuntimeSettings::kLevelPostLogin);
        const int id = zumiUI::CreateVideoWindow(c.local ? self : peer, 0, -1, -1, 640, 360, kFeedTypeMainCamera, false);
        ASSERT_GE(id, 0);
        OnQt([&] {
            CVideoFeedWindow* window = Window(id);
            ASSERT_NE(window, nullptr);
            window->show();
            emit window->Canvas()->OnMouseMove(nullptr);  // its bar comes with the mouse
            ASSERT_NE(window->SnapshotButton(), nullptr);
            EXPECT_EQ(window->SnapshotButton()->toolTip(), "Take Snapshot");
            // The mute comes the way it does in use: in the own window the user clicks the box,
            // while for a participant the core reports the state. Both must hide the button.
            if (c.local && c.muted)
                window->CameraMuteBox()->click();
            else if (c.muted)
                window->SetVideoMuted(true);
            EXPECT_EQ(window->SnapshotButton()->isVisible(), c.shown);
            // Live again: the button comes back where snapshots are allowed.
            window->SetVideoMuted(false);
            EXPECT_EQ(window->SnapshotButton()->isVisible(), c.allowed);
            window->CloseByOwner();
        });
    }
    ZumiRuntimeSettings::Instance().ResetToStartValues();
    UID::SetMyself(UID());
}

// The own window's camera status: shown only with a text, its "Restart camera" link only when
// asked for; the link hides the status and asks for the restart.
TEST_F(RemoteWindowCallControls, TheCameraStatusShowsItsRestartLinkWhenAskedAndTheLinkHidesIt) {
    const UID self("alice", "example.org", "desk");
    UID::SetMyself(self);
    const int id = zumiUI::CreateVideoWindow(self, 0, -1, -1, 640, 360, kFeedTypeMainCamera, false);
    ASSERT_GE(id, 0);
    // Starts capturing before the click. The log line checked at the end is this test's evidence
    // that the restart was asked for, beyond the panel being hidden.
    zumi_test::LogCapture log;
    OnQt([&] {
        CVideoFeedWindow* window = Window(id);
        ASSERT_NE(window, nullptr);
        window->show();
        ASSERT_NE(window->CameraStatusPanel(), nullptr);
        EXPECT_TRUE(window->CameraStatusPanel()->isHidden());
        window->ShowCameraStatus("Camera is in use by another application", true);
        EXPECT_TRUE(window->CameraStatusPanel()->isVisible());
        EXPECT_EQ(window->CameraStatusLabel()->text(), "Camera is in use by another application");
        EXPECT_TRUE(window->RestartCameraButton()->isVisible());
        EXPECT_EQ(window->RestartCameraButton()->text(), "Restart camera");
        const QRect inside(window->CameraStatusPanel()->mapTo(window->Canvas(), QPoint(0, 0)),
                           window->CameraStatusPanel()->size());
        EXPECT_TRUE(window->Canvas()->rect().contains(inside));
        // A new status replaces the earlier one together with its link: the link shown by the
        // previous call must not stay beside a text that does not ask for it.
        window->ShowCameraStatus("Starting camera", false);
        EXPECT_TRUE(window->CameraStatusPanel()->isVisible());
        EXPECT_FALSE(window->RestartCameraButton()->isVisible());
        window->ShowCameraStatus("", true);
        EXPECT_TRUE(window->CameraStatusPanel()->isHidden()) << "no text, no panel, whatever the link";
        window->ShowCameraStatus("Camera stopped", true);
        window->RestartCameraButton()->click();
        EXPECT_TRUE(window->CameraStatusPanel()->isHidden());
        window->CloseByOwner();
    });
    EXPECT_TRUE(log.Has("Local video window: restart camera of feed 0")) << log.Text();
    UID::SetMyself(UID());
}

// The remote window's call controls on a running mesh: each acts on the call peer of the
// window's user.
TEST_F(RemoteWindowCallControls, AcceptDeclineAndEndCallActOnTheUsersCallPeer) {
    using CT = ZumiMeshCallTypes;
    struct Case {
        const char* button;
        CT::CallState_t state;
        CT::CallEndCause_t cause;
        bool accepted;
    };
    // Accepting leaves the call ringing and only marks it as accepted. Decline and End call both
    // end it, and the recorded cause is what tells them apart: rejected for the one, hung up for
    // the other.
    const Case cases[] = {{"btnAccept", CT::CALL_STATE_RINGING, CT::END_CAUSE_NONE, true},
                          {"btnDecline", CT::CALL_STATE_ENDED, CT::END_CAUSE_LOCAL_REJECTED, false},
                          {"btnEndCall", CT::CALL_STATE_ENDED, CT::END_CAUSE_LOCAL_HANGUP, false}};
    for (const Case& c : cases) {
        // Each case gets a rig of its own, because two of the three end the call and the next
        // button needs one that still rings.
        meshrig::MeshRig rig;
        auto peer = rig.mesh->CreateUser(rig.bobDesk);
        ZumiMeshUserTestAccess::Incoming(*peer, CT::CALL_STATE_RINGING);
        // The incoming call has to be settled on the mesh before the window acts on it, so the
        // queue runs once here and once more after the click, which only queues its work.
        rig.queue->RunFor(10);
        const int id = zumiUI::CreateVideoWindow(rig.bobDesk, 0, -1, -1, 640, 360, kFeedTypeMainCamera, false);
        ASSERT_GE(id, 0);
        OnQt([&] {
            CVideoFeedWindow* window = Window(id);
            ASSERT_NE(window, nullptr);
            window->show();
            window->DisplayAcceptReject(true);
            // Looks the button up by its object name among all descendants, so one loop serves the
            // two buttons of the accept bar and the End call button of the top bar alike.
            auto* button = window->findChild<QPushButton*>(c.button);
            ASSERT_NE(button, nullptr) << c.button;
            button->click();
        });
        rig.queue->RunFor(10);
        EXPECT_EQ(peer->GetCallState(), c.state) << c.button;
        EXPECT_EQ(peer->GetEndCause(), c.cause) << c.button;
        EXPECT_EQ(peer->IsCallAccepted(), c.accepted) << c.button;
        OnQt([&] {
            // The window is looked up again, as an ended call may already have closed it.
            if (CVideoFeedWindow* window = Window(id)) window->CloseByOwner();
        });
    }
}

TEST_F(RemoteWindowCallControls, TheChatButtonOpensThePrivateChatWithTheParticipant) {
    const int id = zumiUI::CreateVideoWindow(UID("bob", "example.org", "desk"), 0, -1, -1, 640, 360,
                                             kFeedTypeMainCamera, false);
    ASSERT_GE(id, 0);
    // The press is reported to the service's click statistics with the participant's address.
    std::vector<std::string> clicks;
    // The hook keeps a reference to the local list and is reset after the click, before that list
    // is destroyed.
    ZumiUiSupport().sendAsyncAnalytics = [&clicks](const std::string& event, const std::string& json) {
        clicks.push_back(event + " " + json);
    };
    std::vector<std::string> started;
    OnQt([&] {
        QObject pane;
        ChatsHub& hub = ChatsHub::Instance();
        hub.AttachPane(&pane);
        // The pane is the context of this connection, so the connection ends with it and the hub,
        // which outlives the test, keeps no call into the local list. The pane is also detached
        // from the hub before it goes out of scope.
        QObject::connect(&hub, &ChatsHub::chatStart, &pane, [&started](UIDBare user, bool active) {
            started.push_back(user.account_name() + "@" + user.server() + (active ? " active" : ""));
        });
        Window(id)->ChatButton()->click();
        hub.DetachPane(&pane);
        Window(id)->CloseByOwner();
    });
    ZumiUiSupport().sendAsyncAnalytics = nullptr;
    // The chat is opened with the person, so the device part "desk" is dropped from the address.
    // The click report below keeps the full address with "/desk".
    EXPECT_EQ(started, (std::vector<std::string>{"bob@example.org active"}));
    EXPECT_EQ(clicks, (std::vector<std::string>{
                          R"(client_ui_click {"button":"button_chat_from_video_window","extra":"bob@example.org/desk"})"}));
}

// Writes a menu as a list that can be compared in one step: separators are skipped, " *" marks a
// checked entry and " >" one with a submenu. An entry that is not a separator but has no text
// still gives an empty string, which explains the empty strings in the expected lists.
std::vector<std::string> MenuTexts(QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        std::string text = a->text().toStdString();
        if (a->isCheckable() && a->isChecked()) text += " *";
        if (a->menu()) text += " >";
        out.push_back(text);
    }
    return out;
}

TEST_F(RemoteWindowCallControls, TheOwnCamerasSettingsMenuHasNoDriverPageAndShowsFeedZerosDefaults) {
    // Settings of its own: none stored for feed zero, whatever an earlier case of the process
    // chose for it.
    zumi_test::PrivateDeviceSettings devices;
    ASSERT_TRUE(devices.Ok());
    OnQt([] {
        // "Select Background" unless the account disables virtual backgrounds.
        ZumiRuntimeSettings::Instance().disableVirtualBackground = true;
        QMenu plain;
        PopulateLocalVideoSettingsMenu(&plain);
        EXPECT_EQ(MenuTexts(&plain),
                  (std::vector<std::string>{"Video Setup...", "Video Settings >", "Add Another Camera >"}));
        ZumiRuntimeSettings::Instance().disableVirtualBackground = false;
        QMenu menu;
        PopulateLocalVideoSettingsMenu(&menu);
        EXPECT_EQ(MenuTexts(&menu), (std::vector<std::string>{"Video Setup...", "Select Background", "Video Settings >",
                                                              "Add Another Camera >"}));
        // The submenu is third in this list because "Select Background" stands before it; in the
        // menu built without backgrounds it would be second.
        QMenu* settings = menu.actions()[2]->menu();
        ASSERT_NE(settings, nullptr);
        // A feed without a stored record: standard resolution, 15 fps, mirrored.
        EXPECT_EQ(MenuTexts(settings),
                  (std::vector<std::string>{"", "HD (720p)", "Standard (480p) *", "Medium (240p)", "Low (120p)", "",
                                            "30 fps", "15 fps *", "1 fps Low bandwidth", "", "Mirror local video *",
                                            "Do not mirror local video"}));
        // Without a feed service the choices do nothing.
        for (QAction* a : settings->actions())
            if (a->isCheckable()) a->trigger();
    });
}

// What a menu item shows of its text: a lone ampersand marks the next letter as its shortcut
// and is not drawn, a doubled one is drawn once.
std::string ShownInMenu(const QString& text) {
    // Traced through: "&File" gives "File", "Tom && Jerry" gives "Tom & Jerry", and a lone
    // ampersand at the very end is kept, as no letter follows it. After a skip the next character
    // is copied without a test, which is how the second of two ampersands survives.
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        shown += text[i];
    }
    return shown.toStdString();
}

// The cameras offered to add are named as their devices name themselves: an ampersand in a
// device's name is drawn and marks no shortcut letter of the menu.
TEST_F(RemoteWindowCallControls, TheCamerasToAddAreNamedAsTheirDevicesSpellTheirNames) {
    zumi_test::PrivateDeviceSettings devices;
    ASSERT_TRUE(devices.Ok());
    // Each name tests one risk: an ampersand between spaces, one right before a letter, which
    // would make that letter a shortcut, two in a row, which would shrink to one, and markup that
    // must stay as typed.
    const std::vector<std::string> names = {"Plain Camera", "Tom & Jerry Cam", "Tom &Jerry", "a&&b", "<b>x</b>"};
    // The services may already run in this process. Only those started here are stopped at the
    // end, the feeds before the devices they were started after.
    const bool ownDevices = !ZumiVideoDeviceService::Instance();
    if (ownDevices) ZumiVideoDeviceService::StartService();
    const bool ownFeeds = !ZumiVideoFeedService::Instance();
    if (ownFeeds) ZumiVideoFeedService::StartService();
    auto service = ZumiVideoDeviceService::Instance();
    ASSERT_TRUE(service);
    // Replaces the real cameras: opening one yields nothing, and the list is made up from the
    // names above. The menu's contents thus do not depend on the machine the test runs on.
    service->SetBackend([](const std::string&) -> std::shared_ptr<ZumiCameraInput> { return nullptr; },
                        [names] {
                            std::map<std::string, CameraInfo_t> out;
                            for (size_t i = 0; i < names.size(); ++i) {
                                // The ids run from video40 to video48 in steps of two. They all
                                // have two digits, so the map's order by text is also the order of
                                // the names, and the menu can be compared with the list as it
                                // stands.
                                const std::string id = "v4l2:/dev/video" + std::to_string(40 + 2 * i);
                                out[id] = {names[i], id};
                            }
                            return out;
                        });
    OnQt([&] {
        QMenu menu;
        PopulateLocalVideoSettingsMenu(&menu);
        QMenu* cameras = nullptr;
        for (QAction* a : menu.actions())
            if (a->menu() && a->text() == "Add Another Camera") cameras = a->menu();
        ASSERT_NE(cameras, nullptr);
        std::vector<std::string> shown;
        for (QAction* a : cameras->actions()) {
            shown.push_back(ShownInMenu(a->text()));
            // Complements the comparison before it. A device's "Tom &Jerry" must stand in the menu
            // as "Tom &&Jerry": this draws the right text and leaves no shortcut, while the
            // unescaped name would fail both checks.
            EXPECT_TRUE(QKeySequence::mnemonic(a->text()).isEmpty()) << a->text().toStdString();
        }
        EXPECT_EQ(shown, names);
    });
    if (auto feeds = ZumiVideoFeedService::Instance(); feeds && ownFeeds) feeds->StopService();
    if (auto started = ZumiVideoDeviceService::Instance(); started && ownDevices) started->StopService();
}

// A camera that can be steered gets the "PTZ" submenu, whose one choice keeps the meeting's
// other participants from steering it; a camera that cannot gets none.
TEST_F(RemoteWindowCallControls, ThePtzMenuSwitchesTheOthersRemoteControlOfTheCamera) {
    ZumiConfig& config = ZumiConfig::Instance();
    // Takes the configuration's lock for each read, as the switch changes the value under test
    // while the menu is in use.
    const auto disabled = [&config] {
        std::lock_guard g(config.lock);
        return config.PTZDisableRemoteControl;
    };
    {
        std::lock_guard g(config.lock);
        config.PTZDisableRemoteControl = false;
    }
    OnQt([&] {
        QMenu plain;
        AddPTZMenu(&plain, false);
        EXPECT_TRUE(plain.actions().isEmpty());
        // The second round starts from what the first one left. The value goes from false to true
        // and back to false, so both directions are covered, and the last check of the test finds
        // the setting as it was at the start.
        for (const bool before : {false, true}) {
            SCOPED_TRACE(before ? "disabled before" : "allowed before");
            QMenu menu;
            AddPTZMenu(&menu, true);
            ASSERT_EQ(MenuTexts(&menu), std::vector<std::string>{"PTZ >"});
            QMenu* ptz = menu.actions().back()->menu();
            ASSERT_NE(ptz, nullptr);
            EXPECT_EQ(MenuTexts(ptz),
                      std::vector<std::string>{before ? "Disable remote control *" : "Disable remote control"});
            ptz->actions().front()->trigger();
            EXPECT_EQ(disabled(), !before);
        }
    });
    EXPECT_FALSE(disabled());
}

// Full HD is offered when the client was started for it ("-res fullhd") or the feed is already
// set to it; otherwise the list starts at HD.
TEST_F(RemoteWindowCallControls, TheResolutionListOffersFullHdToAFullHdStartOrAFullHdFeed) {
    zumi_test::PrivateDeviceSettings devices;
    ASSERT_TRUE(devices.Ok());
    struct Case {
        const char* what;
        bool fullHdStart;
        int stored;  // -1: no record
        std::vector<std::string> items;
    };
    // The order matters. The records stay in the private settings from one case to the next, so
    // the case with nothing stored has to be the first. The lists show that 3 is the stored value
    // for HD and 4 the one for full HD.
    const Case cases[] = {
        {"an ordinary start, nothing stored", false, -1,
         {"HD (720p)", "Standard (480p) *", "Medium (240p)", "Low (120p)"}},
        {"an ordinary start, HD stored", false, 3,
         {"HD (720p) *", "Standard (480p)", "Medium (240p)", "Low (120p)"}},
        {"a full HD start, HD stored", true, 3,
         {"Full HD (1080p)", "HD (720p) *", "Standard (480p)", "Medium (240p)", "Low (120p)"}},
        {"an ordinary start, full HD stored", false, 4,
         {"Full HD (1080p) *", "HD (720p)", "Standard (480p)", "Medium (240p)", "Low (120p)"}},
    };
    // The start option belongs to the process, so its value is kept here and put back after the
    // loop.
    const bool before = ZumiCommandLine().fullHd;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZumiCommandLine().fullHd = c.fullHdStart;
        // A negative value stands for no record, so nothing is written and the list falls back to
        // the standard resolution. Otherwise the record is stored before the menu is built,
        // because the menu takes its check mark from it.
        if (c.stored >= 0) SetVideoDeviceResolutionQuality(0, c.stored);
        OnQt([&] {
            QMenu menu;
            AddResolutionMenuItems(0, &menu, true);
            EXPECT_EQ(MenuTexts(&menu), c.items);
        });
    }
    ZumiCommandLine().fullHd = before;
}

}  // namespace
