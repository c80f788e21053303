/*
 * Runs the bar through which the user takes or releases control of one participant, removes him,
 * or reaches his microphones and cameras. The buttons change the controlled user through
 * VideoClusterManager, while questions and removal go through VideoClusterHooks. States pushed in
 * by UpdateMicState and UpdateRemoteCameras decide which device buttons show and are kept for the
 * later click. Whatever changes the bar's content ends in Refit, whose signal lets the owning
 * group place the bar again. Visibility combines the group's last wish with whether the cameras
 * menu is open.
 */
#include "Windows/meeting/video_cluster/floating_options.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

#include "Tools/Localization/CLocalizedStringManager.h"
#include "UIAbstraction/zumiUIRemoteParticipant.h"
#include "Windows/meeting/RemoteParticipantControls.h"

#include "Windows/meeting/video_cluster/video_cluster_container_window.h"
#include "Windows/meeting/video_cluster/video_cluster_hooks.h"
#include "Windows/meeting/video_cluster/video_cluster_manager.h"

namespace {
QString OptionsTr(const char* text) { return QCoreApplication::translate("FloatingOptions", text); }

// A confirmation text naming a participant: the language tables hold it with its "%1%"
// placeholder, filled after the translation. The name is the participant's own text, escaped
// so it shows as it is and never becomes markup.
QString NamedText(const char* text, const std::string& name) {
    // QString::replace fills every placeholder, which the release question needs because it names
    // the user twice. QString::arg would not fit: it takes only "%1" and would leave the last
    // percent sign behind the name. A name such as A<b> becomes A&lt;b&gt; before it enters the
    // marked-up text.
    return OptionsTr(text).replace(QStringLiteral("%1%"), QString::fromStdString(name).toHtmlEscaped());
}
}  // namespace

FloatingOptions::FloatingOptions(QWidget* parent, const UID& user) : QWidget(parent), m_user(user) {
    // A plain QWidget subclass paints no style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setObjectName("FloatingOptions");
    resize(447, 49);
    auto* outer = new QHBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    m_widget = new QWidget(this);
    m_widget->setObjectName("widget");
    m_widget->setStyleSheet(
        "#widget{background-color:rgba(57,57,57,230);border-radius:3px;}"
        "QPushButton{color:white;background-color:rgba(47,93,218,230);border:none;border-radius:3px;padding:5px;"
        "min-width:60px;}QPushButton:hover{background-color:rgba(57,123,238,230);}");
    outer->addWidget(m_widget);
    auto* bar = new QHBoxLayout(m_widget);
    bar->setContentsMargins(8, 8, 8, 8);
    m_btnKick = new QPushButton(OptionsTr("Remove"), m_widget);
    m_btnKick->setObjectName("btnKick");
    // The button's own style sheet wins over the one on m_widget, which is how this button turns
    // red while the others stay blue.
    m_btnKick->setStyleSheet("QPushButton{color:white;background-color:rgba(236,70,79,230);border:none;"
                             "border-radius:3px;padding:5px;}QPushButton:hover{background-color:rgba(246,85,89,230);}");
    bar->addWidget(m_btnKick);
    m_panelControlEnabled = new QWidget(m_widget);
    m_panelControlEnabled->setObjectName("panelControlEnabledContainer");
    m_panelControlEnabled->setStyleSheet("#panelControlEnabledContainer\n{\n    background-color : transparent;\n}\n");
    auto* control = new QHBoxLayout(m_panelControlEnabled);
    control->setSpacing(6);
    control->setContentsMargins(0, 0, 0, 0);
    m_btnRemoteMic = new QPushButton(OptionsTr("Mic"), m_panelControlEnabled);
    m_btnRemoteMic->setObjectName("btnRemoteMic");
    m_btnRemoteCameras = new QPushButton(OptionsTr("Cameras"), m_panelControlEnabled);
    m_btnRemoteCameras->setObjectName("btnRemoteCameras");
    m_btnExitControl = new QPushButton(OptionsTr("Exit Control"), m_panelControlEnabled);
    m_btnExitControl->setObjectName("btnExitControl");
    control->addWidget(m_btnRemoteMic);
    control->addWidget(m_btnRemoteCameras);
    control->addWidget(m_btnExitControl);
    bar->addWidget(m_panelControlEnabled);
    m_btnStartControl = new QPushButton(OptionsTr("Control"), m_widget);
    m_btnStartControl->setObjectName("btnStartControl");
    m_btnStartControl->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    bar->addWidget(m_btnStartControl);
    // Each shows once the participant announces microphones or cameras.
    m_btnRemoteMic->hide();
    m_btnRemoteCameras->hide();
    connect(m_btnRemoteMic, &QPushButton::clicked, this, &FloatingOptions::p_OnBtnRemoteMic);
    connect(m_btnRemoteCameras, &QPushButton::clicked, this, &FloatingOptions::ShowRemoteCamerasMenu);
    connect(m_btnStartControl, &QPushButton::clicked, this, &FloatingOptions::OnBtnControl);
    connect(m_btnExitControl, &QPushButton::clicked, this, &FloatingOptions::OnBtnExitControl);
    connect(m_btnKick, &QPushButton::clicked, this, &FloatingOptions::OnBtnKick);
    // The bar starts in the "not controlled" state: the panel is hidden and the start button
    // visible. The size is fitted after that, so the hidden panel takes no room.
    m_panelControlEnabled->hide();
    adjustSize();
}

// Qt's show() and hide() both end here, so this also catches a plain hide(). While the menu is
// open such a hide() is only remembered in m_bWantVisible, and the menu's closing handler applies
// it.
void FloatingOptions::setVisible(bool visible) {
    m_bWantVisible = visible;
    QWidget::setVisible(m_bMenuOpen || visible);
}

