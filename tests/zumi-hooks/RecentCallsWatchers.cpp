// The test build's watcher of the Recent Calls page. Qt thread only.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocumentFragment>
#include <QToolTip>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "ApplicationLayer/MeetingHistory/ZumiMeetingRecord.h"
#include "Windows/main/ZumiMainWindow.h"
#include "Windows/main/ZumiMainWindowSidebar.h"
#include "Windows/meeting_history/MeetingHistoryListView.h"
#include "Windows/meeting_history/MeetingHistoryWidget.h"
#include "zumi-hooks/PageWatchers.h"

namespace {
// Gives "x,y" on the screen for a point in w's own coordinates. Rows and links below are measured
// in a viewport's coordinates, so they pass the viewport as w, not the view around it.
std::string RecentCallsAt(QWidget* w, QPoint local) {
    const QPoint at = w->mapToGlobal(local);
    return std::to_string(at.x()) + "," + std::to_string(at.y());
}
}  // namespace

// Builds the whole line afresh from the widgets on each call, so the callback keeps no state
// between calls. Parts that are not on screen are left out or named as absent.
void WatchRecentCallsForTest(ZumiMainWindow* window) {
    // The QPointer turns null when the window is destroyed, which the callback tests first; a
    // captured raw pointer would dangle.
    QPointer<ZumiMainWindow> owner(window);
    LogEachNewLineForTest(window, 250, [owner]() -> std::string {
        if (!owner || !owner->isVisible()) return {};
        std::string line = "Recent calls:";
        // The smaller of 30 and half the width keeps the point inside the entry: 200 wide gives x
        // 30, 40 wide gives x 20.
        if (ZumiMainWindowSidebarItem* entry = owner->SidebarItemWidget(SidebarItemType::RecentCalls);
            entry && entry->isVisible())
            // The collapsed sidebar shows only the icon at the entry's left end.
            line += " entry at " + RecentCallsAt(entry, QPoint(std::min(30, entry->width() / 2), entry->height() / 2));
        if (ZumiMainWindowSidebarItem* chats = owner->SidebarItemWidget(SidebarItemType::Chats); chats && chats->isVisible())
            line += " chats entry at " + RecentCallsAt(chats, QPoint(std::min(30, chats->width() / 2), chats->height() / 2));
        auto* page = dynamic_cast<MeetingHistoryWidget*>(owner->RecentCallsPage());
        if (!page || !page->isVisible()) return line + " page none";
        QAbstractItemModel* model = page->listView->model();
        line += " rows";
        // A view without a model yields " rows" with nothing after it.
        for (int i = 0; model && i < model->rowCount(); ++i) {
            const QModelIndex index = model->index(i, 0);
            // indexWidget is null for a row that has no widget yet; such a row still gets a mark,
            // so the later ones keep their place in the list.
            auto* row = dynamic_cast<MeetingHistoryRecordWidget*>(page->listView->indexWidget(index));
            if (!row) {
                line += " [unpainted]";
                continue;
            }
            // The colour is read from the style sheet's text, and the match is case-sensitive.
            const bool red = row->labDisplayName->styleSheet().contains("#FA0000");
            // A negative event type is written as "none" and never reaches MeetingEventTypeName.
            line += " [" + row->labDisplayName->text().toStdString() + "|" +
                    (row->shownEventType < 0 ? std::string("none") : MeetingEventTypeName(row->shownEventType)) +
                    "|" + (red ? "red" : "plain") + "|icon " + (row->labIcon->pixmap().isNull() ? "no" : "yes") +
                    "|at " + RecentCallsAt(page->listView->viewport(), page->listView->visualRect(index).center()) +
                    (page->listView->selectionModel()->isSelected(index) ? "|selected" : "") + "]";
        }
        if (page->panelDetails->isVisible()) {
            line += "; header " + page->labMeetingDetailsHeader->text().toStdString();
            line += "; call at " + RecentCallsAt(page->btnCall, page->btnCall->rect().center());
            line += "; chat at " + RecentCallsAt(page->btnChat, page->btnChat->rect().center());
            // The details as the reader sees them (lines joined by "|"), and where each link is.
            QTextBrowser* details = page->meetingDetailsTextBrowser;
            line += "; details \"" + details->toPlainText().replace('\n', '|').replace(QChar(0x2029), '|').toStdString() + "\"";
            // A fragment is a run of text in one format, so a link with mixed formatting is
            // reported in several pieces.
            for (QTextBlock block = details->document()->begin(); block.isValid(); block = block.next())
                for (auto it = block.begin(); !it.atEnd(); ++it) {
                    const QTextFragment fragment = it.fragment();
                    if (!fragment.isValid() || !fragment.charFormat().isAnchor()) continue;
                    QTextCursor cursor(details->document());
                    // The cursor goes to the middle of the link's text: position 40 and length 11
                    // give 45.
                    cursor.setPosition(fragment.position() + fragment.length() / 2);
                    line += "; link \"" + fragment.text().toStdString() + "\" at " +
                            RecentCallsAt(details->viewport(), details->cursorRect(cursor).center());
                }
        }
        // The tooltip is the application's, so one raised by another widget is reported too.
        if (QToolTip::isVisible())
            line += "; tooltip \"" +
                    QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText().replace('\n', '|').toStdString() + "\"";
        return line;
    });
}
