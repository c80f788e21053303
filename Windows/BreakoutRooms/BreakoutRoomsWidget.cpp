/*
 * Builds the participants panel, chains the model through a sorting proxy to the tree, and keeps
 * the room count that decides whether another room may be asked for. The count has two writers: a
 * click raises it as soon as its request is sent, and the observer brings it into line when the
 * model reports a change. The registration function at the end hands out a factory for the panel
 * and a hook that carries mute changes from the meeting to the panel's model.
 */
#include "Windows/BreakoutRooms/BreakoutRoomsWidget.h"

#include <gloox/jid.h>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Meeting/ZumiBreakoutRooms.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "UIAbstraction/zumiUI.h"
#include "UIAbstraction/zumiUIParticipantsPanel.h"
#include "Windows/BreakoutRooms/BreakoutRoomsTreeView.h"
#include "Windows/QtGUI/CQtWindow.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/meeting/video_master_window.h"

namespace {
constexpr char kPanelStyle[] =
    "#BreakoutRoomsWidget { background-color: white; }\n"
    "QScrollBar:vertical { background: transparent; width: 10px; border-left: 1px solid transparent; "
    "border-bottom: 1px solid transparent; }\n"
    "QScrollBar:vertical:hover { border-left: 1px solid #A4A4A4; border-bottom: 1px solid #A4A4A4; }\n"
    "QScrollBar::handle:vertical { background: #8C8C8C; min-height: 20px; }\n"
    "QScrollBar::handle:vertical:hover { background: #969696; }\n"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }\n"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }";

// The theme selectors match the dynamic property the constructor sets: "lightBlue" gives #155197,
// and a theme without a rule here keeps the green. The last rule repeats the disabled gray because
// a theme rule is as specific as the plain disabled rule and comes later, so a disabled button
// would stay blue.
constexpr char kAddRoomStyle[] =
    "QPushButton { background-color: #4E9600; color: white; padding: 5px 15px 5px 15px; font-weight: bold; "
    "border-radius: 8px; border: 1px solid #BDBDBD; }\n"
    "QPushButton:hover { background-color: #58A500; }\n"
    "QPushButton:pressed { background-color: #498900; }\n"
    "QPushButton:disabled { background-color: #AAAAAA; }\n"
    "QPushButton[theme=\"lightBlue\"] { background-color: #155197; }\n"
    "QPushButton[theme=\"lightBlue\"]:hover { background-color: #2477BD; }\n"
    "QPushButton[theme=\"lightBlue\"]:pressed { background-color: #50AFF7; }\n"
    "QPushButton[theme=\"darkBlue\"] { background-color: #2477BD; }\n"
    "QPushButton[theme=\"darkBlue\"]:hover { background-color: #155197; }\n"
    "QPushButton[theme=\"darkBlue\"]:pressed { background-color: #50AFF7; }\n"
    "QPushButton[theme]:disabled { background-color: #AAAAAA; }";
}  // namespace

// Takes one room off the model's count and compares the rest with the limit. On an addition the
// larger value wins, so that clicks whose rooms have not arrived yet stay counted: with 2 rooms
// and two clicks the counter is 4, the first new room reports count 4, which gives 3, and the
// counter stays 4. After a removal the reported value is taken as it is. A count of 0 is handled
// apart, as it would give -1.
void BreakoutRoomsCountActivityObserver::OnRoomsCountChanged(int count, bool added) {
    if (!panel_) return;
    if (count == 0) {
        panel_->breakoutRoomsCount = 0;
        return;
    }
    int n = count - 1;
    if (added) n = std::max(n, static_cast<int>(panel_->breakoutRoomsCount));
    panel_->breakoutRoomsCount = n;
    panel_->ui_.btnAddRoom->setEnabled(n < BreakoutRoomsWidget::p_Limit());
}