// Works from the inside out, since each adjustSize uses the size its content needs at that moment.
// The signal comes last so that the group centres the bar with its final width.
void FloatingOptions::Refit() {
    m_panelControlEnabled->adjustSize();
    m_widget->adjustSize();
    adjustSize();
    emit OnSizeChanged();
}

// With nobody under control the bar takes over at once. Otherwise the current user is named in a
// question, and control changes only after the answer; without a confirm hook nothing happens in
// that case.
void FloatingOptions::OnBtnControl() {
    const auto hooks = VideoClusterHooks::Get();
    const UID current = hooks.interactUser ? hooks.interactUser() : UID();
    if (current.IsNull()) {
        p_TakeControl();
        return;
    }
    if (!hooks.confirm) return;
    const std::string name = hooks.displayName ? hooks.displayName(current) : std::string();
    hooks.confirm(parentWidget(), OptionsTr("Release control"),
                  NamedText("You are currently connected to <b>%1%</b>. If you want to control another user, you will "
                            "need to release control of <b>%1%</b> first. Please confirm if you would like to release "
                            "control now.",
                            name),
                  OptionsTr("Release control"), OptionsTr("Return to call"),
                  [self = QPointer<FloatingOptions>(this)] {
                      if (self) self->p_TakeControl();
                  });
}

// The two visibilities set here must match those in the group's p_OnInteractUserChange, which sets
// the same pair when the controlled user changes. If the manager lists a window for this user in
// UserWindows, that window also becomes the main one.
void FloatingOptions::p_TakeControl() {
    VideoClusterManager::Instance()->SetInteractUser(m_user);
    m_panelControlEnabled->show();
    m_btnStartControl->hide();
    Refit();
    const auto& windows = VideoClusterManager::Instance()->UserWindows();
    if (const auto it = windows.find(m_user); it != windows.end() && it->second)
        VideoClusterManager::Instance()->SetMainVideoContainerWindow(it->second);
}

void FloatingOptions::OnBtnExitControl() {
    // An empty UID stands for nobody being controlled; OnBtnControl reads the same value as
    // permission to take over without a question.
    VideoClusterManager::Instance()->SetInteractUser(UID());
    m_panelControlEnabled->hide();
    m_btnStartControl->show();
    Refit();
}

// Asks before removing and gives up if there is no way to ask. The user is copied into the answer,
// and the remove hook is fetched only when the answer arrives.
void FloatingOptions::OnBtnKick() {
    const auto hooks = VideoClusterHooks::Get();
    if (!hooks.confirm) return;
    const std::string name = hooks.displayName ? hooks.displayName(m_user) : std::string();
    hooks.confirm(window(), OptionsTr("Remove User"),
                  NamedText("Are you sure you want to remove <b>%1%</b> from this meeting?", name),
                  OptionsTr("Remove User"), OptionsTr("Return to Call"),
                  [self = QPointer<FloatingOptions>(this), user = m_user] {
                      // The box stays with the meeting window while the participant may leave:
                      // once his group (and this bar) went, the answer is about a presence that
                      // ended, and must not remove him when he has come back in the meantime.
                      if (!self) return;
                      if (const auto remove = VideoClusterHooks::Get().removeUser) remove(user);
                  });
}

void FloatingOptions::UpdateMicState(const MicState& state) {
    // The state is kept because p_OnBtnRemoteMic derives from it which way to switch.
    m_micState = state;
    if (state.mics.empty()) {
        m_btnRemoteMic->hide();
    } else {
        // The text names the microphone in use, not the one a click leads to: activeMic 1 reads
        // "Stethoscope Mode", 0 reads "Mic Mode".
        m_btnRemoteMic->setText(QString::fromStdString(::tr(state.activeMic != 0 ? "Stethoscope Mode" : "Mic Mode", "")));
        m_btnRemoteMic->show();
        m_btnRemoteMic->adjustSize();
    }
    Refit();
}

void FloatingOptions::UpdateRemoteCameras(const CameraState& cameras) {
    m_cameras = cameras;
    m_btnRemoteCameras->setVisible(!cameras.cameras.empty());
    Refit();
}

// Asks for the opposite of the last reported state: activeMic 0 sends true, 1 sends false. The
// button's text is left alone here and follows with the next UpdateMicState.
void FloatingOptions::p_OnBtnRemoteMic() {
    // The participant's client goes to its stethoscope while its own microphone is in use,
    // and back otherwise.
    if (const auto to = RemoteParticipantHooks::Get().switchActiveMic) to(m_user, m_micState.activeMic == 0);
}

void FloatingOptions::ShowRemoteCamerasMenu() {
    // A new menu is built for each click, so it lists the cameras as last reported.
    auto* menu = new QMenu(this);
    menu->setObjectName("remoteCamerasMenu");
    menu->setStyleSheet(qApp->styleSheet());
    PopulateRemoteCamerasMenu(m_user, m_cameras, menu);
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
        // Deletion is deferred because the menu is still in the middle of sending this signal. The
        // flag has to be cleared before setVisible, or the bar would count the menu as open and
        // stay.
        menu->deleteLater();
        m_bMenuOpen = false;
        // A bar its group stopped wanting while the menu was open goes now.
        setVisible(m_bWantVisible);
    });
    // The menu opens upwards, as the bar sits at the bottom of its group: with a height of 80 its
    // top lies 80 pixels above the button's. popup() returns at once, so the flag below is set
    // while the menu is showing.
    menu->popup(m_btnRemoteCameras->mapToGlobal(QPoint(0, -menu->sizeHint().height())));
    m_bMenuOpen = true;
}
