// The shared-content browser on screen (offscreen): item widgets, paging, link titles from
// the HTTPS test server, and opening a shared file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "ApplicationLayer/Login/LoginCollaborators.h"
#include "Platform/Folders.h"
#include "Platform/OpenLocalFile.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Localization/LanguageResources.h"
#include "Tools/Windows/ZumiOpenLink.h"
#include "Windows/Chat/ChatsRegistration.h"
#include "Windows/Chat/ChatContentPaths.h"
#include "Windows/Chat/ChatContentText.h"
#include "Windows/Chat/Transfer/ChatTransferTestSupport.h"
#include "Windows/Chat/chat_display/chat_display_items/ChatCards.h"
#include "Windows/Chat/chat_display/message_component_impl/MessageParts.h"
#include "Windows/Chat/shared_content/ChatSharedContentFileItemWidget.h"
#include "Windows/Chat/shared_content/ChatSharedContentImageItemWidget.h"
#include "Windows/Chat/shared_content/ChatSharedContentLinkItemWidget.h"
#include "Windows/Chat/shared_content/ChatSharedContentView.h"
#include "Windows/QtGUI/QtTestApplication.h"
#include "Windows/main/ImageViewer.h"
#include "support/QtWaitUntil.h"
#include "support/LanguageTablesInUse.h"

namespace {

// Counts days from 1 January 2026, 10:00 UTC, so Day(31) is 1 February and Day(40) is 10 February.
// The fixed UTC zone keeps the milliseconds the paging test compares independent of the machine's
// zone.
QDateTime Day(int n) { return QDateTime(QDate(2026, 1, 1).addDays(n), QTime(10, 0), Qt::UTC); }

// Processes events until done holds; false after a minute.
bool Until(const std::function<bool()>& done) { return zumi_test::PumpUntil(done, std::chrono::seconds(60)); }

// Five rounds, because handling one event can post others. It does not wait for worker threads or
// the server; use Until() for what they bring.
void Settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        // Closed item widgets go with deferred deletes, which a bare processEvents leaves.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A fetch that blocks until the test lets its address through, counting how many run at once.
class TitleGate {
public:
    // Called on the title queue's own threads. The wait lets go of lock_ while it blocks, so
    // several fetches can be inside together, which is what maxInside_ measures.
    std::string Fetch(const std::string& url) {
        std::unique_lock<std::mutex> l(lock_);
        ++inside_;
        entered_.push_back(url);
        maxInside_ = std::max(maxInside_, inside_);
        // The condition is tested before sleeping, so an address released early passes straight
        // through. After 60 seconds the fetch goes on unreleased, so a failed test ends late
        // rather than hanging.
        changed_.wait_for(l, std::chrono::seconds(60), [&] { return all_ || released_.count(url); });
        --inside_;
        return "Title of " + url;
    }
    // The address stays in the set, so a release may come before the fetch it is meant for and
    // also lets later fetches of the same address through.
    void Release(const std::string& url) {
        std::lock_guard<std::mutex> g(lock_);
        released_.insert(url);
        changed_.notify_all();
    }
    // There is no way back from this: all_ stays true, and later fetches of any address return
    // without blocking.
    void ReleaseAll() {
        std::lock_guard<std::mutex> g(lock_);
        all_ = true;
        changed_.notify_all();
    }
    // Counts fetches that have started, finished or not, so the number never falls and a test can
    // wait for an exact value.
    size_t Entered() {
        std::lock_guard<std::mutex> g(lock_);
        return entered_.size();
    }
    // The highest overlap seen since the start, not the present one. A brief overlap between two
    // polls of the test is therefore still caught.
    int MaxInside() {
        std::lock_guard<std::mutex> g(lock_);
        return maxInside_;
    }

private:
    // Guards every field below; the fetching threads write them while the test's thread reads
    // them.
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> entered_;
    std::set<std::string> released_;
    bool all_ = false;
    int inside_ = 0;
    int maxInside_ = 0;
};

class SharedContentViewTest : public chat_test::TransferFixture {
protected:
    // Runs before the first fixture object is built; Qt needs its application object before any
    // widget is made.
    static void SetUpTestSuite() { TestApp(); }