BreakoutRoomsWidget::BreakoutRoomsWidget(QWidget* parent) : QWidget(parent) {
    model = std::make_shared<BreakoutRoomsTreeModel>();
    proxy = std::make_shared<BreakoutRoomsSortFilterModel>();
    zumiLog("BreakoutRooms:: Creating BreakoutRoomsWidget object", 2);
    p_BuildForm();
    ui_.labTitle->setText(QString::fromStdString(::tr("Participants", "")));
    ui_.btnAddRoom->setText(
        QString::fromStdString(::tr("+ Add Breakout Room", "add breakout room button text in participants window")));
    const QString theme = QString::fromStdString(UIThemeName());
    ui_.centralWidget->setProperty("theme", theme);
    ui_.btnAddRoom->setProperty("theme", theme);
    // Qt does not evaluate stylesheet selectors again when a dynamic property changes, so the
    // button is polished anew to pick up its theme colours.
    ui_.btnAddRoom->style()->unpolish(ui_.btnAddRoom);
    ui_.btnAddRoom->style()->polish(ui_.btnAddRoom);
    // Qt::Dialog makes the panel a window of its own even with a parent. It has no system frame,
    // so the title bar and close button from p_BuildForm take its place.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    connect(ui_.btnAddRoom, &QPushButton::clicked, this, &BreakoutRoomsWidget::p_OnBtnAddRoom);
    connect(ui_.btnClose, &QPushButton::clicked, this, &QWidget::close);
    proxy->setDynamicSortFilter(true);
    proxy->setSourceModel(model.get());
    // Dynamic sorting takes effect only once a sort column is set; without this call the rows
    // would stay in source order. expandAll below opens the rooms already there, and the tree's
    // rowsInserted opens later ones.
    proxy->sort(0, Qt::AscendingOrder);
    ui_.breakoutRoomsTreeView->setModel(proxy.get());
    ui_.breakoutRoomsTreeView->expandAll();
    resizeControls = new CQtResizeControls(this);
    if (!countObserver) countObserver = std::make_shared<BreakoutRoomsCountActivityObserver>(this);
    model->AddCountObserver(countObserver);
    zumiLog("BreakoutRooms:: BreakoutRoomsWidget object created", 2);
}

// The observer goes first: it holds a plain pointer to this panel, while the model can outlive the
// panel through a shared_ptr taken from Model(). The tree is detached here because child widgets
// are deleted in QWidget's destructor, after the members model and proxy are gone.
BreakoutRoomsWidget::~BreakoutRoomsWidget() {
    if (countObserver && model) model->RemoveCountObserver(countObserver.get());
    // The view lets go of the proxy, and the proxy of the model, before either goes.
    if (ui_.breakoutRoomsTreeView) ui_.breakoutRoomsTreeView->setModel(nullptr);
    if (proxy) proxy->setSourceModel(nullptr);
    countObserver.reset();
}

void BreakoutRoomsWidget::p_BuildForm() {
    setObjectName("BreakoutRoomsWidget");
    setWindowTitle("Form");
    resize(350, 697);
    setMinimumWidth(300);
    setStyleSheet(kPanelStyle);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    ui_.centralWidget = new QWidget(this);
    ui_.centralWidget->setObjectName("centralWidget");
    ui_.centralWidget->setAttribute(Qt::WA_StyledBackground);
    ui_.centralWidget->setStyleSheet("#centralWidget { border: 1px solid #B2B2B2; background-color: white; }\n"
                                     "#centralWidget[theme=\"darkBlue\"] { background-color: #202020; }");
    outer->addWidget(ui_.centralWidget);
    auto* layout = new QVBoxLayout(ui_.centralWidget);
    layout->setContentsMargins(0, 0, 0, 11);
    layout->setSpacing(0);

    ui_.titleBar = new QWidget(ui_.centralWidget);
    ui_.titleBar->setObjectName("titleBar");
    ui_.titleBar->setAttribute(Qt::WA_StyledBackground);
    ui_.titleBar->setFixedHeight(29);
    ui_.titleBar->setStyleSheet("#titleBar { background-color: #C0C0C0; }");
    auto* title = new QHBoxLayout(ui_.titleBar);
    title->setContentsMargins(10, 0, 1, 0);
    ui_.labTitle = new QLabel("Participants", ui_.titleBar);
    ui_.labTitle->setObjectName("labTitle");
    ui_.labTitle->setTextFormat(Qt::PlainText);
    ui_.labTitle->setStyleSheet("background: transparent;");
    title->addWidget(ui_.labTitle);
    title->addStretch(1);
    ui_.btnClose = new QPushButton(ui_.titleBar);
    ui_.btnClose->setObjectName("btnClose");
    ui_.btnClose->setFixedSize(24, 24);
    ui_.btnClose->setStyleSheet(
        "QPushButton { border: none; border-image: url(:/images/images/buttons/close-normal.svg); }\n"
        "QPushButton:hover { background-color: #D8D8D8; }\n"
        "QPushButton:pressed { border-image: url(:/images/images/buttons/close-pressed.svg); }");
    title->addWidget(ui_.btnClose);
    layout->addWidget(ui_.titleBar);

    ui_.breakoutRoomsTreeView = new BreakoutRoomsTreeView(ui_.centralWidget);
    ui_.breakoutRoomsTreeView->setObjectName("breakoutRoomsTreeView");
    layout->addWidget(ui_.breakoutRoomsTreeView, 1);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    ui_.btnAddRoom = new QPushButton("+ Add Breakout Room", ui_.centralWidget);
    ui_.btnAddRoom->setObjectName("btnAddRoom");
    QFont font("Arial");
    font.setFamilies({"Arial", "Microsoft YaHei"});
    font.setBold(true);
    ui_.btnAddRoom->setFont(font);
    ui_.btnAddRoom->setStyleSheet(kAddRoomStyle);
    bottom->addWidget(ui_.btnAddRoom);
    bottom->addStretch(1);
    layout->addLayout(bottom);
}

