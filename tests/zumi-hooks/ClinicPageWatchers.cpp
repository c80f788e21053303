// The test build's watcher of the clinic page. Qt thread only.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <string>

#include "Windows/Chat/ChatMain.h"
#include "Windows/Chat/chat_widget/ChatWidget.h"
#include "Windows/QtGUI/CheckBoxCustom.h"
#include "Windows/QtGUI/ZumiMessageBox.h"
#include "Windows/clinic/ClinicItemWidgets.h"
#include "Windows/clinic/ClinicVisitListView.h"
#include "Windows/clinic/clinic_dashboard_widget.h"
#include "Windows/clinic/clinic_visit_details_widget.h"
#include "Windows/main/NotificationPopUp.h"
#include "Windows/main/ZumiMainWindow.h"
#include "Windows/main/ZumiMainWindowSidebar.h"
#include "zumi-hooks/PageWatchers.h"

namespace {
// Gives a point inside a widget as "x,y" on the screen: with the widget's corner at 100,200, the
// local point 15,10 reads "115,210".
std::string ClinicAt(QWidget* w, QPoint local) {
    const QPoint at = w->mapToGlobal(local);
    return std::to_string(at.x()) + "," + std::to_string(at.y());
}

// A button of the shown visit page: "<name> \"<text>\" on|off at x,y", or "<name> hidden".
std::string ClinicButton(const char* name, QAbstractButton* button) {
    // A button is also not visible when a parent is hidden, as on a tab that is not current. It
    // then reads "hidden" with no text or place, since neither is on screen.
    if (!button->isVisible()) return std::string(" ") + name + " hidden";
    return std::string(" ") + name + " \"" + button->text().toStdString() + "\" " + (button->isEnabled() ? "on" : "off") +
           " at " + ClinicAt(button, button->rect().center());
}

// The open message boxes of the clinic page: their title, text and buttons.
std::string ClinicBoxes() {
    std::string line;
    // The boxes are windows of their own, so they are looked for among the application's top-level
    // widgets and not under the page.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        QString title, text;
        // Class and object name must both match, so other message boxes stay out of the line. The
        // two classes keep their title and text in different places, hence the two branches.
        if (auto* box = qobject_cast<QtMessageBox*>(w); box && box->objectName() == "clinicMessageBox") {
            title = box->Form().labTitle->text();
            text = box->Form().labDescription->text();
        } else if (auto* error = qobject_cast<QMessageBox*>(w); error && error->objectName() == "clinicErrorBox") {
            title = error->windowTitle();
            text = error->text();
        } else {
            continue;
        }
        // A box's text may span lines; simplified() turns each break into one space, which keeps
        // the log entry on a single line.
        line += " box {" + title.toStdString() + "|" + text.simplified().toStdString();
        // The search goes through nested layouts and panels too. The '&' that marks a shortcut key
        // is taken out, so "&Yes" is logged as "Yes".
        for (QPushButton* button : w->findChildren<QPushButton*>())
            if (button->isVisible())
                line += "|[" + button->text().remove('&').toStdString() + " at " + ClinicAt(button, button->rect().center()) + "]";
        line += "}";
    }
    return line;
}
}  // namespace

