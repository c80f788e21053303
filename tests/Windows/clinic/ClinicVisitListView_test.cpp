/*
 * Feeds visits into the waiting-room list and checks what comes out at each level: the model takes
 * whole visit lists by platform, the proxy filters them by name, and the view and its delegate
 * show what is left. The tests read the outcome from the proxy, from the view's hidden and
 * expanded rows, or from the row widgets. Indexes given to the view or the delegate have to come
 * from the proxy, since that is the model the view holds. Row widgets may open later than their
 * rows, so tests that count them show the view first and then wait.
 */
#include "Windows/clinic/ClinicVisitListView.h"

#include <QAbstractItemModelTester>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTest>

#include <set>

#include <gtest/gtest.h>

#include "Windows/QtGUI/QtTestApplication.h"
#include "Windows/clinic/ClinicItemWidgets.h"
#include "Windows/clinic/ClinicVisitListItemDelegate.h"
#include "Windows/clinic/ClinicVisitListModel.h"
#include "tests/Windows/clinic/ClinicUiTestSupport.h"
#include "support/QtWaitUntil.h"

namespace {

using namespace clinic_ui_test;
using Visits = std::vector<std::shared_ptr<Clinic::Visit>>;

// The dashboard's arrangement: the model, the proxy over it, the view over the proxy.
class ClinicVisitListViewTest : public QtTest {
protected:
    // The model tester is attached while the proxy still has no source, so it also watches the
    // source being set. With Fatal reporting a broken model rule stops the run where it happens
    // instead of surfacing later as a wrong row.
    ClinicVisitListViewTest()
        : model([](const std::string&) { return 0; }),
          proxy(&model),
          proxyTester(&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal),
          view(nullptr) {
        proxy.setSourceModel(&model);
        proxy.setDynamicSortFilter(true);
        view.setModel(&proxy);
        view.setHeaderHidden(true);
        view.setIndentation(0);
        view.setRootIsDecorated(false);
        view.setEditTriggers(QAbstractItemView::NoEditTriggers);
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view.resize(400, 500);
    }
    // Changing the text does not refilter by itself; the rows follow only once InvalidateFilter
    // has run.
    void Filter(const std::string& text) {
        proxy.filterText = text;
        proxy.InvalidateFilter();
    }
    // Walks the two levels of the proxy, platforms and then the visits under each, in proxy order.
    // It does not ask the view, so what the view hides makes no difference here.
    std::vector<std::string> ShownNames() {
        std::vector<std::string> names;
        for (int p = 0; p < proxy.rowCount(); ++p)
            for (int v = 0; v < proxy.rowCount(proxy.index(p, 0)); ++v)
                names.push_back(proxy.index(v, 0, proxy.index(p, 0)).data().value<clinicVisitPtr_t>()->visit->member->full_name);
        return names;
    }
    // Row widgets on show (a closed one is hidden until it is deleted).
    template <class Row>
    std::vector<Row*> Shown() {
        std::vector<Row*> rows;
        // Row widgets are direct children of the viewport, so labels and other widgets nested in a
        // row are not searched. isHidden rather than isVisible is tested: a row that was not
        // itself hidden still counts when the view around it is not on screen.
        for (Row* row : view.viewport()->findChildren<Row*>(Qt::FindDirectChildrenOnly))
            if (!row->isHidden()) rows.push_back(row);
        return rows;
    }
    int VisitWidgets() { return static_cast<int>(Shown<ClinicItemVisitWidget>().size()); }
    int PlatformWidgets() { return static_cast<int>(Shown<ClinicItemPlatformWidget>().size()); }

