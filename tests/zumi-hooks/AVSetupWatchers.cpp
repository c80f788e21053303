// The test build's watcher of the audio/video set-up (ZUMI_TEST_AVSETUP): once the Settings
// page is chosen, each change is one "AV setup:" line: where the page's wizard entry is, the
// wizard's page, every visible enabled button of that page with where a pointer reaches it,
// the meters' sums, the speaker list's choice (text and row), place and open popup, the microphone picture,
// the preview's screen rectangle and its status line, and the summary's verdict. The wizard
// is placed at a fixed spot of the screen so that it stays on the screen, at its top right
// corner.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <cstdlib>
#include <string>

#include "Windows/QtGUI/VideoRenderWidget.h"
#include "Windows/avsetup/AVWizardPanelMicrophone.h"
#include "Windows/avsetup/AVWizardPanelSpeaker.h"
#include "Windows/avsetup/AVWizardPanelSummary.h"
#include "Windows/avsetup/AVWizardPanelVideo.h"
#include "Windows/avsetup/AVWizardVolumeDotsWidget.h"
#include "Windows/avsetup/AVWizardWindow.h"
#include "Windows/QtGUI/HorizontalWestTabWidget.h"
#include "Windows/avsetup/AVSetupVideoWidget.h"
#include "Windows/settings/auto_accept_option_widget.h"
#include "Windows/settings/settings_widget.h"
#include "Windows/settings/statistics_window.h"
#include "Windows/settings/video_settings_widget.h"
#include "zumi-hooks/PageWatchers.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTableWidget>

namespace {
// The screen position of a point given in the widget's own coordinates, as "x,y": for a widget
// whose corner is at 100,50, the point (8, 10) gives "108,60".
std::string AVSetupAt(QWidget* w, QPoint local) {
    const QPoint at = w->mapToGlobal(local);
    return std::to_string(at.x()) + "," + std::to_string(at.y());
}
// The same for the widget's centre. QRect::center() rounds down from the last pixel, so an 80 by
// 20 widget at 100,50 gives "139,59".
std::string AVSetupAt(QWidget* w) {
    const QPoint at = w->mapToGlobal(w->rect().center());
    return std::to_string(at.x()) + "," + std::to_string(at.y());
}

// Searches the whole tree below the page, not just its direct children. A button that is hidden,
// lies in a hidden parent or is greyed is left out, so a name in the line means that the button
// can be pressed now.
std::string AVSetupButtons(QWidget* page) {
    std::string line;
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->isEnabled()) line += " " + b->objectName().toStdString() + " at " + AVSetupAt(b) + ";";
    return line;
}
}  // namespace