void WatchClinicPageForTest(ZumiMainWindow* window) {
    // The function below runs long after this call returns. The QPointer turns null when the
    // window is destroyed, and each run tests it before touching anything.
    QPointer<ZumiMainWindow> owner(window);
    LogEachNewLineForTest(window, 250, [owner]() -> std::string {
        if (!owner || !owner->isVisible()) return {};
        std::string line = "Clinic page:";
        if (ZumiMainWindowSidebarItem* entry = owner->SidebarItemWidget(SidebarItemType::Clinic); entry && entry->isVisible()) {
            // The point is near the entry's left edge but stays inside a narrow one: a width of
            // 200 gives x 30, a width of 40 gives x 20.
            line += " entry at " + ClinicAt(entry, QPoint(std::min(30, entry->width() / 2), entry->height() / 2));
            line += " badge " + (entry->Badge() && entry->Badge()->isVisible() ? entry->Badge()->text().toStdString() : "none");
        }
        // The cast gives null both for no page and for a page of another class; the line then ends
        // here but keeps the entry and badge already gathered.
        auto* page = dynamic_cast<ClinicDashboardWidget*>(owner->ClinicPage());
        if (!page) return line + " page absent";
        // The client's own notification popups on screen, and the waiting-room alert's period.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* popup = qobject_cast<NotificationPopUp*>(w); popup && popup->isVisible())
                line += " popup {" + popup->MessageLabel()->text().simplified().toStdString() + " at " +
                        ClinicAt(popup->MessageLabel(), popup->MessageLabel()->rect().center()) + "}";
        // Popups and the alert are added before the visibility test below, so they are reported
        // while another page is in front too.
        line += " alert " + std::to_string(page->AlertInterval()) + (page->AlertBarShown() ? " bar shown" : " bar hidden");
        // With the page hidden its widgets have no useful place on screen, so the line closes with
        // the chat in front, if there is one, and leaves out the sections that follow.
        if (!page->isVisible()) {
            line += " page hidden";
            if (auto* chats = owner->Page<ChatMain>(owner->ChatsPage()); chats && chats->isVisible())
                if (ChatWidget* open = chats->p_GetActiveChatWidget()) {
                    // The log hides account names: the chat is named by the visit of its patient.
                    const std::string account = open->GetChatId().uid.account_name();
                    // Stays "none" when no visit's member has the chat's account. The loops do not
                    // stop at a match, so with several visits of one patient the last in model
                    // order is named.
                    std::string visitId = "none";
                    QAbstractItemModel* model = page->listView->model();
                    // The model has two levels: platforms at the top, their visits as children in
                    // column 0. A null model skips the loop.
                    for (int p = 0; model && p < model->rowCount(); ++p)
                        for (int v = 0; v < model->rowCount(model->index(p, 0)); ++v) {
                            // The row's item travels in its display data. A value of another type
                            // comes out as a null pointer, so each link down to the member is
                            // tested before it is read.
                            const auto visit = model->index(v, 0, model->index(p, 0)).data().value<clinicVisitPtr_t>();
                            if (visit && visit->visit && visit->visit->member && visit->visit->member->zumiid == account)
                                visitId = visit->visit->id;
                        }
                    line += " chat with the patient of " + visitId + " type " +
                            std::to_string(static_cast<int>(open->GetChatId().type));
                }
            return line;
        }
        line += " search at " + ClinicAt(page->searchInput, page->searchInput->rect().center());
        line += " filter \"" + page->searchInput->text().toStdString() + "\"";
        if (page->errorFetchVisitListContainer->isVisible())
            line += " error \"" + page->labErrorFetchVisitListMessage->text().replace('\n', '|').toStdString() + "\"";
        if (page->containerNoPatients->isVisible()) line += " no patients";
        if (page->labNoMatchingPatient->isVisible()) line += " no match";
        ClinicVisitListView* view = page->listView;
        QAbstractItemModel* model = view->model();
        // The section words are written even with no model or no rows, so an empty list still
        // reads "platforms rows presence tabs".
        line += " platforms";
        for (int p = 0; model && p < model->rowCount(); ++p) {
            const QModelIndex platform = model->index(p, 0);
            const auto entry = platform.data().value<clinicPlatformPtr_t>();
            // A platform can be listed yet hidden, or be the root the view is currently opened at:
            // for example " {A|hidden} {B|root}". A platform without data shows an empty title.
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
                // A row has a widget only once the view has set one for its index. Until then the
                // visit is still listed, as "unpainted", with its state and place.
                auto* row = qobject_cast<ClinicItemVisitWidget*>(view->indexWidget(index));
                line += " [";
                line += row ? row->labName->text().toStdString() : std::string("unpainted");
                // A row whose visit is missing counts as "seen"; "new" needs a visit that is not
                // acknowledged.
                line += std::string("|") + (visit && !visit->acknowledged ? "new" : "seen");
                // Ten characters of the last action are kept, so a change further along in that
                // text does not make a different line.
                if (row) line += "|" + row->labClinicName->text().toStdString() + "|" + row->labLastAction->text().left(10).toStdString();
                // visualRect() answers in the viewport's coordinates, so the point is mapped from
                // the viewport; mapping from the view would be off by its frame and margins.
                line += "|at " + ClinicAt(view->viewport(), view->visualRect(index).center()) + "]";
            }
        }
        // The patients' presence as the rows hold it.
        line += " presence";
        // Read from the model and not from row widgets, so visits without a widget are included.
        // Visits without a member are left out, having no name to show.
        for (int p = 0; model && p < model->rowCount(); ++p)
            for (int v = 0; v < model->rowCount(model->index(p, 0)); ++v)
                if (const auto visit = model->index(v, 0, model->index(p, 0)).data().value<clinicVisitPtr_t>();
                    visit && visit->visit && visit->visit->member)
                    line += " [" + visit->visit->member->full_name + ":" + std::to_string(visit->presence) + "]";
        // The opened visits: their tab in the shared browser and the sign-in reloads in a row.
        line += " tabs";
        // Covers the background tabs as well as the current one, while the button section further
        // down describes the current tab alone.
        for (const auto& [key, details] : page->OpenTabs())
            line += " [" + details->labPatientHeader->text().toStdString() + "|tab " + std::to_string(details->WebTabId()) +
                    "|reloads " + std::to_string(details->ReloadCount()) + "|loads " + std::to_string(details->Loads()) + "]";
        line += std::string(" browser ") + (page->WebView() ? "yes" : "no");
        // The shown visit's buttons, the boxes open over the page and the chat shown.
        if (auto* shown = qobject_cast<ClinicVisitDetailsWidget*>(page->tabDetails->currentWidget());
            shown && page->tabDetailsContainer->isVisible()) {
            line += " shown [" + shown->labPatientHeader->text().toStdString() + "]";
            line += ClinicButton("call", shown->btnCall) + ClinicButton("chat", shown->btnChat) +
                    ClinicButton("visitchat", shown->btnVisitChat) + ClinicButton("dropdown", shown->btnVisitChatDropDown) +
                    ClinicButton("checkout", shown->btnCheckout);
            // The title of the web page on screen (the embedded browser is a module of its own:
            // its view is read through Qt's properties). Until the page names itself the view's
            // title is its address, whose query holds the platform's token: not logged.
            for (QWidget* view : page->findChildren<QWidget*>())
                if (view->inherits("QWebEngineView") && view->isVisible()) {
                    // The class is matched by name and the values are read by property name, so no
                    // browser header is needed. A property that does not exist gives an empty
                    // title, reported as "web untitled".
                    const QString title = view->property("title").toString();
                    const QUrl address = view->property("url").toUrl();
                    // Comparing with the address is not enough, because the same address can be
                    // spelled differently in the title; the two prefixes catch those. This test
                    // must stay ahead of the line that logs the title.
                    if (title.isEmpty() || title == address.toString() || title.startsWith("https://") ||
                        title.startsWith("http://"))
                        line += " web untitled";
                    else
                        line += " web {" + title.simplified().toStdString() + "}";
                }
        }
        // The settings button and its menu's switch.
        if (page->btnSettings->isVisible()) line += " settings at " + ClinicAt(page->btnSettings, page->btnSettings->rect().center());
        // The open menu is a top-level window, found by its object name. While it is closed the
        // line has no "switch" part at all, which differs from "switch off".
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "clinicSettingsMenu" && w->isVisible())
                if (auto* box = w->findChild<CheckBoxCustom*>("chkShowDashboard"))
                    line += std::string(" switch ") + (box->chkBox->isChecked() ? "on" : "off") + " at " +
                            ClinicAt(box, box->rect().center());
        line += page->panelDashboardDisabled->isVisible() ? " disabled" : " enabled";
        // Boxes come last and only for a visible page; the earlier returns leave them out.
        line += ClinicBoxes();
        return line;
    });
}
