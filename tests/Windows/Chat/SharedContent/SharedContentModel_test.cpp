/*
 * Checks three stacked models of shared chat content: a list that drops duplicates, a filter that
 * keeps one kind and sorts it newest first, and a proxy that lays the result out as month
 * headings, picture rows and full-width file or link rows. Items enter at the list and are read
 * back at the proxy, mostly as a table of short text cells that can be compared in one go. Those
 * cells carry row numbers of the list, so they also show that the index mapping holds through both
 * layers. Qt's model testers watch each layer and end the run at the first broken model rule.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAbstractProxyModel>
#include <QSignalSpy>
#include <QTimeZone>
#include <functional>
#include <string>
#include <vector>

#include "Windows/Chat/shared_content/ChatSharedContentModel.h"
#include "Windows/QtGUI/QtTestApplication.h"

namespace {

using Cell = ChatSharedContentCell;
using Proxy = ChatSharedContentProxyModel;

// Noon UTC by default, so the calendar day, and with it the month of a heading, stays the same in
// time zones less than twelve hours away from UTC.
QDateTime At(int year, int month, int day, int hour = 12) {
    return QDateTime(QDate(year, month, day), QTime(hour, 0), Qt::UTC);
}

// The proxy's table as text: "H:<text>" headings, "M<row>" pictures, "-" fillers, "F<row>" and
// "L<row>" file and link rows, each numbered by its row in the ChatSharedContentModel. Only
// real cells may carry flags.
std::vector<std::string> TableOf(const ChatSharedContentProxyModel& proxy) {
    // Walks the proxy cell by cell and uses the same roles and mapping calls a view would use.
    std::vector<std::string> rows;
    for (int r = 0; r < proxy.rowCount(); ++r) {
        std::string line;
        for (int c = 0; c < proxy.columnCount(); ++c) {
            const QModelIndex i = proxy.index(r, c);
            const int type = i.data(Proxy::CellTypeRole).toInt();
            QModelIndex source = proxy.mapToSource(i);
            // The first mapping ends in the filter, the second in the list, so the printed number
            // is the row in the list. The cast holds because the proxy's source is itself a proxy
            // model in each test here.
            if (source.isValid()) source = static_cast<const QAbstractProxyModel*>(source.model())->mapToSource(source);
            // Headings and fillers map to no source and must not be editable; a cell with an item
            // behind it must be.
            EXPECT_EQ(bool(i.flags() & Qt::ItemIsEditable), source.isValid()) << r << "," << c;
            std::string cell;
            if (type == Cell::Header)
                cell = c == 0 ? "H:" + i.data(Proxy::HeaderTextRole).toString().toStdString() : "";
            else if (!source.isValid())
                cell = "-";
            else if (type == Cell::MediaCell)
                cell = "M" + std::to_string(source.row());
            else
                cell = (i.data(Proxy::CellKindRole).toInt() == ChatSharedContentItem::File ? "F" : "L") +
                       std::to_string(source.row());
            if (c) line += " ";
            line += cell;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        rows.push_back(line);
    }
    return rows;
}

class SharedContentModelTest : public QtTest {
protected:
    // The headings contain month names, so the locale is fixed to get "May 2026" on any machine.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Every model under the tester, stacked as the view stacks them.
    void Stack(int columns = 3) {
        // The column count is set before the proxy gets its source, so the first layout already
        // uses it. The testers come last, on a stack that is complete.
        filter.setSourceModel(&model);
        proxy.setColumnCount(columns);
        proxy.setSourceModel(&filter);
        testers.emplace_back(std::make_unique<QAbstractItemModelTester>(
            &model, QAbstractItemModelTester::FailureReportingMode::Fatal));
        testers.emplace_back(std::make_unique<QAbstractItemModelTester>(
            &filter, QAbstractItemModelTester::FailureReportingMode::Fatal));
        testers.emplace_back(std::make_unique<QAbstractItemModelTester>(
            &proxy, QAbstractItemModelTester::FailureReportingMode::Fatal));
    }

    std::vector<std::string> Table() { return TableOf(proxy); }

    // Every source row maps to a cell that maps back to it.
    void ExpectRoundTrip() {
        // Starts from the filter's rows, so an item that the layout left out shows up as an
        // invalid cell.
        for (int r = 0; r < filter.rowCount(); ++r) {
            const QModelIndex source = filter.index(r, 0);
            const QModelIndex cell = proxy.mapFromSource(source);
            ASSERT_TRUE(cell.isValid()) << r;
            EXPECT_EQ(proxy.mapToSource(cell), source) << r;
            EXPECT_TRUE(cell.flags() & Qt::ItemIsEditable) << r;
        }
    }

    // Members are destroyed in reverse order: the testers go first, then the proxy, the filter and
    // the list, so each object goes before the one it reads from.
    ChatSharedContentModel model;
    ChatSharedContentFilterModel filter;
    ChatSharedContentProxyModel proxy;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
};

TEST_F(SharedContentModelTest, DuplicatesAreDroppedWithinAndAcrossPagesAndKindsStayApart) {
    Stack();
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    const QDateTime t = At(2026, 3, 5);
    // The third item repeats the first, so two rows remain, and they are announced by a single
    // rowsInserted.
    model.appendItems({makeMediaItem("https://h/a", t), makeMediaItem("https://h/b", t), makeMediaItem("https://h/a", t)});
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(inserted.count(), 1);

    // A page that repeats what is held adds only what is new, in the page's order.
    model.appendItems({makeMediaItem("https://h/b", t), makeMediaItem("https://h/c", At(2026, 3, 4)),
                       makeMediaItem("https://h/a", t)});
    ASSERT_EQ(model.rowCount(), 3);
    // Of b, c and a only c is new, so it takes row 2 behind the two held items.
    EXPECT_EQ(model.index(2, 0).data(ChatSharedContentModel::UrlRole).toString(), "https://h/c");
    // An all-duplicate page and prepends of held items change nothing and say nothing.
    inserted.clear();
    model.appendItems({makeMediaItem("https://h/a", t)});
    model.prependItem(makeMediaItem("https://h/b", t));
    model.prependItems({makeMediaItem("https://h/c", At(2026, 3, 4))}, false);
    // An insert signal without new rows would mislead views, so a page of nothing but duplicates
    // must stay silent.
    EXPECT_EQ(inserted.count(), 0);

    // One address at one time as picture, file and link: three items.
    model.appendItems({makeFileItem("https://h/a", "a.pdf", "PDF", 2048, t)});
    model.appendItems(makeLinkItems("see https://h/a", t));
    // Three pictures plus one file plus one link: the kind is part of what makes an item the same,
    // so neither newcomer counts as a duplicate of picture a.
    EXPECT_EQ(model.rowCount(), 5);
    // The same link twice in one message is one item.
    const int before = model.rowCount();
    const QList<ChatSharedContentItem> twice =
        makeLinkItems("https://x.example/p and again https://x.example/p", At(2026, 3, 6));
    // makeLinkItems returns both occurrences; dropping the second is the work of the model.
    EXPECT_EQ(twice.size(), 2);
    model.prependItems(std::vector<ChatSharedContentItem>(twice.begin(), twice.end()), false);
    EXPECT_EQ(model.rowCount(), before + 1);
    EXPECT_EQ(model.index(0, 0).data(ChatSharedContentModel::UrlRole).toString(), "https://x.example/p");

    // Prepends stand newest first at the top.
    model.prependItems({makeMediaItem("https://h/old", At(2026, 3, 7)), makeMediaItem("https://h/new", At(2026, 3, 9))},
                       false);
    // The older item is passed first and the newer one still ends up in row 0, so the order at the
    // top follows the dates and not the argument.
    EXPECT_EQ(model.index(0, 0).data(ChatSharedContentModel::UrlRole).toString(), "https://h/new");
    EXPECT_EQ(model.index(1, 0).data(ChatSharedContentModel::UrlRole).toString(), "https://h/old");
}

// One layout: the items to append, the columns to lay them out in, and the expected table in the
// notation of TableOf. The label names the case in a failure.
struct LayoutCase {
    const char* label;
    int columns;
    std::function<QList<ChatSharedContentItem>()> items;
    std::vector<std::string> table;
};

TEST_F(SharedContentModelTest, MonthsPictureGridAndRows) {
    const std::vector<LayoutCase> cases = {
        {"seven pictures in one month",
         3,
         [] {
             QList<ChatSharedContentItem> items;
             // Dated May 20 down to May 14, newest first. Seven pictures in three columns make
             // rows of 3, 3 and 1, the last one padded with two fillers.
             for (int i = 0; i < 7; ++i) items.append(makeMediaItem("https://h/" + std::to_string(i), At(2026, 5, 20 - i)));
             return items;
         },
         {"H:May 2026", "M0 M1 M2", "M3 M4 M5", "M6 - -"}},
        {"two months: the first month's last row is padded before the second heading",
         3,
         [] {
             // The pictures of May 3 and May 2 share a row. April 30 starts a new month, so the
             // open row gets one filler and the heading for April follows.
             return QList<ChatSharedContentItem>{makeMediaItem("https://h/a", At(2026, 5, 3)),
                                                 makeMediaItem("https://h/b", At(2026, 5, 2)),
                                                 makeMediaItem("https://h/c", At(2026, 4, 30))};
         },
         {"H:May 2026", "M0 M1 -", "H:April 2026", "M2 - -"}},
        {"an undated item gets a heading of its own with no text",
         3,
         [] {
             // An undated picture does not join the group before it, not even when that one is
             // undated too: both get their own empty heading.
             return QList<ChatSharedContentItem>{makeMediaItem("https://h/a", At(2026, 5, 3)),
                                                 makeMediaItem("https://h/b", QDateTime()),
                                                 makeMediaItem("https://h/c", QDateTime())};
         },
         {"H:May 2026", "M0 - -", "H:", "M1 - -", "H:", "M2 - -"}},
        {"files and links close the picture row and span it",
         2,
         [] {
             // The file closes the half-filled picture row, and the picture after the link opens a
             // new row. There is no second heading, as the four dates lie in one January.
             return QList<ChatSharedContentItem>{makeMediaItem("https://h/a", At(2026, 1, 9)),
                                                 makeFileItem("https://h/f", "f.txt", "TXT", 10, At(2026, 1, 8)),
                                                 makeLinkItems("https://l.example/", At(2026, 1, 7)).front(),
                                                 makeMediaItem("https://h/b", At(2026, 1, 6))};
         },
         {"H:January 2026", "M0 -", "F1 -", "L2 -", "M3 -"}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh stack for each case, so no item or layout carries over. The testers are attached
        // before the models are joined here, so they also watch the joining.
        ChatSharedContentModel local;
        ChatSharedContentFilterModel localFilter;
        ChatSharedContentProxyModel localProxy;
        QAbstractItemModelTester t1(&local, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QAbstractItemModelTester t2(&localFilter, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QAbstractItemModelTester t3(&localProxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
        localFilter.setSourceModel(&local);
        localProxy.setColumnCount(c.columns);
        localProxy.setSourceModel(&localFilter);
        // Appended after the stack is connected, so the table results from the proxy following an
        // insertion and not from its first build.
        local.appendItems(c.items());
        EXPECT_EQ(TableOf(localProxy), c.table);
    }
}

TEST_F(SharedContentModelTest, FilterKeepsOneKindNewestFirstAndAColumnChangeRemapsEveryRow) {
    Stack(3);
    // Ten pictures from February 1 to 10, appended oldest first and one at a time. The list keeps
    // them in that order, so the newest first order seen below is the filter's doing.
    for (int i = 0; i < 10; ++i) model.appendItems({makeMediaItem("https://h/" + std::to_string(i), At(2026, 2, 1 + i))});
    model.appendItems({makeFileItem("https://h/f", "f.txt", "TXT", 1, At(2026, 2, 28))});
    filter.setFilterMode(ChatSharedContentFilterModel::Media);
    ASSERT_EQ(filter.rowCount(), 10);
    EXPECT_EQ(filter.index(0, 0).data(ChatSharedContentModel::UrlRole).toString(), "https://h/9");
    EXPECT_EQ(Table().front(), "H:February 2026");
    // One heading plus ten pictures in three columns, which need four rows: 3 + 3 + 3 + 1.
    EXPECT_EQ(proxy.rowCount(), 1 + 4);
    ExpectRoundTrip();

    proxy.setColumnCount(4);
    // The new column count is followed by a rebuild before the table is read again.
    proxy.rebuild();
    // One heading plus rows of 4, 4 and 2 pictures.
    EXPECT_EQ(proxy.rowCount(), 1 + 3);
    // Cells are numbered by list rows: the filter shows M9 down to M0, so the last row holds the
    // two oldest pictures and two fillers.
    EXPECT_EQ(Table().back(), "M1 M0 - -");
    ExpectRoundTrip();

    filter.setFilterMode(ChatSharedContentFilterModel::Files);
    // The file was appended after the ten pictures, hence row 10. Its row has one item cell and
    // three that map to nothing.
    EXPECT_EQ(Table(), (std::vector<std::string>{"H:February 2026", "F10 - - -"}));
}

TEST_F(SharedContentModelTest, ATitleIsSetThroughTheStackAndCleared) {
    Stack();
    model.appendItems(makeLinkItems("https://a.example/x https://b.example/y", At(2026, 6, 1)));
    filter.setFilterMode(ChatSharedContentFilterModel::Links);
    // One heading and two link rows, as both links have the same date.
    ASSERT_EQ(proxy.rowCount(), 3);
    // Created after the filter is set, so it counts the changes made by the title write and not
    // those of the setup.
    QSignalSpy changed(&proxy, &QAbstractItemModel::dataChanged);
    const QModelIndex row = proxy.index(1, 0);
    ASSERT_TRUE(proxy.setData(row, QStringLiteral("Title & <b>"), ChatSharedContentModel::TitleRole));
    // The markup characters must come back unchanged: the model stores the title as plain text and
    // does not escape it.
    EXPECT_EQ(proxy.index(1, 0).data(ChatSharedContentModel::TitleRole).toString(), "Title & <b>");
    ASSERT_EQ(changed.count(), 1);
    // The signal must carry the proxy's own index. One passed on from the filter or the list would
    // belong to another model, and a view on the proxy could not use it.
    EXPECT_EQ(changed.first().at(0).value<QModelIndex>(), row);

    ASSERT_TRUE(proxy.setData(row, QString(), ChatSharedContentModel::TitleRole));
    // Writing a null string removes the title: the role then gives an invalid variant, which
    // differs from an empty string and lets a reader tell that there is no title.
    EXPECT_FALSE(proxy.index(1, 0).data(ChatSharedContentModel::TitleRole).isValid());
    // Only the title can be written, and only on an item.
    EXPECT_FALSE(proxy.setData(row, QStringLiteral("x"), ChatSharedContentModel::UrlRole));
    // Row 0 is the heading and cell (1, 1) lies to the right of the link in its row. Neither maps
    // to an item, so there is nothing to store a title on.
    EXPECT_FALSE(proxy.setData(proxy.index(0, 0), QStringLiteral("x"), ChatSharedContentModel::TitleRole));
    EXPECT_FALSE(proxy.setData(proxy.index(1, 1), QStringLiteral("x"), ChatSharedContentModel::TitleRole));
}

}  // namespace