// Does nothing unless the variable is set; its value is not looked at. Otherwise it starts two
// watchers, one for the Settings page with the statistics window and one for the wizard.
void WatchAVSetupForTest(QWidget* settingsPage) {
    if (!std::getenv("ZUMI_TEST_AVSETUP")) return;
    // The Settings page's tabs and options (where a pointer reaches each, and its state), and
    // the statistics window (its rectangle, rows and the first selected user).
    LogEachNewLineForTest(settingsPage, 100, [settingsPage]() -> std::string {
        std::string line = "Settings general:";
        // The cast gives null for a page of another class. That case and a page not on screen both
        // read "hidden", and the statistics part below still runs.
        auto* page = qobject_cast<SettingsWidget*>(settingsPage);
        if (page && page->isVisible()) {
            QTabBar* bar = page->tabWidget->tabBar();
            // The chosen tab is written with a blank, "tab 1;", while the positions that follow
            // have none, "tab0 at 40,12;", so the two can be told apart.
            line += " tab " + std::to_string(page->tabWidget->currentIndex()) + ";";
            for (int i = 0; i < bar->count(); ++i) {
                // tabRect is in the tab bar's coordinates, so the bar has to map it, not the page.
                const QPoint at = bar->mapToGlobal(bar->tabRect(i).center());
                line += " tab" + std::to_string(i) + " at " + std::to_string(at.x()) + "," + std::to_string(at.y()) + ";";
            }
            // A box without an object name is skipped, as the line would have nothing to call it
            // by. One that is checked but cannot be changed reads "name at x,y on greyed;".
            for (QCheckBox* box : page->findChildren<QCheckBox*>())
                if (box->isVisible() && !box->objectName().isEmpty())
                    // Its indicator, at the left: the box is as wide as the page.
                    line += " " + box->objectName().toStdString() + " at " +
                            AVSetupAt(box, QPoint(8, box->height() / 2)) + (box->isChecked() ? " on" : " off") +
                            (box->isEnabled() ? ";" : " greyed;");
            // isVisible() stays true for a button scrolled out of view, but its visibleRegion() is
            // then empty. Such a button reads "hidden", and its position is not one a pointer can
            // reach until the page is scrolled.
            for (QRadioButton* radio : page->findChildren<QRadioButton*>())
                if (radio->isVisible() && !radio->objectName().isEmpty())
                    line += " " + radio->objectName().toStdString() + " at " +
                            AVSetupAt(radio, QPoint(8, radio->height() / 2)) + (radio->isChecked() ? " on" : " off") +
                            (radio->visibleRegion().isEmpty() ? " hidden;" : ";");
            // The automatic acceptance block: its search field (and whether the page's scroll
            // area shows it), the suggestions under it and the users listed.
            if (auto* accept = page->findChild<AutoAcceptOptionWidget*>(); accept && accept->isVisible()) {
                // Two separate facts: whether the field takes input, and whether any of it shows
                // in the scroll area. A field can be "enabled" and "hidden" at once.
                QLineEdit* edit = accept->editSearch;
                line += " editSearch at " + AVSetupAt(edit) + (edit->isEnabled() ? " enabled" : " disabled") +
                        (edit->visibleRegion().isEmpty() ? " hidden;" : " shown;");
                if (accept->Popup()->isVisible())
                    for (int i = 0; i < accept->Popup()->count(); ++i) {
                        // visualItemRect is in the coordinates of the list's viewport, so the
                        // viewport maps it to the screen.
                        QListWidgetItem* item = accept->Popup()->item(i);
                        line += " suggestion" + std::to_string(i) + " at " +
                                AVSetupAt(accept->Popup()->viewport(), accept->Popup()->visualItemRect(item).center()) +
                                " \"" + item->text().toStdString() + "\";";
                    }
                // Lists the users in row order, with those scrolled out of the list's view too,
                // and without positions.
                for (int i = 0; i < accept->listUsers->count(); ++i)
                    line += " listed \"" + accept->listUsers->item(i)->text().toStdString() + "\";";
            }
            // An extra camera section's lists are named after its feed ("aux1.comboCamera").
            const auto sectionOf = [](QWidget* w) -> std::string {
                // The nearest enclosing section gives the prefix. The walk ends at the window,
                // which has no parent; a list outside such a section keeps its plain name, so
                // "comboCamera" and "aux1.comboCamera" stay apart.
                for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
                    if (auto* section = qobject_cast<CameraAuxSettingsWidget*>(p))
                        return "aux" + std::to_string(int(section->FeedId())) + ".";
                return std::string();
            };
            // Each list gives its position, its chosen text in quotes and its number of entries,
            // with "open" while its popup shows: comboCamera at 300,200 "Front" of 2 open;
            for (QComboBox* combo : page->findChildren<QComboBox*>())
                if (combo->isVisible() && !combo->objectName().isEmpty())
                    line += " " + sectionOf(combo) + combo->objectName().toStdString() + " at " + AVSetupAt(combo) + " \"" +
                            combo->currentText().toStdString() + "\" of " + std::to_string(combo->count()) +
                            (combo->view()->isVisible() ? " open" : "") + ";";
            // Only these buttons are written: names that begin with "btnPlay" and the two exact
            // ones. Another button of the page needs its name added here before it shows in the
            // line.
            for (QPushButton* button : page->findChildren<QPushButton*>())
                if (button->isVisible() && (button->objectName().startsWith("btnPlay") || button->objectName() == "btnModifyPIN" ||
                                            button->objectName() == "btnAddCamera"))
                    line += " " + button->objectName().toStdString() + " at " + AVSetupAt(button) + ";";
            // The end point lies 3 pixels in from the right edge at half the height: a slider of
            // 200 by 20 gives its local point (197, 10).
            for (QSlider* slider : page->findChildren<QSlider*>())
                if (slider->isVisible() && !slider->objectName().isEmpty())
                    // Its value, and where its groove ends at the right.
                    line += " " + slider->objectName().toStdString() + " " + std::to_string(slider->value()) +
                            " end " + AVSetupAt(slider, QPoint(slider->width() - 3, slider->height() / 2)) + ";";
            if (page->panelCamera->isVisible()) {
                // The preview is given as its top left corner, width and height, where the
                // controls above give one point. After "frame" comes the width of the last frame,
                // which is separate from the widget's own width.
                QWidget* preview = page->panelCamera->Preview();
                const QPoint at = preview->mapToGlobal(QPoint(0, 0));
                line += " preview " + std::to_string(at.x()) + "," + std::to_string(at.y()) + "," +
                        std::to_string(preview->width()) + "," + std::to_string(preview->height()) + " frame " +
                        std::to_string(page->panelCamera->Preview()->LastFrameSize().width()) + ";";
                // Extra cameras follow the same pattern under their feed number, such as "aux1
                // preview 10,20,320,180 frame 640;". Sections not on screen are skipped.
                for (const auto& [feed, section] : page->panelCamera->Sections()) {
                    if (!section->isVisible()) continue;
                    AVSetupVideoWidget* aux = section->Preview();
                    const QPoint corner = aux->mapToGlobal(QPoint(0, 0));
                    line += " aux" + std::to_string(int(feed)) + " preview " + std::to_string(corner.x()) + "," +
                            std::to_string(corner.y()) + "," + std::to_string(aux->width()) + "," +
                            std::to_string(aux->height()) + " frame " + std::to_string(aux->LastFrameSize().width()) + ";";
                }
            }
        } else {
            line += " hidden;";
        }
        if (StatisticsWindow* stats = StatisticsWindow::Current(); stats && stats->isVisible()) {
            // frameGeometry() takes in the title bar and borders, so this is the rectangle the
            // whole window covers on the screen.
            const QRect g = stats->frameGeometry();
            line += " stats at " + std::to_string(g.x()) + "," + std::to_string(g.y()) + "," + std::to_string(g.width()) +
                    "," + std::to_string(g.height()) + " rows " + std::to_string(stats->tableUsers->rowCount()) +
                    " advanced " + (stats->Advanced() ? "1" : "0") + ";";
        } else {
            line += " stats none;";
        }
        return line;
    });
    // The page is both the watcher's owner and the place where the wizard's entry button is looked
    // up.
    WatchAVWizardForTest(settingsPage, settingsPage);
}