    // The declaration order matters: members are destroyed in reverse, so the view goes before the
    // proxy it shows, and the proxy before its source model.
    CClinicVisitListModel model;
    CClinicWaitingRoomSortFilterModel proxy;
    QAbstractItemModelTester proxyTester;
    ClinicVisitListView view;
    std::shared_ptr<Clinic::Platform> p1 = MakePlatform("p1", "North"), p2 = MakePlatform("p2", "South");
};

TEST(ClinicNameFilter, MatchesFirstLastOrFullNameIgnoringAsciiCase) {
    struct Case {
        const char* text;
        const char* part;
        bool contained;
    };
    // Only ASCII letters are folded, so "Ä" and "ä" stay different: "Ännie" does not contain
    // "änn", while "änne" does because its bytes are equal. An empty part is found in any text,
    // even an empty one, and a part longer than the text is never found.
    const Case cases[] = {
        {"Joanna", "ann", true},  {"ANNE", "ann", true},  {"Hannah", "aNn", true}, {"Anton", "ann", false},
        {"", "", true},           {"Bo", "", true},       {"an", "ann", false},    {"Ännie", "änn", false},
        {"änne", "änn", true},    {"ÄNNE", "änn", false}, {"xAnN", "ann", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.contained, CClinicWaitingRoomSortFilterModel::ContainsIgnoringCase(c.text, c.part))
            << c.text << " / " << c.part;
}

// The search "ann" hits a first name (Joanna), a last name (Hanney) and an upper-case name
// (ANNIE), two visits under p1 and one under p2. Carl Jones is the one that drops out.
TEST_F(ClinicVisitListViewTest, SearchNarrowsVisitsByAnyNameAndKeepsPlatformRows) {
    model.SetPlatformVisits(p1, {MakeVisit("1", "a", "Joanna", "Smith"), MakeVisit("2", "b", "Bob", "Hanney")}, {}, 1);
    model.SetPlatformVisits(p2, {MakeVisit("3", "c", "Carl", "Jones"), MakeVisit("4", "d", "ANNIE", "Ray")}, {}, 1);
    view.show();
    Filter("ann");
    EXPECT_EQ((std::vector<std::string>{"Joanna Smith", "Bob Hanney", "ANNIE Ray"}), ShownNames());
    EXPECT_EQ(3, proxy.VisibleVisitCount());
    EXPECT_FALSE(proxy.FindVisitByZumiId("c").isValid()) << "hidden by the search";
    EXPECT_TRUE(proxy.FindVisitByZumiId("d").isValid());

    // With no match the platforms are left without children. It is the view that hides their rows,
    // so the proxy's row count stays at 2 while both rows are hidden.
    Filter("zzz");
    EXPECT_EQ(2, proxy.rowCount()) << "platform rows stay in the proxy";
    EXPECT_EQ(0, proxy.VisibleVisitCount());
    EXPECT_TRUE(view.isRowHidden(0, QModelIndex()));
    EXPECT_TRUE(view.isRowHidden(1, QModelIndex()));

    Filter("");
    EXPECT_EQ(4, proxy.VisibleVisitCount());
    EXPECT_FALSE(view.isRowHidden(0, QModelIndex())) << "the first child back un-hides its platform";
    EXPECT_FALSE(view.isRowHidden(1, QModelIndex()));
    EXPECT_TRUE(view.isExpanded(proxy.index(0, 0)));
    EXPECT_TRUE(view.isExpanded(proxy.index(1, 0)));
}

TEST_F(ClinicVisitListViewTest, LonePlatformIsShownWithoutItsHeaderUntilASecondComes) {
    view.show();
    model.SetPlatformVisits(p1, {MakeVisit("1", "a")}, {}, 1);
    // A single platform becomes the view's root, and a root index has no row of its own, so the
    // visits show without a header above them.
    EXPECT_EQ(proxy.index(0, 0), view.rootIndex());
    // A second platform resets the root even though it has no visits yet. The first platform is
    // then an ordinary row and has to be expanded, or its visits would vanish from sight.
    model.SetPlatformVisits(p2, {}, {}, 1);
    EXPECT_FALSE(view.rootIndex().isValid());
    EXPECT_TRUE(view.isExpanded(proxy.index(0, 0)));
    EXPECT_FALSE(view.isRowHidden(0, QModelIndex()));
    EXPECT_TRUE(view.isRowHidden(1, QModelIndex())) << "a platform without visits is hidden";
    model.SetPlatformVisits(p2, {MakeVisit("2", "b")}, {}, 2);
    EXPECT_FALSE(view.isRowHidden(1, QModelIndex()));
    EXPECT_TRUE(view.isExpanded(proxy.index(1, 0)));
}

// Visit ids are unique only within a platform: "1" exists under both p1 and p2, so the lookup
// needs both keys and must return "c" rather than "a". Id "2" exists under p1 alone, so asking p2
// for it finds nothing, as does an unknown platform.
TEST_F(ClinicVisitListViewTest, FindVisitLooksUpByPlatformAndId) {
    model.SetPlatformVisits(p1, {MakeVisit("1", "a"), MakeVisit("2", "b")}, {}, 1);
    model.SetPlatformVisits(p2, {MakeVisit("1", "c")}, {}, 1);
    const QModelIndex found = proxy.FindVisit("p2", "1");
    ASSERT_TRUE(found.isValid());
    EXPECT_EQ("c", found.data().value<clinicVisitPtr_t>()->visit->member->zumiid);
    EXPECT_FALSE(proxy.FindVisit("p2", "2").isValid());
    EXPECT_FALSE(proxy.FindVisit("p3", "1").isValid());
}

TEST_F(ClinicVisitListViewTest, PressingTheSelectedRowDeselectsItAndARemovedSelectionClears) {
    model.SetPlatformVisits(p1, {MakeVisit("1", "a"), MakeVisit("2", "b")}, {}, 1);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // These indexes are not persistent. They hold for the presses below, but not past the later
    // SetPlatformVisits, which removes the second row.
    const QModelIndex first = proxy.index(0, 0, proxy.index(0, 0));
    const QModelIndex second = proxy.index(1, 0, proxy.index(0, 0));
    // The row widgets cover the rows; a press goes to the view through its viewport.
    auto press = [this](const QModelIndex& index) {
        // visualRect answers in viewport coordinates, the same system the events need because they
        // are sent to the viewport. The view must be exposed by now so that its rows have a
        // layout.
        const QPoint at = view.visualRect(index).center();
        QMouseEvent event(QEvent::MouseButtonPress, at, view.viewport()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
        // After the release no button is held any more, hence NoButton in the state argument. Each
        // press gets its release so that the next one starts as a new click.
        QMouseEvent release(QEvent::MouseButtonRelease, at, view.viewport()->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &release);
    };
    press(first);
    EXPECT_TRUE(view.selectionModel()->isSelected(first));
    press(first);
    EXPECT_FALSE(view.selectionModel()->isSelected(first));
    EXPECT_TRUE(view.selectionModel()->selectedIndexes().isEmpty());
    press(second);
    EXPECT_TRUE(view.selectionModel()->isSelected(second));

    // The spy is created after the presses, so it counts only the change caused by removing the
    // selected visit "2".
    QSignalSpy changes(view.selectionModel(), &QItemSelectionModel::selectionChanged);
    model.SetPlatformVisits(p1, {MakeVisit("1", "a")}, {}, 2);
    EXPECT_TRUE(view.selectionModel()->selectedIndexes().isEmpty());
    EXPECT_GE(changes.count(), 1) << "the dashboard hears that the selection went";
}

TEST_F(ClinicVisitListViewTest, RightClickShowsNoMenu) {
    EXPECT_EQ(Qt::CustomContextMenu, view.contextMenuPolicy());
    view.ShowContextMenu(QPoint(1, 1));
    EXPECT_TRUE(QApplication::topLevelWidgets().size() >= 1);
    // An open menu would be a top-level widget of its own, so looking through those finds it
    // wherever it was created.
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->inherits("QMenu") && w->isVisible());
}

TEST(ClinicVisitStatus, WaitTimeAndLastAction) {
    struct Case {
        int64_t elapsed;
        const char* text;
    };
    // Seconds are cut off, not rounded: 3725 s is 1 h 2 min 5 s and gives "1h:2m", and 59 s is
    // still "0m". In these cases the colon disappears when the minutes are zero, and 90000 s, a
    // day and an hour, gives "1d 1h0m". A negative time counts as zero.
    for (const Case c : {Case{0, "0m"}, Case{3725, "1h:2m"}, Case{7200, "2h0m"}, Case{90000, "1d 1h0m"},
                         Case{86400, "1d 0m"}, Case{-50, "0m"}, Case{59, "0m"}, Case{61, "1m"}})
        EXPECT_EQ(c.text, VisitWaitText(c.elapsed)) << c.elapsed;
    Clinic::Visit visit;
    visit.start = 1000;
    EXPECT_EQ("Wait Time: 1h:2m", VisitStatusText(visit, 1000 + 3725));
    EXPECT_EQ("Wait Time: 0m", VisitStatusText(visit, 10)) << "a start in the future";
    Clinic::Visit unstarted = visit;
    // A start of 0 means that no start is known. Taken as a time it would show a wait of more than
    // 20000 days.
    unstarted.start = 0;
    EXPECT_EQ("Wait Time:", VisitStatusText(unstarted, 1800000000)) << "a visit sent without its start";
    // A last action takes the place of the wait time even though the visit still has its start of
    // 1000. The name comes through with its markup untouched, so the label that shows it has to
    // use plain text.
    visit.last_action = std::make_shared<Clinic::VisitAction>();
    visit.last_action->user = std::make_shared<Clinic::User>();
    visit.last_action->user->full_name = "Dr <i>Who</i>";
    EXPECT_EQ("Last action by Dr <i>Who</i>", VisitStatusText(visit, 5000));
}

TEST_F(ClinicVisitListViewTest, VisitRowShowsOutsideTextLiterallyAndItsStatus) {
    auto waiting = MakeVisit("1", "a", "<b>x</b>", "", "<i>Room</i>");
    // The full name is set directly so that the expected label does not depend on how the helper
    // joins an empty last name.
    waiting->member->full_name = "<b>x</b>";
    auto taken = MakeVisit("2", "b", "Bob", "Ray");
    taken->provider = std::make_shared<Clinic::User>();
    taken->last_action = std::make_shared<Clinic::VisitAction>();
    taken->last_action->user = std::make_shared<Clinic::User>();
    taken->last_action->user->full_name = "Dr Who";
    model.SetPlatformVisits(p1, {waiting, taken}, {}, 1);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ZUMI_TRY_COMPARE_WITH_TIMEOUT(VisitWidgets(), 2, 10000);
    ClinicItemVisitWidget* rows[2] = {};
    // The order of the child widgets need not be the order of the rows, so each widget is assigned
    // by the id of its visit. A visit without a widget leaves its slot null, which the next
    // assertion catches.
    for (auto* row : Shown<ClinicItemVisitWidget>())
        rows[row->Visit()->visit->id == "1" ? 0 : 1] = row;
    ASSERT_TRUE(rows[0] && rows[1]);
    EXPECT_EQ(Qt::PlainText, rows[0]->labName->textFormat());
    EXPECT_EQ("<b>x</b>", rows[0]->labName->text().toStdString());
    EXPECT_EQ("Room: <i>Room</i>", rows[0]->labClinicName->text().toStdString());
    EXPECT_EQ(Qt::PlainText, rows[0]->labClinicName->textFormat());
    EXPECT_TRUE(rows[0]->waitingWidget->isVisible());
    EXPECT_TRUE(rows[0]->WaitTimerActive());
    EXPECT_TRUE(rows[0]->labLastAction->text().startsWith("Wait Time:"));
    EXPECT_FALSE(rows[1]->waitingWidget->isVisible());
    EXPECT_FALSE(rows[1]->WaitTimerActive()) << "a visit with a provider keeps its line";
    EXPECT_EQ("Last action by Dr Who", rows[1]->labLastAction->text().toStdString());
    EXPECT_FALSE(rows[0]->statusIcon->pixmap().isNull());
    const QImage picture = view.grab().toImage();
    EXPECT_GT(picture.width(), 0);
    // Every third pixel in both directions is enough to tell painted rows from a blank picture or
    // one plain fill.
    std::set<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 3)
        for (int x = 0; x < picture.width(); x += 3) colours.insert(picture.pixel(x, y));
    EXPECT_GT(colours.size(), 4u) << "the rows are painted";
    if (const char* dir = std::getenv("TEST_ARTEFACT_DIR"); dir && *dir)
        picture.save(QString::fromUtf8(dir) + "/clinic-visit-rows.png");
}

TEST_F(ClinicVisitListViewTest, RowBackgroundFollowsSelectionHoverAndAcknowledgement) {
    // The third argument names visits by the second value given to MakeVisit, here "a". That visit
    // gets the unseen colour below, while p2's visit, not listed, does not.
    model.SetPlatformVisits(p1, {MakeVisit("1", "a")}, {"a"}, 1);
    model.SetPlatformVisits(p2, {MakeVisit("2", "b")}, {}, 1);
    auto* delegate = view.Delegate();
    auto colourOf = [&](const QModelIndex& index, QStyle::State state) {
        QImage image(50, 20, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        // The option's rectangle starts at x = 10 but the pixel read back is at x = 0. The fill
        // therefore has to reach the left edge of the row, beyond the rectangle the delegate is
        // given.
        option.rect = QRect(10, 0, 40, 20);
        option.state = state;
        delegate->paint(&painter, option, index);
        painter.end();
        return image.pixelColor(0, 10).name(QColor::HexRgb).toUpper().toStdString();
    };
    const QModelIndex unseen = proxy.index(0, 0, proxy.index(0, 0));
    const QModelIndex seen = proxy.index(0, 0, proxy.index(1, 0));
    // Selection wins over hover, and hover over the unseen colour. White is the image's own
    // background, so #FFFFFF means that the delegate filled nothing.
    EXPECT_EQ("#FBC99C", colourOf(unseen, QStyle::State_None));
    EXPECT_EQ("#EFF6EB", colourOf(unseen, QStyle::State_Selected));
    EXPECT_EQ("#EEEEEE", colourOf(unseen, QStyle::State_MouseOver));
    EXPECT_EQ("#EFF6EB", colourOf(seen, QStyle::State_Selected | QStyle::State_MouseOver));
    EXPECT_EQ("#FFFFFF", colourOf(seen, QStyle::State_None));
    EXPECT_EQ("#FFFFFF", colourOf(proxy.index(0, 0), QStyle::State_Selected)) << "platform rows get no fill";
}

// Ten thousand waiting patients over three platforms: widgets exist only for the rows near the
// view, and the rows' heights are measured a handful of times, not once per row.
TEST_F(ClinicVisitListViewTest, LongListKeepsWidgetsOnlyNearTheView) {
    const int perPlatform[] = {3334, 3333, 3333};
    // n runs on across the platforms, so no two visits share an id: the second platform starts at
    // 3334.
    int n = 0;
    for (int p = 0; p < 3; ++p) {
        Visits visits;
        for (int i = 0; i < perPlatform[p]; ++i, ++n)
            visits.push_back(MakeVisit(std::to_string(n), "m" + std::to_string(n), "Pat", std::to_string(n)));
        model.SetPlatformVisits(MakePlatform("p" + std::to_string(p)), visits, {}, 1);
    }
    ASSERT_EQ(10000, model.VisitCount());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ZUMI_TRY_VERIFY_WITH_TIMEOUT(VisitWidgets() > 0, 10000);
    // A viewport just under the fixture's 500 pixels gives 16 + 2 = 18 rows, a bound that depends
    // on the height of the view and not on the 10000 visits.
    const int rowsInView = view.viewport()->height() / 30 + 2;
    // Editors open and close through the event loop, so the count is given time to fall back after
    // each scroll. It is checked against the bound only once the events have run.
    auto settle = [&] {
        QApplication::processEvents();
        ZUMI_TRY_VERIFY_WITH_TIMEOUT(view.Delegate()->OpenEditorCount() <= rowsInView + 2, 10000);
    };
    settle();
    EXPECT_LE(VisitWidgets(), rowsInView);
    // Middle, bottom and back to the top. The three targets are worked out once before the loop,
    // so later changes of the scroll range do not move them.
    for (int target : {view.verticalScrollBar()->maximum() / 2, view.verticalScrollBar()->maximum(), 0}) {
        view.verticalScrollBar()->setValue(target);
        view.viewport()->repaint();
        settle();
        // The lower bound matters as much as the upper one: closing every widget would satisfy the
        // limit but leave the view empty.
        EXPECT_GT(VisitWidgets(), 0) << target;
        EXPECT_LE(VisitWidgets() + PlatformWidgets(), rowsInView + 2) << target;
        // Every widget left belongs to a row on screen.
        for (auto* row : Shown<ClinicItemVisitWidget>())
            EXPECT_TRUE(view.viewport()->rect().adjusted(0, -200, 0, 200).intersects(row->geometry())) << target;
    }
    // The count covers the whole test, all three scroll positions included, so even measuring just
    // the rows that came into view would exceed it.
    EXPECT_LE(view.Delegate()->MeasuredRows(), 10);
}

}  // namespace