int BreakoutRoomsWidget::p_Limit() {
    const int limit = ZumiRuntimeSettings::Instance().maxBreakoutRoomsCount;
    // A negative setting means the default of 20. Zero is kept and allows no room, since the
    // callers test for a count below the limit.
    return limit < 0 ? 20 : limit;
}

// The room is counted when the request goes out, not when it appears, so quick clicks cannot pass
// the limit. With a limit of 20 and a count of 19, one click sends a request, makes it 20 and
// disables the button.
void BreakoutRoomsWidget::p_OnBtnAddRoom() {
    if (breakoutRoomsCount < p_Limit()) {
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        const UID self = UID::myself();
        auto service = ZumiService<ZumiBreakoutRooms>::Instance();
        auto processor = XMPP::CurrentProcessor();
        // Only a request that went out counts: a click that sent nothing must not use up the
        // limit, or repeated clicks would disable the button with no room made.
        if (conference && !self.IsNull() && conference->IsUserModerator(self) && service && processor) {
            const std::string name = service->GetNextRoomName();
            zumiLog("BreakoutRooms:: add room " + name, 2);
            processor->AddBreakoutRoom(name);
            ++breakoutRoomsCount;
        } else {
            // Also logged when one of the services or the processor is missing, not just for a
            // user who is no moderator.
            zumiLog("BreakoutRoomsWidget::p_OnBtnAddRoom not a moderator", 2);
        }
    }
    ui_.btnAddRoom->setEnabled(breakoutRoomsCount < p_Limit());
}

void BreakoutRoomsWidget::showEvent(QShowEvent* event) {
    zumiLog("BreakoutRooms:: Widget showEvent", 2);
    QWidget::showEvent(event);
}

void BreakoutRoomsWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Closing the panel with btnClose leads here too, since close() hides the window.
    emit OnHide();
}

void BreakoutRoomsWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Created late in the constructor, after p_BuildForm has already resized the panel, hence the
    // null check.
    if (resizeControls) resizeControls->UpdateGeometry();
}

void RegisterBreakoutRoomsPanel() {
    BreakoutRoomsPanelHooks hooks;
    hooks.createPanel = [](QWidget* parent) -> QWidget* { return new BreakoutRoomsWidget(parent); };
    BreakoutRoomsPanelHooks::Set(std::move(hooks));
    zumiUI::ParticipantsPanelHooks panelHooks;
    panelHooks.participantAudioMuted = [](const UID& user, bool muted) {
        const auto jid = user.IsNull() ? nullptr : user.jid();
        if (!jid) return;
        // The posted function owns a copy of the jid text, since the UID reference need not
        // outlive the hook's call. Window and panel are looked up when it runs, not when it is
        // posted, because either may have come or gone by then; without a panel the change is
        // dropped.
        zumiUI::PostToUI([fullJid = jid->full(), muted] {
            CVideoMasterWindow* master = CVideoMasterWindow::GetVideoMasterWindow();
            auto* panel = master ? qobject_cast<BreakoutRoomsWidget*>(master->BreakoutRoomsPanel()) : nullptr;
            if (panel && panel->Model()) panel->Model()->SetParticipantAudioMuted(fullJid, muted);
        });
    };
    zumiUI::ParticipantsPanelHooks::Set(std::move(panelHooks));
}
