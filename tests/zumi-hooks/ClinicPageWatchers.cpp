// The test build's watcher of the clinic page. Qt thread only.
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include <algorithm>
#include <string>

#include "Windows/clinic/ClinicItemWidgets.h"
#include "Windows/clinic/ClinicVisitListView.h"
#include "Windows/clinic/clinic_dashboard_widget.h"
#include "Windows/clinic/clinic_visit_details_widget.h"
#include "Windows/main/ZumiMainWindow.h"
#include "Windows/main/ZumiMainWindowSidebar.h"
#include "zumi-hooks/PageWatchers.h"

namespace {
std::string ClinicAt(QWidget* w, QPoint local) {
    const QPoint at = w->mapToGlobal(local);
    return std::to_string(at.x()) + "," + std::to_string(at.y());
}
}  // namespace

void WatchClinicPageForTest(ZumiMainWindow* window) {
    QPointer<ZumiMainWindow> owner(window);
    LogEachNewLineForTest(window, 250, [owner]() -> std::string {
        if (!owner || !owner->isVisible()) return {};
        std::string line = "Clinic page:";
        if (ZumiMainWindowSidebarItem* entry = owner->SidebarItemWidget(SidebarItemType::Clinic); entry && entry->isVisible()) {
            line += " entry at " + ClinicAt(entry, QPoint(std::min(30, entry->width() / 2), entry->height() / 2));
            line += " badge " + (entry->Badge() && entry->Badge()->isVisible() ? entry->Badge()->text().toStdString() : "none");
        }
        auto* page = dynamic_cast<ClinicDashboardWidget*>(owner->ClinicPage());
        if (!page) return line + " page absent";
        if (!page->isVisible()) return line + " page hidden";
        line += " search at " + ClinicAt(page->searchInput, page->searchInput->rect().center());
        line += " filter \"" + page->searchInput->text().toStdString() + "\"";
        if (page->errorFetchVisitListContainer->isVisible())
            line += " error \"" + page->labErrorFetchVisitListMessage->text().replace('\n', '|').toStdString() + "\"";
        if (page->containerNoPatients->isVisible()) line += " no patients";
        if (page->labNoMatchingPatient->isVisible()) line += " no match";
        ClinicVisitListView* view = page->listView;
        QAbstractItemModel* model = view->model();
        line += " platforms";
        for (int p = 0; model && p < model->rowCount(); ++p) {
            const QModelIndex platform = model->index(p, 0);
            const auto entry = platform.data().value<clinicPlatformPtr_t>();
            line += " {" + (entry && entry->platform ? entry->platform->title : std::string()) +
                    (view->isRowHidden(p, QModelIndex()) ? "|hidden" : "") +
                    (view->rootIndex() == platform ? "|root" : "") + "}";
        }
        line += " rows";
        for (int p = 0; model && p < model->rowCount(); ++p) {
            const QModelIndex platform = model->index(p, 0);
            for (int v = 0; v < model->rowCount(platform); ++v) {
                const QModelIndex index = model->index(v, 0, platform);
                const auto visit = index.data().value<clinicVisitPtr_t>();
                auto* row = qobject_cast<ClinicItemVisitWidget*>(view->indexWidget(index));
                line += " [";
                line += row ? row->labName->text().toStdString() : std::string("unpainted");
                line += std::string("|") + (visit && !visit->acknowledged ? "new" : "seen");
                if (row) line += "|" + row->labClinicName->text().toStdString() + "|" + row->labLastAction->text().left(10).toStdString();
                line += "|at " + ClinicAt(view->viewport(), view->visualRect(index).center()) + "]";
            }
        }
        // The opened visits: their tab in the shared browser and the sign-in reloads in a row.
        line += " tabs";
        for (const auto& [key, details] : page->OpenTabs())
            line += " [" + details->labPatientHeader->text().toStdString() + "|tab " + std::to_string(details->WebTabId()) +
                    "|reloads " + std::to_string(details->ReloadCount()) + "|loads " + std::to_string(details->Loads()) + "]";
        line += std::string(" browser ") + (page->WebView() ? "yes" : "no");
        return line;
    });
}
