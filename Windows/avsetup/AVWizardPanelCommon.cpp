/*
 * Gives the wizard's device pages their common frame, look and audio plumbing. A page calls
 * AVWizardBuildPage first, fills the two columns it gets back, and applies the theme once its
 * buttons exist. Its device list starts out disabled through AVWizardPrepareList and is filled by
 * AVWizardFillDeviceList when the audio service can name the devices. Subscriptions are keyed by
 * the page pointer, so a page has to drop them before it dies. The one piece of state kept here is
 * the replaceable clock, guarded by its mutex.
 */
#include "Windows/avsetup/AVWizardPanelCommon.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QListView>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <mutex>
#include <utility>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/login/Welcome/WelcomeSettings.h"

namespace {
std::mutex gWizardClockLock;
std::function<uint32_t()> gWizardClock;

// Changing a dynamic property does not restyle a widget by itself; the unpolish and polish pair
// makes the style match the sheet's theme selectors again.
void AVWizardRepolish(QWidget* w) {
    w->style()->unpolish(w);
    w->style()->polish(w);
}
}  // namespace

QString AVWizardTheme() { return "lightBlue"; }

QString AVWizardPageStyleSheet() {
    return "QWidget { background: transparent; }"
           "QPushButton { border: none; background-color: #73A328; color: white; font-weight: bold;"
           " padding: 5px 15px 5px 15px; }"
           "QPushButton:hover { background-color: #89C62C; }"
           "QPushButton:disabled { background-color: #E0E0E0; }"
           "QWidget#panelLeft { background-color: #FAFEF4; }"
           "QWidget#panelLeft[theme=\"darkBlue\"] { background-color: #303030; }"
           "QWidget#panelRight { background-color: #F2F8E9; }"
           "QWidget#panelRight[theme=\"darkBlue\"] { background-color: #202020; }"
           "QWidget#panelLeft QPushButton[theme=\"lightBlue\"] { background-color: #155197; }"
           "QWidget#panelLeft QPushButton[theme=\"lightBlue\"]:hover { background-color: #2477BD; }"
           "QWidget#panelLeft QPushButton[theme=\"darkBlue\"] { background-color: #2477BD; }"
           "QWidget#panelLeft QPushButton[theme=\"darkBlue\"]:hover { background-color: #155197; }"
           "QWidget#panelLeft QPushButton:disabled { background-color: #E0E0E0; }"
           "QComboBox { background-color: white; }"
           "QWidget#panelRight[theme=\"darkBlue\"] QComboBox { background-color: #202020; color: white; }"
           "QLine, QFrame#line, QFrame#line_2, QFrame#line_3 { color: #EDEEEC; }";
}

void AVWizardApplyTheme(QWidget* page, QWidget* left, QWidget* right) {
    const QString theme = AVWizardTheme();
    // The search covers all descendants, but it finds just the buttons that exist by now, so the
    // page must be complete. A QToolButton is not a QPushButton and is passed over.
    for (QPushButton* button : page->findChildren<QPushButton*>()) {
        button->setProperty("theme", theme);
        AVWizardRepolish(button);
    }
    for (QWidget* panel : {left, right}) {
        panel->setProperty("theme", theme);
        panel->ensurePolished();
    }
}

void AVWizardPrepareList(QComboBox* list) {
    // Preparing the list is no choice of the user's: no index change may reach the page.
    const bool blocked = list->blockSignals(true);
    list->setView(new QListView(list));
    list->clear();
    list->addItem(QWidget::tr("Initializing...", "initializing devices text of device selection combo box - settings"));
    list->setEnabled(false);
    // The earlier state is restored instead of plain false, so a caller that had already blocked
    // the list keeps it blocked.
    list->blockSignals(blocked);
}

std::string AVWizardSupportAddress() { return WelcomeSupportEmail(); }

QString AVWizardContactText() {
    return QString::fromStdString((ZumiFormat(QWidget::tr("Please contact %1%.").toStdString()) % AVWizardSupportAddress()).str());
}

bool AVWizardStartedFromLink() { return ZumiRuntimeSettings::Instance().linkSession; }