    void SetUp() override {
        // The base goes first, since env, root and server are used further down; TearDown()
        // mirrors this and calls the base last.
        chat_test::TransferFixture::SetUp();
        // Month headings are compared as English text such as "February 2026", so the machine's
        // own locale must not decide them.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        env.Set("XDG_RUNTIME_DIR", root.path() + "/run");
        std::filesystem::create_directories(root.path() + "/run");
        // With replace the mode becomes exactly 0700, whatever the umask left. A runtime directory
        // is expected to be open to its owner alone.
        std::filesystem::permissions(root.path() + "/run", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        // Nothing is ever really opened, and no file manager is asked.
        env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zumi-test-bus");
        // Records the command line instead of running it, under the lock that Launches() takes.
        // Returning true reports the launch as a success to the caller.
        zplat::SetDesktopLauncherForTesting([this](const std::vector<std::string>& argv) {
            std::lock_guard<std::mutex> g(launchLock);
            launches.push_back(argv);
            return true;
        });
        // File rows download through this fixture's fetcher, not one of their own.
        ChatSharedContentFileItemWidget::setFetcherForTesting(fetcher);
        zmt::PageTitleOptions options;
        options.policy = zmt::PeerAddressPolicy::AllowLoopback;
        options.caFile = server.CaFile();
        SharedLinkTitleQueue::Instance().setFetchOptions(options);
        SharedLinkTitleQueue::Instance().setFetcherForTesting(nullptr);
    }
    void TearDown() override {
        // Comes first: a thread still blocked in the gate would hold running() above 0 for up to a
        // minute, and it uses the titles member of this object.
        titles.ReleaseAll();
        // Closing the rows drops the titles still waiting, so the queue drains instead of starting
        // new fetches while the next step waits for it.
        viewer.reset();
        // Late answers of the queue's threads land before the next test.
        Until([] { return SharedLinkTitleQueue::Instance().running() == 0; });
        SharedLinkTitleQueue::Instance().setFetcherForTesting(nullptr);
        SharedLinkTitleQueue::Instance().setFetchOptions({});
        ChatSharedContentFileItemWidget::setFetcherForTesting(nullptr);
        zplat::SetDesktopLauncherForTesting(nullptr);
        chat_test::TransferFixture::TearDown();
    }

    // Sets the models and the mode before showing, so the first layout already has its rows. No
    // fetch function is given, so tests about paging build their viewer by hand. A second call
    // replaces the earlier viewer.
    void MakeViewer(ChatSharedContentFilterModel::FilterMode mode, QSize size = {320, 420}) {
        viewer = std::make_unique<ChatSharedContentViewer>();
        viewer->setModels(&media, &files, &links);
        viewer->setFilterMode(mode);
        viewer->resize(size);
        viewer->show();
        Settle();
    }

    // The open item widgets lie in visible rows only; file and link rows have one, in column 0.
    void ExpectEditorsOnlyInVisibleRows() {
        ChatSharedContentView* view = viewer->contentView();
        // rowAt() takes viewport coordinates, so 0 is the topmost visible line whatever the scroll
        // position.
        const int first = view->rowAt(0);
        int last = view->rowAt(view->viewport()->height() - 1);
        // When the table ends above the bottom edge there is no row there and rowAt() gives -1;
        // the last row of the proxy is then the last visible one.
        if (last < 0) last = view->proxy()->rowCount() - 1;
        // An empty table ends the helper here. The assertion returns from this function alone, and
        // the calling test goes on.
        ASSERT_GE(first, 0);
        // The proxy's editable flag marks the cells that should have a widget: each such cell adds
        // 1, while headings and fillers add 0.
        int expected = 0;
        for (int r = first; r <= last; ++r)
            for (int c = 0; c < view->proxy()->columnCount(); ++c)
                expected += bool(view->proxy()->index(r, c).flags() & Qt::ItemIsEditable);
        EXPECT_EQ(view->openEditorCount(), expected);
        for (const QPersistentModelIndex& open : view->openEditors()) {
            EXPECT_GE(open.row(), first);
            EXPECT_LE(open.row(), last);
            EXPECT_NE(view->indexWidget(open), nullptr);
        }
        // Counted again from the real child widgets, which catches one left behind after the view
        // forgot it. A closed widget awaiting its deferred delete would count too, so run Settle()
        // before this helper.
        int widgets = 0;
        for (QWidget* w : view->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            widgets += qobject_cast<ChatSharedContentFileItemWidget*>(w) || qobject_cast<ChatSharedContentLinkItemWidget*>(w) ||
                       qobject_cast<ChatSharedContentImageItemWidget*>(w);
        EXPECT_EQ(widgets, expected);
    }

    // Samples every second pixel both ways and wants more than 8 colours, so an empty panel does
    // not pass as a picture. The check does not stop the function, so a blank picture is still
    // saved for a look.
    void SavePng(const QImage& image, const QString& name) {
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 8u) << "the picture is blank";
        // An unset and an empty variable are treated alike: the picture then goes to the current
        // directory.
        const char* artefacts = std::getenv("TEST_ARTEFACT_DIR");
        const QString dir = artefacts && *artefacts ? QString::fromLocal8Bit(artefacts) : QDir::currentPath();
        EXPECT_TRUE(image.save(QDir(dir).filePath(name), "PNG"));
    }

    // Hands out a copy taken under the lock, so a caller can index it while further launches
    // arrive. Each call shows the state at that moment.
    std::vector<std::vector<std::string>> Launches() {
        std::lock_guard<std::mutex> g(launchLock);
        return launches;
    }

    // Declared before the testers and the viewer that refer to them; members are destroyed in
    // reverse order, so the models go last.
    ChatSharedContentModel media, files, links;
    // Fatal mode aborts the program at the first inconsistent signal or index, so a model error
    // shows where it happens and not as a later odd row.
    QAbstractItemModelTester mediaTester{&media, QAbstractItemModelTester::FailureReportingMode::Fatal};
    QAbstractItemModelTester filesTester{&files, QAbstractItemModelTester::FailureReportingMode::Fatal};
    QAbstractItemModelTester linksTester{&links, QAbstractItemModelTester::FailureReportingMode::Fatal};
    std::shared_ptr<CChatContentFetcher> fetcher = std::make_shared<CChatContentFetcher>(FetcherOptions());
    std::unique_ptr<ChatSharedContentViewer> viewer;
    TitleGate titles;
    std::mutex launchLock;
    std::vector<std::vector<std::string>> launches;
};

TEST_F(SharedContentViewTest, OnlyVisibleCellsHaveItemWidgetsWhileScrolling) {
    QList<ChatSharedContentItem> page;
    // Dates fall as i rises, so the list is newest first, the order in which older pages are
    // appended.
    for (int i = 0; i < 500; ++i)
        page.append(makeFileItem("https://files.invalid/" + std::to_string(i), "file" + std::to_string(i) + ".txt",
                                 "TXT", 1000 + i, Day(500 - i)));
    files.appendItems(page);
    MakeViewer(ChatSharedContentFilterModel::Files);
    // Follows the proxy through every scroll and the later switch to pictures. As a local it is
    // gone before TearDown() destroys the viewer.
    QAbstractItemModelTester proxyTester(viewer->contentView()->proxy(),
                                         QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(Until([&] { return viewer->contentView()->openEditorCount() > 0; }));
    ExpectEditorsOnlyInVisibleRows();
    // The helper takes its expected number from the view's own rowAt(). This separate bound makes
    // sure that a view which thinks far too many of the 500 rows visible still fails.
    EXPECT_LT(viewer->contentView()->openEditorCount(), 20);

    QScrollBar* bar = viewer->contentView()->verticalScrollBar();
    // A jump to the middle, a smaller step from there, the end, and back to the start, so widgets
    // have to close and open in both directions.
    for (int value : {bar->maximum() / 2, bar->maximum() / 2 + 37, bar->maximum(), 0}) {
        SCOPED_TRACE(value);
        bar->setValue(value);
        Settle();
        ExpectEditorsOnlyInVisibleRows();
    }

    // Pictures: a grid of three with month headings; fillers and headings get no widget.
    QList<ChatSharedContentItem> pictures;
    // One picture every second day, from 20 July back to 3 January. February gets 14 of them, four
    // rows of three and a row of two, so the grid needs fillers as well as headings.
    for (int i = 0; i < 100; ++i) pictures.append(makeMediaItem(server.Url("/p/" + std::to_string(i)), Day(200 - i * 2)));
    // One thumbnail is served. The checks below count widgets, which exist whether or not their
    // picture arrives.
    server.Route("GET", "/p/0/thumbnail", zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, chat_test::PngBytes(8, 8)});
    media.appendItems(pictures);
    viewer->setFilterMode(ChatSharedContentFilterModel::Media);
    Settle();
    ASSERT_TRUE(Until([&] { return viewer->contentView()->openEditorCount() > 0; }));
    ExpectEditorsOnlyInVisibleRows();
    // The same scroll bar now runs over the picture grid, so its maximum is read afresh.
    bar->setValue(bar->maximum() / 3);
    Settle();
    ExpectEditorsOnlyInVisibleRows();
}

TEST_F(SharedContentViewTest, ARequestOutBlocksTheNextAndScrollingStopsTheScrollRestore) {
    // One recorded page request. While its callback is kept here uncalled, the view stays in its
    // fetching state, and the test decides when the answer comes.
    struct Call {
        ChatSharedContentView::PageStart start;
        int count;
        ChatSharedContentView::ViewMode mode;
        ChatSharedContentView::FetchCallback callback;
    };
    std::vector<Call> calls;
    // File i, newest first, in the message with the archive id "a<i>".
    const auto file = [&](int i) {
        // Day(300 - i) gives each file its own date, so the expected "older than" time can be
        // worked out from the file's number.
        auto item = makeFileItem("https://files.invalid/" + std::to_string(i), "f.txt", "TXT", 1, Day(300 - i));
        item.archiveId = QStringLiteral("a%1").arg(i);
        return item;
    };
    QList<ChatSharedContentItem> first;
    // Files 0 to 59 are held, so the oldest is file 59 on Day(241), and the first request must
    // start from there.
    for (int i = 0; i < 60; ++i) first.append(file(i));
    files.appendItems(first);
    viewer = std::make_unique<ChatSharedContentViewer>();
    viewer->setModels(&media, &files, &links);
    // Set before show(), because showing is what triggers the first request.
    viewer->setFetchFunction([&](const ChatSharedContentView::PageStart& start, int count,
                                 ChatSharedContentView::ViewMode mode,
                                 ChatSharedContentView::FetchCallback callback) {
        calls.push_back({start, count, mode, std::move(callback)});
    });
    viewer->setFilterMode(ChatSharedContentFilterModel::Files);
    viewer->resize(320, 420);
    viewer->show();
    ChatSharedContentView* view = viewer->contentView();
    ASSERT_TRUE(Until([&] { return !calls.empty(); }));
    // The first show asks for what is older than the oldest item held.
    EXPECT_EQ(calls[0].start.beforeMs, static_cast<uint64_t>(Day(300 - 59).toMSecsSinceEpoch()));
    EXPECT_EQ(calls[0].start.archiveId, "a59") << "the archive goes on from the oldest item's message";
    // The size of a page, independent of the 60 items already held.
    EXPECT_EQ(calls[0].count, 50);
    EXPECT_EQ(calls[0].mode, ChatSharedContentView::Files);
    ASSERT_TRUE(view->fetching());

    // While it is out, reaching the end asks for nothing, and the scroll is no longer restored.
    QScrollBar* bar = view->verticalScrollBar();
    bar->setValue(bar->maximum());
    Settle();
    EXPECT_EQ(calls.size(), 1u);
    // Moving the bar after the request went out counts as the user's own scroll and cancels the
    // return to the old place.
    EXPECT_FALSE(view->restoreScrollPending());
    // The bottom for 60 rows. With 110 rows the maximum grows, but the value must stay here and
    // not follow it.
    const int kept = bar->value();
    QList<ChatSharedContentItem> older;
    for (int i = 60; i < 110; ++i) older.append(file(i));
    // One of two ways to end a request: the callback receives the items and the view puts them in
    // the model, 60 + 50 = 110. The other way comes further down.
    calls[0].callback(older);
    ASSERT_TRUE(Until([&] { return !view->fetching(); }));
    EXPECT_EQ(files.rowCount(), 110);
    EXPECT_EQ(bar->value(), kept) << "a scroll during the request is not undone";

    // Near the end again: the next page is asked for from the new oldest item. When the user
    // does not scroll meanwhile, the place is the one of the request, also through the rebuild
    // that the new rows cause.
    bar->setValue(bar->maximum());
    Settle();
    // Must hold before calls[1] is read. The scroll to the new bottom caused this request, and
    // nothing has moved since, so the restore stays pending.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].start.beforeMs, static_cast<uint64_t>(Day(300 - 109).toMSecsSinceEpoch()));
    EXPECT_EQ(calls[1].start.archiveId, "a109");
    EXPECT_TRUE(view->restoreScrollPending());
    const int place = bar->value();
    // A place of 0 would prove nothing, as a table that lost its position would also stand at 0.
    ASSERT_GT(place, 0);
    QList<ChatSharedContentItem> oldest;
    for (int i = 110; i < 160; ++i)
        oldest.append(makeFileItem("https://files.invalid/" + std::to_string(i), "f.txt", "TXT", 1, Day(300 - i)));
    // The second way to end a request: the rows are put into the model directly, and
    // notifyFetchFinished() then says that the request is done.
    files.appendItems(oldest);
    viewer->notifyFetchFinished();
    ASSERT_TRUE(Until([&] { return !view->fetching(); }));
    Settle();
    EXPECT_EQ(bar->value(), place);
    EXPECT_GT(bar->maximum() - bar->value(), 200) << "the new page is below, not jumped over";
    // The new rows lie below the restored place, so the view is no longer at its end and must not
    // ask again by itself.
    EXPECT_EQ(calls.size(), 2u);

    // An empty model asks with before = 0.
    calls.clear();
    viewer->setFilterMode(ChatSharedContentFilterModel::Links);
    ASSERT_TRUE(Until([&] { return !calls.empty(); }));
    EXPECT_EQ(calls[0].start.beforeMs, 0u);
    EXPECT_EQ(calls[0].start.archiveId, "");
    EXPECT_EQ(calls[0].mode, ChatSharedContentView::Links);
}

// A page answers the list it was asked for: when the user has turned to another kind while it
// was out, the page still goes to the kind that asked (a control list keeps what it had).
TEST_F(SharedContentViewTest, APageAnsweredAfterTheKindChangedGoesToTheKindThatAsked) {
    // The answers are held back here, so the kind can be changed while the first request is still
    // out.
    std::vector<ChatSharedContentView::FetchCallback> callbacks;
    QList<ChatSharedContentItem> held;
    for (int i = 0; i < 3; ++i)
        held.append(makeFileItem("https://files.invalid/" + std::to_string(i), "f.txt", "TXT", 1, Day(300 - i)));
    files.appendItems(held);
    viewer = std::make_unique<ChatSharedContentViewer>();
    viewer->setModels(&media, &files, &links);
    viewer->setFetchFunction([&](const ChatSharedContentView::PageStart&, int, ChatSharedContentView::ViewMode,
                                 ChatSharedContentView::FetchCallback callback) {
        callbacks.push_back(std::move(callback));
    });
    viewer->setFilterMode(ChatSharedContentFilterModel::Files);
    viewer->resize(320, 420);
    viewer->show();
    ASSERT_TRUE(Until([&] { return !callbacks.empty(); }));
    viewer->setFilterMode(ChatSharedContentFilterModel::Media);
    Settle();
    // The control value: rows sent to the list on show instead of the one that asked would raise
    // it.
    const int mediaBefore = media.rowCount();
    QList<ChatSharedContentItem> older;
    for (int i = 3; i < 8; ++i)
        older.append(makeFileItem("https://files.invalid/" + std::to_string(i), "f.txt", "TXT", 1, Day(300 - i)));
    // The first callback belongs to the request made while files were shown; a request made after
    // the switch would be stored behind it.
    callbacks.front()(older);
    ASSERT_TRUE(Until([&] { return !viewer->contentView()->fetching(); }));
    // The 3 held files and the 5 of the late page.
    EXPECT_EQ(files.rowCount(), 8);
    EXPECT_EQ(media.rowCount(), mediaBefore);
}

TEST_F(SharedContentViewTest, TheEmptyLabelStandsInUntilTheFirstItem) {
    MakeViewer(ChatSharedContentFilterModel::Links);
    EXPECT_TRUE(viewer->emptyLabel()->isVisible());
    EXPECT_FALSE(viewer->contentView()->isVisible());
    EXPECT_EQ(viewer->emptyLabel()->text(), "No shared content to show.");
    EXPECT_EQ(viewer->filterLabel()->text(), "Links");

    // A fixed answer, so the row for example.com causes no real network request.
    SharedLinkTitleQueue::Instance().setFetcherForTesting([](const std::string&) { return std::string("T"); });
    links.prependItems({makeLinkItems("https://example.com/a", Day(1)).front()}, true);
    Settle();
    EXPECT_FALSE(viewer->emptyLabel()->isVisible());
    EXPECT_TRUE(viewer->contentView()->isVisible());

    // Choosing the mode already shown does not rebuild the table.
    QSignalSpy resets(viewer->contentView()->proxy(), &QAbstractItemModel::modelReset);
    viewer->setFilterMode(ChatSharedContentFilterModel::Links);
    EXPECT_EQ(resets.count(), 0);
    // The files model has no items, so the label returns although the links model now has one: it
    // goes by the kind on show.
    viewer->setFilterMode(ChatSharedContentFilterModel::Files);
    EXPECT_TRUE(viewer->emptyLabel()->isVisible());
    EXPECT_EQ(viewer->filterLabel()->text(), "Files");
}

// The panel speaks the user's language, as the conversation menu's entries that open it do;
// the control: without the string service the English texts stand.
TEST_F(SharedContentViewTest, ThePanelsTitlesAndEmptyNoticeComeFromTheLanguageTables) {
    // Each entry holds the English text, an empty second string and the German text. Static
    // storage matters, since the table below points at these bytes and does not hold a copy
    // itself.
    static constexpr std::string_view kGerman =
        R"([["Media", "", "Medien"], ["Files", "", "Dateien"], ["Links", "", "Verweise"],)"
        R"( ["No shared content to show.", "", "Keine geteilten Inhalte."]])";
    static const EmbeddedLanguageResource tables[] = {
        {"IDR_RCDATA_LANG_DE", reinterpret_cast<const unsigned char*>(kGerman.data()), kGerman.size()}};
    MakeViewer(ChatSharedContentFilterModel::Media);
    EXPECT_EQ(viewer->filterLabel()->text(), "Media");
    EXPECT_EQ(viewer->emptyLabel()->text(), "No shared content to show.");

    // Declared after the English control and in force to the end of the test. The panel is built
    // anew under it, and each later change of mode must find its title in the same table.
    const zumi_test::LanguageTablesInUse inGerman(tables, "de");
    MakeViewer(ChatSharedContentFilterModel::Media);
    EXPECT_EQ(viewer->filterLabel()->text(), "Medien");
    EXPECT_EQ(viewer->emptyLabel()->text(), "Keine geteilten Inhalte.");
    viewer->setFilterMode(ChatSharedContentFilterModel::Files);
    EXPECT_EQ(viewer->filterLabel()->text(), "Dateien");
    viewer->setFilterMode(ChatSharedContentFilterModel::Links);
    EXPECT_EQ(viewer->filterLabel()->text(), "Verweise");
}

TEST_F(SharedContentViewTest, LinkRowsShowFetchedTitlesAsPlainTextAndCacheThem) {
    // Answers both HEAD and GET for a path, so the page is there whichever of the two the title
    // fetch uses.
    auto page = [&](const std::string& path, const std::string& html) {
        for (const char* method : {"HEAD", "GET"})
            server.Route(method, path, zumitest::TestResponse{200, {{"Content-Type", "text/html"}}, html});
    };
    // Entities are to be decoded exactly once: &amp;lt;b&amp;gt; would stay visible as an entity,
    // while &lt;b&gt; here becomes the plain characters <b>.
    page("/a", "<title>Fish &amp; Chips &lt;b&gt;</title>");
    page("/b", "<html><head><meta property=\"og:title\" content=\"Only social\"></head></html>");
    // An image type and no body, so there is no title to read. The row is then expected to show
    // the address's host, 127.0.0.1.
    server.Route("HEAD", "/pic", zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, ""});
    // One text with three addresses makes three items, one row for each.
    links.appendItems(makeLinkItems(server.Url("/a") + " " + server.Url("/b") + " " + server.Url("/pic"), Day(3)));
    MakeViewer(ChatSharedContentFilterModel::Links, {360, 320});