// Watches the wizard alone and checks no environment variable, so that choice is the caller's. The
// page may be null; the line then leaves out the entry button. It is held by a QPointer, which
// turns null when the page is destroyed, so an owner that outlives the page does no harm.
void WatchAVWizardForTest(QObject* owner, QWidget* settingsPage) {
    LogEachNewLineForTest(owner, 100, [settingsPage = QPointer<QWidget>(settingsPage)]() -> std::string {
        std::string line = "AV setup:";
        if (QWidget* entry = settingsPage ? settingsPage->findChild<QWidget*>("btnAVSetupWizard") : nullptr;
            entry && entry->isVisible())
            line += " entry at " + AVSetupAt(entry) + ";";
        // Asked for afresh on each pass, since the wizard may open or close between two of them.
        // No wizard and a hidden one read the same, "wizard none".
        CAVWizardWindow* wizard = CAVWizardWindow::Current();
        if (!wizard || !wizard->isVisible()) return line + " wizard none";
        if (QScreen* screen = wizard->screen()) {
            // QRect::right() is the last pixel inside, hence the 1 added: on a screen from 0 to
            // 1919 with a frame 800 wide, the corner is 1919 + 1 - 800 = 1120, at height 0.
            const QPoint corner(screen->geometry().right() + 1 - wizard->frameGeometry().width(), 0);
            // pos() counts the window frame, as the width above does. The wizard is moved only
            // when it is off the spot, which also puts it back after its width changes.
            if (wizard->pos() != corner) wizard->move(corner);
        }
        line += " page " + std::to_string(wizard->CurrentPage()) + ";";
        switch (wizard->CurrentPage()) {
            case CAVWizardWindow::kPageVideo: {
                AVWizardPanelVideo* page = wizard->PanelVideo();
                line += AVSetupButtons(page);
                QWidget* preview = page->Preview();
                const QPoint at = preview->mapToGlobal(QPoint(0, 0));
                line += " preview " + std::to_string(at.x()) + "," + std::to_string(at.y()) + "," +
                        std::to_string(preview->width()) + "," + std::to_string(preview->height()) + ";";
                auto* status = page->findChild<QLabel*>("labStatusMsg");
                // A shown message stands in quotes and the bare word hidden does not, so a message
                // with that very text could not be mistaken for a hidden label.
                line += " status " + (status->isVisible() ? "\"" + status->text().toStdString() + "\"" : "hidden") + ";";
                line += " camera \"" + page->CameraList()->currentText().toStdString() + "\";";
                break;
            }
            case CAVWizardWindow::kPageSpeaker:
                line += AVSetupButtons(wizard->PanelSpeaker());
                line += " dots " + std::to_string(wizard->PanelSpeaker()->Meter()->SampleSum()) + ";";
                line += " speaker \"" + wizard->PanelSpeaker()->DeviceList()->currentText().toStdString() + "\";";
                // The row tells apart two devices with the same name, which the text alone cannot;
                // it is -1 when nothing is chosen.
                line += " speakerRow " + std::to_string(wizard->PanelSpeaker()->DeviceList()->currentIndex()) + ";";
                line += " speakerList at " + AVSetupAt(wizard->PanelSpeaker()->DeviceList()) + ";";
                // The std::string is needed: without it the + would join two character pointers,
                // which does not compile.
                line += std::string(" speakerPopup ") +
                        (wizard->PanelSpeaker()->DeviceList()->view()->isVisible() ? "1" : "0") + ";";
                break;
            case CAVWizardWindow::kPageMicrophone: {
                AVWizardPanelMicrophone* page = wizard->PanelMicrophone();
                line += AVSetupButtons(page);
                line += " dots " + std::to_string(page->Meter()->SampleSum()) + ";";
                line += std::string(" red ") + (page->findChild<QLabel*>("imgMicActive")->isVisible() ? "1" : "0") + ";";
                line += " microphone \"" + page->DeviceList()->currentText().toStdString() + "\";";
                break;
            }
            case CAVWizardWindow::kPageSummary: {
                AVWizardPanelSummary* page = wizard->PanelSummary();
                line += AVSetupButtons(page);
                // This label alone decides the verdict; whenever it is not visible, the page reads
                // "incomplete".
                line += page->findChild<QLabel*>("labSetupComplete")->isVisible() ? " complete;" : " incomplete;";
                break;
            }
            // A page without a case of its own still has its number in the line, with nothing
            // after it.
            default:
                break;
        }
        return line;
    });
}