void AVWizardFillDeviceList(QComboBox* list, const zumiUI::AVSetupDeviceList& devices, const std::string& storedChoice) {
    const int count = static_cast<int>(devices.names.size());
    QStringList entries;
    if (count == 0) {
        entries << QWidget::tr("Default Device: (none)");
    } else {
        // A default index outside the list, -1 included, leaves the brackets empty instead of
        // reading past the names.
        const std::string defaultName = devices.defaultIndex >= 0 && devices.defaultIndex < count
                                            ? devices.names[static_cast<size_t>(devices.defaultIndex)]
                                            : std::string();
        entries << QString::fromStdString(
            (ZumiFormat(QWidget::tr("Default Device: [%1%]").toStdString()) % defaultName).str());
    }
    for (const std::string& name : devices.names) entries << QString::fromStdString(name);
    int row = 0;
    // Row 0 is the default entry and device i sits in row i + 1. With a stored choice, selected 1
    // gives row 2, while selected -1 falls back to the default device's own row: defaultIndex 0
    // gives row 1. Without a stored choice row 0 stays current.
    if (!storedChoice.empty()) row = 1 + (devices.selected == -1 ? devices.defaultIndex : devices.selected);
    // The pages connect the index change to a slot that sets the device, so an unblocked refill
    // would switch devices on a mere refresh.
    const bool blocked = list->blockSignals(true);
    list->clear();
    list->setEnabled(count > 0);
    list->addItems(entries);
    list->setCurrentIndex(row);
    list->blockSignals(blocked);
    // The popup is made at least as wide as its longest entry, since device names can be wider
    // than the box.
    list->view()->setMinimumWidth(list->view()->sizeHintForColumn(0));
}

AVWizardPanels AVWizardBuildPage(QWidget* page, const char* name, int width, int height, const char* lineName) {
    page->setObjectName(name);
    page->resize(width, height);
    page->setStyleSheet(AVWizardPageStyleSheet());
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    AVWizardPanels panels;
    panels.left = AVWizardChild<QWidget>(page, row, "panelLeft");
    panels.left->setAttribute(Qt::WA_StyledBackground);
    panels.leftColumn = new QVBoxLayout(panels.left);
    // The sheet colours frames named line, line_2 and line_3; a line with another name would miss
    // that rule.
    auto* line = AVWizardChild<QFrame>(page, row, lineName);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    panels.right = AVWizardChild<QWidget>(page, row, "panelRight");
    panels.right->setAttribute(Qt::WA_StyledBackground);
    panels.rightColumn = new QVBoxLayout(panels.right);
    // The stretch goes in before any content, which pushes whatever the page adds later to the
    // bottom.
    panels.rightColumn->addStretch(1);
    return panels;
}

bool AVWizardSubscribe(const void* page, const std::vector<int>& deviceEvents, std::function<void()> initialized,
                       std::function<void()> changed) {
    const zumiUI::AVSetupAudio audio = zumiUI::AVSetupAudio::Get();
    // On false nothing has been registered, so the caller has nothing to undo.
    if (!audio.exists || !audio.exists() || !audio.subscribe) return false;
    audio.subscribe(page, {0}, std::move(initialized));
    audio.subscribe(page, deviceEvents, std::move(changed));
    return true;
}

void AVWizardUnsubscribe(const void* page) {
    if (const auto unsubscribe = zumiUI::AVSetupAudio::Get().unsubscribe) unsubscribe(page);
}

uint32_t AVWizardNowMs() {
    {
        std::lock_guard<std::mutex> g(gWizardClockLock);
        // The replacement clock runs with the mutex held. It must not call either clock function
        // itself, because std::mutex is not recursive.
        if (gWizardClock) return gWizardClock();
    }
    // Cut to 32 bits, the count wraps after about 49.7 days. Unsigned subtraction carries a
    // difference across the wrap: 5 - 4294967290 gives 11.
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void AVWizardSetClockForTesting(std::function<uint32_t()> clock) {
    std::lock_guard<std::mutex> g(gWizardClockLock);
    gWizardClock = std::move(clock);
}