    // Looks the row up by its address, because the links of a text do not stand in the order they
    // were written. The "<no row>" answer tells a missing row from one with an empty title.
    auto title = [&](const QString& url) {
        for (int r = 0; r < links.rowCount(); ++r)
            if (links.index(r, 0).data(ChatSharedContentModel::UrlRole).toString() == url)
                return links.index(r, 0).data(ChatSharedContentModel::TitleRole).toString();
        return QString("<no row>");
    };
    ASSERT_TRUE(Until([&] {
        for (int r = 0; r < links.rowCount(); ++r)
            if (links.index(r, 0).data(ChatSharedContentModel::TitleRole).toString().isEmpty()) return false;
        return true;
    }));
    EXPECT_EQ(title(QString::fromStdString(server.Url("/a"))), "Fish & Chips <b>");
    EXPECT_EQ(title(QString::fromStdString(server.Url("/b"))), "Only social");
    EXPECT_EQ(title(QString::fromStdString(server.Url("/pic"))), "127.0.0.1");
    Settle();

    std::map<QString, ChatSharedContentLinkItemWidget*> rows;
    for (auto* row : viewer->contentView()->viewport()->findChildren<ChatSharedContentLinkItemWidget*>())
        rows[row->title()] = row;
    ASSERT_TRUE(rows.count("Fish & Chips <b>"));
    // The label holds the escaped form while title() holds the plain one. Unescaped, a page's
    // title could put its own markup into the label.
    const QString shown = rows["Fish & Chips <b>"]->titleLabel()->text();
    EXPECT_TRUE(shown.contains("Fish &amp; Chips &lt;b&gt;")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("<b>")) << shown.toStdString();
    for (const auto& [t, row] : rows) EXPECT_EQ(row->subLabel()->textFormat(), Qt::PlainText);

    // Cached: rows made again fetch nothing.
    const size_t requests = server.Requests().size();
    // Leaving the mode and coming back closes the rows and makes new ones. Their titles must come
    // from the model, so the server's request count stays as it was.
    viewer->setFilterMode(ChatSharedContentFilterModel::Files);
    viewer->setFilterMode(ChatSharedContentFilterModel::Links);
    Settle();
    EXPECT_EQ(server.Requests().size(), requests);

    // A click opens only web addresses, through the one opener.
    std::vector<std::string> opened;
    SetOpenLinkHandlerForTesting([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    // The rows were made anew by the mode switch.
    ChatSharedContentLinkItemWidget* social = nullptr;
    // Looked up again, because the pointers kept in the rows map belong to widgets that the switch
    // has destroyed.
    for (auto* row : viewer->contentView()->viewport()->findChildren<ChatSharedContentLinkItemWidget*>())
        if (row->title() == "Only social") social = row;
    ASSERT_NE(social, nullptr);
    EXPECT_FALSE(social->waitingForTitle());
    QTest::mouseClick(social, Qt::LeftButton, {}, QPoint(2, 2));
    // Taken back before the check, since the handler writes to a local vector that ends with this
    // test.
    SetOpenLinkHandlerForTesting(nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{server.Url("/b")});

    SavePng(viewer->grab().toImage(), "shared-content-links.png");
}

TEST_F(SharedContentViewTest, AtMostFourTitlesAreFetchedAtOnceAndClosedRowsAreDropped) {
    SharedLinkTitleQueue::Instance().setFetcherForTesting([this](const std::string& url) { return titles.Fetch(url); });
    QList<ChatSharedContentItem> page;
    // Made newest first, so row i holds l<i> and the order in which titles are asked for can be
    // told from the address.
    for (int i = 0; i < 7; ++i) page.append(makeLinkItems("https://l" + std::to_string(i) + ".example/", Day(50 - i)).front());
    links.appendItems(page);
    // Tall enough for the seven rows to be open together; a row out of sight would have no widget
    // and so ask for no title.
    MakeViewer(ChatSharedContentFilterModel::Links, {320, 600});
    SharedLinkTitleQueue& queue = SharedLinkTitleQueue::Instance();
    // Waits for the fourth fetch, then lets the events settle so that a wrongly started fifth
    // would show. Seven rows give 4 running and 3 waiting.
    ASSERT_TRUE(Until([&] { return titles.Entered() == 4u; }));
    Settle();
    EXPECT_EQ(queue.running(), 4);
    EXPECT_EQ(queue.waiting(), 3);
    EXPECT_EQ(titles.MaxInside(), 4);

    // The first finishes: the next waiting one starts, in order.
    titles.Release("https://l0.example/");
    ASSERT_TRUE(Until([&] { return titles.Entered() == 5u; }));
    // Read without a further wait: the finished title must be in the model by the time the next
    // fetch has started.
    EXPECT_EQ(links.index(0, 0).data(ChatSharedContentModel::TitleRole).toString(), "Title of https://l0.example/");

    // The rows close (the panel goes) before the last two had their turn: they are dropped,
    // while the titles already on their way are still kept in the model.
    viewer.reset();
    // Comes after the viewer is gone. In the other order the freed places would go to the two
    // waiting rows, and seven fetches would start instead of five.
    titles.ReleaseAll();
    ASSERT_TRUE(Until([&] { return queue.running() == 0; }));
    Settle();
    EXPECT_EQ(queue.waiting(), 0);
    EXPECT_EQ(titles.Entered(), 5u);
    EXPECT_EQ(titles.MaxInside(), 4);
    int cached = 0;
    // The model outlives the viewer, so titles arriving after the panel closed can still be found:
    // l0 to l4 have one, l5 and l6 stay empty.
    for (int r = 0; r < links.rowCount(); ++r)
        cached += !links.index(r, 0).data(ChatSharedContentModel::TitleRole).toString().isEmpty();
    EXPECT_EQ(cached, 5);
}

TEST_F(SharedContentViewTest, ARowReusedForAnotherLinkKeepsTheSecondLinksState) {
    SharedLinkTitleQueue::Instance().setFetcherForTesting([this](const std::string& url) { return titles.Fetch(url); });
    links.appendItems(makeLinkItems("https://first.example/ https://second.example/", Day(1)));
    // Rows 0 and 1: the second link, then the first (the last link of a text comes first).
    ChatSharedContentLinkItemWidget row;
    row.resize(300, 50);
    row.show();
    row.setFromIndex(links.index(1, 0));
    // Makes sure the first link's fetch is already running before the row is reused; its answer
    // can then no longer be prevented, only ignored by the row.
    ASSERT_TRUE(Until([&] { return titles.Entered() == 1u; }));
    row.setFromIndex(links.index(0, 0));
    ASSERT_TRUE(Until([&] { return titles.Entered() == 2u; }));

    titles.Release("https://first.example/");
    // Waits for the answer in the model, where it belongs to row 1, and then settles, so that a
    // wrong update of the widget would have had its chance.
    ASSERT_TRUE(Until([&] { return !links.index(1, 0).data(ChatSharedContentModel::TitleRole).toString().isEmpty(); }));
    Settle();
    EXPECT_TRUE(row.waitingForTitle()) << "the first link's answer must not fill the row";
    EXPECT_EQ(row.title(), "");
    EXPECT_EQ(row.subLabel()->text(), "https://second.example/");

    titles.Release("https://second.example/");
    ASSERT_TRUE(Until([&] { return row.title() == "Title of https://second.example/"; }));
    EXPECT_FALSE(row.waitingForTitle());
}

TEST_F(SharedContentViewTest, AClickDownloadsPrivatelyAndOpensOnlyWhatIsSafe) {
    const std::string pdf = "%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";
    // This answer is held until gate.ReleaseAll(), which keeps the download running while the
    // second click is tried.
    RouteHeld("/f/report", pdf, "application/pdf");
    // The content is a shell script, although the item below names it notes.pdf. The choice what
    // to open has to follow the bytes, not the name.
    server.Route("GET", "/f/tool", zumitest::TestResponse{200, {{"Content-Type", "text/plain"}}, "#!/bin/sh\nid\n"});
    // The sender's name tries to climb two folders up; the file is expected as plain report.pdf
    // inside the shared folder. Its stated size, 1234, is not the length of the body, and the row
    // shows the stated one.
    files.appendItems({makeFileItem(server.Url("/f/report"), "../../report.pdf", "PDF", 1234, Day(5)),
                       makeFileItem(server.Url("/f/tool"), "notes.pdf", "PDF", 12, Day(4))});
    MakeViewer(ChatSharedContentFilterModel::Files, {360, 300});
    ASSERT_TRUE(Until([&] { return viewer->contentView()->viewport()->findChildren<ChatSharedContentFileItemWidget*>().size() == 2; }));
    auto rows = viewer->contentView()->viewport()->findChildren<ChatSharedContentFileItemWidget*>();
    // findChildren() does not promise the order on screen, so the rows are sorted by height to
    // make rows[0] the report.
    std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    EXPECT_EQ(rows[0]->fileSizeLabel()->text().toStdString(), FormatFileSize(1234));
    EXPECT_EQ(rows[0]->fileExtLabel()->text(), "PDF");
    SavePng(viewer->grab().toImage(), "shared-content-files.png");

    // A second click while the download runs starts nothing more.
    QTest::mouseClick(rows[0], Qt::LeftButton, {}, QPoint(5, 5));
    // The request has reached the server, so the next click falls within a running download and
    // not before it.
    ASSERT_TRUE(gate.WaitEntered(1));
    QTest::mouseClick(rows[0], Qt::LeftButton, {}, QPoint(5, 5));
    Settle();
    EXPECT_TRUE(rows[0]->downloading());
    gate.ReleaseAll();
    // The recorded launch marks the end: the file is complete, and the row has gone back to no
    // download, with progress -1.
    ASSERT_TRUE(Until([&] { return !Launches().empty(); }));
    EXPECT_FALSE(rows[0]->downloading());
    EXPECT_EQ(rows[0]->progress(), -1);

    const std::string folder = SharedFilesFolder();
    ASSERT_FALSE(folder.empty());
    std::string why;
    EXPECT_TRUE(zplat::Folders::IsPrivateFolder(folder, &why)) << why;
    const std::string report = folder + "/report.pdf";
    // The path is an argument of its own, not part of a shell command, so the name is not
    // interpreted.
    EXPECT_EQ(Launches()[0], (std::vector<std::string>{"/usr/bin/xdg-open", report}));
    struct stat st {};
    ASSERT_EQ(::stat(report.c_str(), &st), 0);
    // Exactly 0600: the owner may read and write, others have no access, and the file is not
    // executable.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(zumi_test::ReadFile(report), pdf);
    size_t reportRequests = 0;
    // Counts requests by path; a total of 1 shows that the second click did not fetch again.
    for (const auto& r : server.Requests()) reportRequests += r.Path() == "/f/report";
    EXPECT_EQ(reportRequests, 1u);

    // A script dressed as a PDF is only shown in its folder.
    QTest::mouseClick(rows[1], Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(Until([&] { return Launches().size() == 2; }));
    EXPECT_EQ(Launches()[1], (std::vector<std::string>{"/usr/bin/xdg-open", folder}));

    // Signing out empties the folder.
    RegisterChatCleanupAtSignOut();
    // The sign-out code reaches the chat's cleanup through this hook, which the registration above
    // fills in.
    const auto clear = LoginCollaborators::Get().clearSharedFiles;
    ASSERT_TRUE(clear);
    clear();
    // The folder itself must still be there, as is_empty() throws on a path that does not exist.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// The bar along a file row's bottom edge: none below 0, the share of the row's width up to
// 100, the full width past it.
TEST_F(SharedContentViewTest, AFileRowsBarIsItsShareOfTheWidthAndFullPastTheEnd) {
    ChatSharedContentFileItemWidget row;
    row.resize(240, 56);
    // Measures the bar from the painted picture: it counts pixels of exactly the bar's colour on
    // the second line from the bottom, which lies inside the three-pixel bar.
    auto barWidth = [&] {
        const QImage picture = row.grab().toImage();
        const QColor bar("#2D7DFF");
        int blue = 0;
        for (int x = 0; x < picture.width(); ++x) blue += picture.pixelColor(x, picture.height() - 2) == bar;
        // Nothing of the bar above its three pixels.
        for (int x = 0; x < picture.width(); ++x) EXPECT_NE(bar, picture.pixelColor(x, picture.height() - 4));
        return blue;
    };
    // Taken from the picture and not from the 240 set above, since a grab on a scaled screen has
    // more pixels than the widget has units.
    const int full = row.grab().toImage().width();
    ASSERT_GT(full, 0);
    // For a picture 240 wide, 25 gives 60 and 100 gives 240; 150 and 250 must also stay at 240.
    for (const auto& [progress, width] : std::vector<std::pair<int, int>>{
             {-1, 0}, {0, 0}, {25, full / 4}, {100, full}, {150, full}, {250, full}}) {
        SCOPED_TRACE(progress);
        row.setProgress(progress);
        // One pixel either way is allowed for rounding the share to whole pixels.
        EXPECT_NEAR(width, barWidth(), 1);
    }
    // The bar is at full width from the last case, so its absence afterwards is the work of this
    // call.
    row.cancelDownload();
    EXPECT_EQ(-1, row.progress());
    EXPECT_EQ(0, barWidth()) << "no bar once no download runs";
}

TEST_F(SharedContentViewTest, PictureGridWithMonthHeadings) {
    QList<ChatSharedContentItem> pictures;
    const QColor colours[] = {Qt::red, Qt::darkGreen, Qt::blue, Qt::darkYellow, Qt::magenta};
    for (int i = 0; i < 5; ++i) {
        QImage image(24, 24, QImage::Format_RGB32);
        image.fill(colours[i]);
        const std::string path = "/pic/" + std::to_string(i);
        server.Route("GET", path + "/thumbnail",
                     zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, chat_test::EncodeImage(image, "png").toStdString()});
        // The first four pictures fall on 10 to 7 February and the fifth on 11 January, so two
        // month headings are needed.
        pictures.append(makeMediaItem(server.Url(path), i < 4 ? Day(40 - i) : Day(10)));
    }
    media.appendItems(pictures);
    MakeViewer(ChatSharedContentFilterModel::Media, {360, 420});
    // Waits for the decoded pictures and not just for the cells, because the cells exist before
    // their thumbnails arrive.
    ASSERT_TRUE(Until([&] {
        int shown = 0;
        for (auto* cell : viewer->contentView()->viewport()->findChildren<ChatSharedContentImageItemWidget*>())
            shown += cell->image()->pixmap().isNull() ? 0 : 1;
        return shown == 5;
    })) << [&] {
        // Built only when the assertion fails. It lists each cell's state and the requests made,
        // which tells a thumbnail never asked for from one not shown.
        std::string seen;
        for (auto* cell : viewer->contentView()->viewport()->findChildren<ChatSharedContentImageItemWidget*>())
            seen += cell->thumbnailUrl().toStdString() + (cell->image()->pixmap().isNull() ? " none\n" : " shown\n");
        for (const auto& r : server.Requests()) seen += "request " + r.method + " " + r.target + "\n";
        return seen;
    }();
    ChatSharedContentProxyModel* proxy = viewer->contentView()->proxy();
    // Row 0 is February's heading. Its four pictures take rows 1 and 2, three and one, so
    // January's heading is row 3.
    EXPECT_EQ(proxy->index(0, 0).data(ChatSharedContentProxyModel::HeaderTextRole).toString(), "February 2026");
    EXPECT_EQ(proxy->index(3, 0).data(ChatSharedContentProxyModel::HeaderTextRole).toString(), "January 2026");
    for (auto* cell : viewer->contentView()->viewport()->findChildren<ChatSharedContentImageItemWidget*>())
        EXPECT_TRUE(cell->thumbnailUrl().endsWith("/thumbnail"));
    SavePng(viewer->grab().toImage(), "shared-content-media.png");
}

// A picture cell fetches the thumbnail and nothing else; the full picture comes only with a
// click, which shows it in the viewer.
TEST_F(SharedContentViewTest, PictureCellFetchesOnlyTheThumbnailUntilClicked) {
    // The full picture goes through a hook of its own, apart from the one that SetUp() fills for
    // file rows.
    SetChatPictureFetcherForTesting(fetcher);
    // A destructor, so the hook is also cleared when an assertion leaves the test early.
    struct Restore {
        ~Restore() { SetChatPictureFetcherForTesting(nullptr); }
    } restore;
    // Different sizes and colours for thumbnail and full picture, each served on its own path.
    QImage small(12, 12, QImage::Format_RGB32), full(40, 30, QImage::Format_RGB32);
    small.fill(Qt::red);
    full.fill(Qt::blue);
    const auto png = [](const QImage& image) {
        return zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, chat_test::EncodeImage(image, "png").toStdString()};
    };
    server.Route("GET", "/only/thumbnail", png(small));
    server.Route("GET", "/only", png(full));
    media.appendItems({makeMediaItem(server.Url("/only"), Day(3))});
    MakeViewer(ChatSharedContentFilterModel::Media);
    ChatSharedContentImageItemWidget* cell = nullptr;
    ASSERT_TRUE(Until([&] {
        const auto cells = viewer->contentView()->viewport()->findChildren<ChatSharedContentImageItemWidget*>();
        // Looked up afresh at every poll, as a cell found earlier may have been replaced by the
        // view in the meantime.
        cell = cells.isEmpty() ? nullptr : cells.front();
        return cell && !cell->image()->pixmap().isNull();
    }));
    const auto fetched = [&](const std::string& path) {
        int n = 0;
        // Compares the whole path, so /only/thumbnail is not counted as a request for /only.
        for (const auto& r : server.Requests()) n += r.Path() == path;
        return n;
    };
    // Gives an unwanted request for the full picture a chance to go out before the counts are
    // read.
    Settle();
    EXPECT_EQ(fetched("/only/thumbnail"), 1);
    EXPECT_EQ(fetched("/only"), 0);
    QTest::mouseClick(cell->image(), Qt::LeftButton, {}, cell->image()->rect().center());
    EXPECT_TRUE(Until([&] { return fetched("/only") == 1; }));
    ImageViewer* shown = cell->imagePart()->Viewer();
    ASSERT_NE(shown, nullptr);
    // The viewer opened by the click is removed here, so it does not stay open beyond this test.
    delete shown;
}

// A thumbnail the server refuses stops the cell's ring and marks it as not to be had; its
// neighbour, served, shows its picture.
TEST_F(SharedContentViewTest, RefusedThumbnailEndsLoadingBesideAServedOne) {
    QImage small(12, 12, QImage::Format_RGB32);
    small.fill(Qt::red);
    server.Route("GET", "/served/thumbnail",
                 zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, chat_test::EncodeImage(small, "png").toStdString()});
    server.Route("GET", "/refused/thumbnail", zumitest::TestResponse{404, {{"Content-Type", "text/plain"}}, "gone"});
    media.appendItems({makeMediaItem(server.Url("/served"), Day(3)), makeMediaItem(server.Url("/refused"), Day(4))});
    MakeViewer(ChatSharedContentFilterModel::Media);
    // The slashes around the name match an address such as /served/thumbnail. Null means that no
    // such cell is open at present.
    const auto cellFor = [&](const char* path) -> ChatSharedContentImageItemWidget* {
        for (auto* cell : viewer->contentView()->viewport()->findChildren<ChatSharedContentImageItemWidget*>())
            if (cell->thumbnailUrl().contains(QLatin1String(path))) return cell;
        return nullptr;
    };
    ASSERT_TRUE(Until([&] {
        auto* served = cellFor("/served/");
        auto* refused = cellFor("/refused/");
        // Both outcomes are awaited together, so the served cell is shown to work while its
        // neighbour's request has failed.
        return served && refused && !served->image()->pixmap().isNull() && refused->image()->Unavailable();
    })) << [&] {
        std::string seen;
        if (auto* refused = cellFor("/refused/"))
            seen += std::string("refused cell: ring ") + (refused->image()->ProgressVisible() ? "on" : "off") +
                    (refused->image()->Unavailable() ? ", unavailable" : ", not marked") + "\n";
        return seen;
    }();
    // The ring has to stop in both outcomes, while the mark for a missing picture belongs to the
    // refused cell alone.
    EXPECT_FALSE(cellFor("/refused/")->image()->ProgressVisible());
    EXPECT_FALSE(cellFor("/served/")->image()->ProgressVisible());
    EXPECT_FALSE(cellFor("/served/")->image()->Unavailable());
}

// One name from a peer and the result wanted. The files in existing are made in the folder first,
// so their names are taken.
struct NameCase {
    const char* label;
    std::string name;
    std::vector<std::string> existing;
    std::string expected;  // empty: checked by the rule below
};

TEST(SharedFileNamesTest, PeerNamesBecomeOneSafeFreeName) {
    zumi_test::TempFolder folder("zumi-shared-names");
    // A taken name gets a number before its last dot, counted up until free: a.b.c becomes a.b
    // (1).c, and report.pdf becomes report (2).pdf when (1) is taken too. An unfinished
    // data.csv.download also blocks data.csv.
    const std::vector<NameCase> cases = {
        {"a path", "../../x.desktop", {}, "x.desktop"},
        {"nothing", "", {}, "download"},
        {"several dots", "a.b.c", {"a.b.c"}, "a.b (1).c"},
        {"taken twice", "report.pdf", {"report.pdf", "report (1).pdf"}, "report (2).pdf"},
        {"a partial download holds the name", "data.csv", {"data.csv.download"}, "data (1).csv"},
        {"right-to-left override", "\xE2\x80\xAEtxt.exe", {}, "txt.exe"},
        {"a hidden name", "..profile", {}, "profile"},
        {"300 bytes", std::string(296, 'n') + ".pdf", {}, ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A new folder for each case, so files left by one do not take names in the next.
        zumi_test::TempFolder dir("zumi-shared-names");
        for (const std::string& e : c.existing) std::ofstream(dir.path() + "/" + e) << "x";
        const std::string path = MakeUniqueDownloadPathIn(dir.path(), c.name);
        // Searching backwards from position 0 finds the folder only at the very start. The cut
        // below relies on that, so the case ends here when it fails.
        ASSERT_EQ(path.rfind(dir.path() + "/", 0), 0u) << path;
        const std::string name = path.substr(dir.path().size() + 1);
        EXPECT_EQ(name.find('/'), std::string::npos);
        if (!c.expected.empty()) {
            EXPECT_EQ(name, c.expected);
        } else {
            // Common Linux file systems allow 255 bytes in a name, and ".download" takes 9 while
            // the file is unfinished. At most 246 remain, so the 300-byte name has to lose at
            // least 54.
            EXPECT_LE(name.size() + std::string(".download").size(), 255u);
            // The cut must come out of the long stem; the extension stays whole.
            EXPECT_EQ(name.substr(name.size() - 4), ".pdf");
        }
    }
}

}  // namespace
