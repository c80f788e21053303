/*
 * Builds one participant's controls on a bar and turns slider moves and clicks into calls through
 * RemoteParticipantHooks. Each hook is fetched when it is needed and skipped when unset; adding a
 * contact goes to the address book controller instead. State flows the other way through
 * UpdateMics, UpdateCameras and AdjustToWidth, which change the widgets without sending a request
 * back. Address book changes arrive on other threads, and a view object queues them to the GUI
 * thread, where the add-contact button is hidden or worked out anew. The constructor creates the
 * widgets, AddTo places them in a layout, and the destructor detaches the view.
 */
#include "Windows/meeting/RemoteParticipantControls.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QMargins>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <string>

#include "ApplicationLayer/AddressBook/CAddressBookControllerGUI.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/AddressBook/CAddressBookChanges.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/ZumiUiSupport.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"

namespace {
constexpr int kFullWidth = 385;
constexpr int kSliderWidth = 240;
// Both sliders run from 0 to 60 and exchange values with the getVolume and setVolume hooks
// unconverted, so the hooks must use this scale. The slider clamps what lies outside: 75 would
// show as 60.
constexpr int kVolumeMax = 60;
constexpr int kVolumeDefault = 30;
// Compared with the account name in three places: this account gets the dial keypad, is not
// offered as a contact, and is reported through a hook when its controls are destroyed.
const char kPhoneBridge[] = "phonebridge";

QString Tr(const char* text, const char* comment = "") { return QString::fromStdString(::tr(text, comment)); }

QSlider* MakeVolumeSlider(Qt::Orientation orientation, QWidget* parent) {
    auto* slider = new QSlider(orientation, parent);
    slider->setObjectName("sliderVol");
    slider->setRange(0, kVolumeMax);
    slider->setValue(kVolumeDefault);
    // Holds for the pop-up's vertical slider only: the constructor gives the bar's slider a fixed
    // size, which replaces this maximum.
    slider->setMaximumWidth(130);
    return slider;
}

QLabel* MakeSpeakerLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName("labSpeakerVol");
    label->setFixedSize(19, 19);
    label->setScaledContents(true);
    label->setPixmap(QPixmap(":/images/images/video_window/BVolume1.svg"));
    return label;
}

// The switch and the cameras button sit in containers of their own, which show and hide with
// what the participant announced.
QWidget* MakeButtonContainer(QWidget* bar, const char* name, const QMargins& margins, QVBoxLayout*& layout) {
    auto* container = new QWidget(bar);
    container->setObjectName(name);
    // Handed back through the reference so that the caller can add its button; the container owns
    // the layout.
    layout = new QVBoxLayout(container);
    layout->setSpacing(0);
    layout->setContentsMargins(margins);
    return container;
}

// A missing hook gives the same -1 as an unknown volume, so callers need one test only.
int KnownVolume(const UID& user) {
    const auto get = RemoteParticipantHooks::Get().getVolume;
    return get ? get(user) : -1;
}
}  // namespace

// The address book publishes from its own threads: what concerns the participant is handed to
// the controls on the GUI thread (dropped there when they are gone). The controls detach the
// view before they go.
class RemoteParticipantBookView : public DesignPatterns::MVC::CView<CAddressBookModel> {
public:
    RemoteParticipantBookView(RemoteParticipantControls* controls, std::string account)
        : m_controls(controls), m_account(std::move(account)) {
        SetChangeHandler(&RemoteParticipantBookView::OnAdd);
        SetChangeHandler(&RemoteParticipantBookView::OnAddLocal);
        SetChangeHandler(&RemoteParticipantBookView::OnAddToGroup);
        SetChangeHandler(&RemoteParticipantBookView::OnAddToGroupLocal);
        SetChangeHandler(&RemoteParticipantBookView::OnRemove);
        SetChangeHandler(&RemoteParticipantBookView::OnRemoveLocal);
    }

private:
    // Runs on the publishing thread, so it must not touch a widget: it reads only the constant
    // account name and leaves the rest to the queued call. Changes about other accounts end here
    // and cost the GUI thread nothing.
    void Post(const std::string& account, bool requested) {
        if (account != m_account) return;
        QMetaObject::invokeMethod(
            m_controls,
            [controls = m_controls, requested] {
                // Asked for: the request is out, and it is not offered again meanwhile.
                if (requested)
                    controls->AddContactButton()->hide();
                else
                    controls->UpdateAddContactButton();
            },
            Qt::QueuedConnection);
    }
    // The one handler that hides the button without asking the model. The others let
    // UpdateAddContactButton decide from the book's current content, so a removed contact can be
    // offered again.
    void OnAdd(const CAddressBookChangeAddContact* c) { Post(c->accountName, true); }
    void OnAddLocal(const CAddressBookChangeAddContactLocal* c) { Post(c->accountName, false); }
    void OnAddToGroup(const CAddressBookChangeAddContactToGroup* c) { Post(c->accountName, false); }
    void OnAddToGroupLocal(const CAddressBookChangeAddContactToGroupLocal* c) { Post(c->accountName, false); }
    void OnRemove(const CAddressBookChangeRemoveContact* c) { Post(c->accountName, false); }
    void OnRemoveLocal(const CAddressBookChangeRemoveContactLocal* c) { Post(c->accountName, false); }

    // A plain pointer that does not keep the controls alive: their destructor has to detach this
    // view first.
    RemoteParticipantControls* const m_controls;
    const std::string m_account;
};

// Detaching comes first, so that no address book change is posted for an object that is being
// taken down. The view is null when there was no address book model at construction. The widgets
// are not deleted here; they belong to the bar.
RemoteParticipantControls::~RemoteParticipantControls() {
    if (m_bookView) m_bookView->DetachModel();
    // The keypad's tones reach the phone only through the bridge: without it they go nowhere.
    if (m_user.account_name() == kPhoneBridge)
        if (const auto gone = RemoteParticipantHooks::Get().phoneBridgeWindowGone) gone(m_user);
}

RemoteParticipantControls::RemoteParticipantControls(const UID& user, QWidget* bar, QWidget* popupHost)
    : QObject(bar), m_user(user), m_bar(bar), m_popupHost(popupHost) {
    m_labSpeakerVol = MakeSpeakerLabel(bar);
    // A label gets no hover events without this attribute, and eventFilter waits for HoverEnter to
    // open the volume pop-up.
    m_labSpeakerVol->setAttribute(Qt::WA_Hover);
    m_labSpeakerVol->installEventFilter(this);
    m_sliderVol = MakeVolumeSlider(Qt::Horizontal, bar);
    m_sliderVol->setFixedSize(31, 16);
    m_sliderVol->setToolTip(Tr("Volume control"));
    // An unknown volume (-1) leaves the slider where it is.
    if (const int volume = KnownVolume(m_user); volume != -1) m_sliderVol->setValue(volume);
    // Connected after the starting value is set, so that showing the known volume does not send it
    // back as a user's change.
    connect(m_sliderVol, &QSlider::valueChanged, this, &RemoteParticipantControls::p_OnSliderVolume);

    QVBoxLayout* micLayout = nullptr;
    m_micContainer = MakeButtonContainer(bar, "btnExternalMicContainer", QMargins(0, 4, 0, 4), micLayout);
    m_btnExternalMic = new QToolButton(m_micContainer);
    m_btnExternalMic->setObjectName("btnExternalMic");
    m_btnExternalMic->setCheckable(true);
    m_btnExternalMic->setAutoRaise(true);
    m_btnExternalMic->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_btnExternalMic->setStyleSheet(
        "QToolButton{background:transparent; border:none; padding:4px 0px;"
        " image:url(:/images/images/video_window/toggle_mic.svg);}"
        "QToolButton:hover{image:url(:/images/images/video_window/toggle_mic_hover.svg);}"
        "QToolButton:checked{image:url(:/images/images/video_window/toggle_stethoscope.svg);}"
        "QToolButton:checked:hover{image:url(:/images/images/video_window/toggle_stethoscope_hover.svg);}");
    micLayout->addWidget(m_btnExternalMic);
    // The toggled signal also fires when code changes the check state, which is why UpdateMics
    // blocks the button's signals.
    connect(m_btnExternalMic, &QToolButton::toggled, this, &RemoteParticipantControls::p_OnExternalMicToggled);

    QVBoxLayout* cameraLayout = nullptr;
    m_cameraContainer = MakeButtonContainer(bar, "remoteCameraContainer", QMargins(4, 4, 4, 4), cameraLayout);
    m_chkRemoteCamera = new QPushButton(m_cameraContainer);
    m_chkRemoteCamera->setObjectName("chkRemoteCamera");
    // The menu="true" rule matches a dynamic property. Qt does not reapply the style when such a
    // property changes, so p_ShowRemoteCamerasMenu repolishes the button itself.
    m_chkRemoteCamera->setStyleSheet(
        "QPushButton{border:none; image:url(:/images/images/video_window/remote_camera.svg);}"
        "QPushButton:hover, QPushButton[menu=\"true\"]"
        "{image:url(:/images/images/video_window/remote_camera-hover.svg);}");
    m_chkRemoteCamera->setToolTip(Tr("Add Camera", "add remote camera button"));
    cameraLayout->addWidget(m_chkRemoteCamera);
    connect(m_chkRemoteCamera, &QPushButton::clicked, this, &RemoteParticipantControls::p_ShowRemoteCamerasMenu);

    m_btnAddContact = new QPushButton(bar);
    m_btnAddContact->setObjectName("btnAddContact");
    m_btnAddContact->setFixedSize(30, 30);
    m_btnAddContact->setIcon(QIcon(":/images/images/video_window/remoteContacts.svg"));
    m_btnAddContact->setIconSize(QSize(22, 14));
    m_btnAddContact->setToolTip(Tr("Add contact"));
    m_btnAddContact->setAccessibleName(m_btnAddContact->toolTip());
    m_btnAddContact->hide();
    connect(m_btnAddContact, &QPushButton::clicked, this, &RemoteParticipantControls::p_OnBtnAddContact);

    m_btnDialKeypad = new QPushButton(bar);
    m_btnDialKeypad->setObjectName("btnDialKeypad");
    m_btnDialKeypad->setFixedSize(30, 30);
    m_btnDialKeypad->setIcon(QIcon(":/images/images/video_window/dial_keypad.svg"));
    m_btnDialKeypad->setIconSize(QSize(22, 14));
    m_btnDialKeypad->setToolTip(Tr("Dial Keypad"));
    m_btnDialKeypad->setAccessibleName(m_btnDialKeypad->toolTip());
    m_btnDialKeypad->hide();
    connect(m_btnDialKeypad, &QPushButton::clicked, this, &RemoteParticipantControls::p_OnBtnDialKeypad);

    // Nothing announced yet: no switch and no extra cameras until the participant tells.
    m_micContainer->hide();
    m_cameraContainer->hide();
    // Gives m_width its first real value and the buttons their sizes. It must come after the
    // slider and both buttons are created, since it uses them all.
    AdjustToWidth(kFullWidth);
    if (const auto book = CAddressBookModel::Instance()) {
        m_bookView = std::make_shared<RemoteParticipantBookView>(this, m_user.account_name());
        m_bookView->SetModel(book);
    }
    // Asked after the view is attached: a change published in between is queued and updates the
    // button again, whereas the opposite order could miss it.
    UpdateAddContactButton();
    UpdateDialKeypadButton();
}

// The two equal stretches keep the microphone and camera containers between the volume group on
// the left and the buttons on the right. Hidden widgets take no room in a box layout.
void RemoteParticipantControls::AddTo(QBoxLayout* layout) {
    layout->addWidget(m_labSpeakerVol);
    layout->addSpacing(4);
    layout->addWidget(m_sliderVol);
    layout->addStretch(1);
    layout->addWidget(m_micContainer);
    layout->addWidget(m_cameraContainer);
    layout->addStretch(1);
    layout->addWidget(m_btnAddContact);
    layout->addWidget(m_btnDialKeypad);
}

// Serves both sliders. It runs for each value passed during a drag, not just for the one at
// release.
void RemoteParticipantControls::p_OnSliderVolume(int volume) {
    zumiLog((ZumiFormat("setVolume: %1% %2%") % volume % m_user.ToString()).str(), 2);
    if (const auto set = RemoteParticipantHooks::Get().setVolume) set(m_user, volume);
}

void RemoteParticipantControls::UpdateMics(const MicState& state) {
    std::string feeds = "Feeds: ";
    // The cast prints the id as a number; a byte-sized id would otherwise be written as a
    // character.
    for (const auto& [id, name] : state.mics) feeds += (ZumiFormat("%1% - %2%, ") % int(id) % name).str();
    feeds += (ZumiFormat(" activeFeed: %1%") % int(state.activeMic)).str();
    zumiLog((ZumiFormat("CVideoRemoteWindow::UpdateRemoteMicUI %1% %2%") % m_user.ToString() % feeds).str(), 2);
    if (state.mics.empty()) {
        m_micContainer->hide();
        return;
    }
    m_micContainer->show();
    {
        // The participant's own state: no switch request goes back.
        const QSignalBlocker block(m_btnExternalMic);
        // Id 0 stands for the normal microphone and any other id for the external one, so an
        // activeMic of 2 shows the button checked.
        m_btnExternalMic->setChecked(state.activeMic != 0);
    }
    // The blocked signal did not reach p_OnExternalMicToggled, so the tooltip has to be brought in
    // line here.
    p_UpdateExternalMicToggle();
}

// The button has already changed when the request goes out. The next UpdateMics sets it to what
// the participant really uses, whether or not the request was followed.
void RemoteParticipantControls::p_OnExternalMicToggled(bool checked) {
    zumiLog((ZumiFormat("Remote video window %1%: %2% microphone") % m_user.ToString() %
             (checked ? "external" : "normal"))
                .str(),
            2);
    if (const auto sw = RemoteParticipantHooks::Get().switchActiveMic) sw(m_user, checked);
    p_UpdateExternalMicToggle();
}

void RemoteParticipantControls::p_UpdateExternalMicToggle() {
    // Read from m_width because a toggle can come at any time between resizes. At 385 the button
    // is 116 by 60, at 384 it is 58 by 30.
    const bool full = m_width >= kFullWidth;
    m_btnExternalMic->setFixedSize(full ? QSize(116, 60) : QSize(58, 30));
    m_btnExternalMic->setToolTip(m_btnExternalMic->isChecked() ? Tr("Toggle to Mic") : Tr("Toggle to Stethoscope"));
}

void RemoteParticipantControls::UpdateCameras(const CameraState& cameras) {
    std::string feeds = "Feeds: ";
    for (const auto& [id, name] : cameras.cameras) feeds += (ZumiFormat("%1% - %2%, ") % int(id) % name).str();
    zumiLog((ZumiFormat("CVideoRemoteWindow::UpdateRemoteCameraUI %1% %2%") % m_user.ToString() % feeds).str(), 2);
    // Kept for the next click, which builds the menu from it; a menu already open keeps its old
    // items.
    m_cameras = cameras;
    m_cameraContainer->setVisible(!cameras.cameras.empty());
}

void RemoteParticipantControls::AdjustToWidth(int width) {
    // Stored before the next call, which reads m_width rather than taking the width as an
    // argument.
    m_width = width;
    p_UpdateExternalMicToggle();
    const bool full = width >= kFullWidth;
    m_chkRemoteCamera->setFixedSize(full ? QSize(105, 60) : QSize(53, 30));
    // At 300 the slider shows beside small buttons; at 239 it is hidden, and eventFilter then
    // opens the pop-up on hover.
    m_sliderVol->setVisible(width >= kSliderWidth);
    // The user's role may have changed since the window was made.
    if (m_btnDialKeypad) UpdateDialKeypadButton();
}

void RemoteParticipantControls::UpdateAddContactButton() {
    const std::string account = m_user.account_name();
    auto model = CAddressBookModel::Instance();
    // The tests stop at the first that fails, so a null model is never used and simply leaves the
    // button hidden.
    const bool offer = model && !account.empty() && account != kPhoneBridge &&
                       !ZumiRuntimeSettings::Instance().disableAddressBookEdit &&
                       ZumiRuntimeSettings::Instance().addressBookEditable &&
                       !model->IsContact(account, m_user.server(), false) &&
                       // A user the service provisions is not the user's to add.
                       !model->HasUserType(account, m_user.server());
    m_btnAddContact->setVisible(offer);
}

void RemoteParticipantControls::p_OnBtnAddContact() {
    const std::string account = m_user.account_name();
    zumiLog((ZumiFormat("Remote video window: add contact %1%") % account).str(), 2);
    ReportUiClick("button_add_from_video_window", account);
    // The controller says itself when editing is disabled. The request stays pending until
    // the participant answers: it is not offered again meanwhile.
    auto controller = CAddressBookControllerGUI::Instance();
    // The button stays visible when the controller is absent or refuses, so the user can try
    // again.
    if (controller && controller->AddContact(account, m_user.server(), ::tr("New Contacts", ""), ""))
        m_btnAddContact->hide();
}

void RemoteParticipantControls::UpdateDialKeypadButton() {
    const auto allowed = RemoteParticipantHooks::Get().dialKeypadAllowed;
    // The hook is asked only for the phone bridge's account, and its answer is not stored: each
    // width change asks anew.
    m_btnDialKeypad->setVisible(m_user.account_name() == kPhoneBridge && allowed && allowed());
}

void RemoteParticipantControls::p_OnBtnDialKeypad() {
    zumiLog((ZumiFormat("Remote video window %1%: dial keypad") % m_user.ToString()).str(), 2);
    if (const auto open = RemoteParticipantHooks::Get().openDialKeypad) open();
}

// The slider does not fit a narrow window: hovering the speaker opens a vertical one over
// the video, which goes when the pointer leaves it.
void RemoteParticipantControls::p_ShowVolumePopup() {
    m_popup = new QWidget(m_popupHost);
    m_popup->setObjectName("VolumeSliderPopup");
    m_popup->setAttribute(Qt::WA_Hover);
    m_popup->setAttribute(Qt::WA_StyledBackground);
    // The selector names the pop-up itself, so its slider and label do not take on the dark
    // background.
    m_popup->setStyleSheet("#VolumeSliderPopup{background-color: rgba(0, 0, 0, 0.7);}");
    auto* layout = new QVBoxLayout(m_popup);
    m_popupSlider = MakeVolumeSlider(Qt::Vertical, m_popup);
    m_popupSlider->setMinimumHeight(16);
    if (const int volume = KnownVolume(m_user); volume != -1) m_popupSlider->setValue(volume);
    layout->addWidget(m_popupSlider, 1, Qt::AlignHCenter);
    layout->addWidget(MakeSpeakerLabel(m_popup), 0, Qt::AlignHCenter);
    connect(m_popupSlider, &QSlider::valueChanged, this, [this](int volume) {
        p_OnSliderVolume(volume);
        // Without the block the bar's slider would report the same volume a second time.
        const QSignalBlocker block(m_sliderVol);
        m_sliderVol->setValue(volume);
    });
    // Qt requires m_popupHost to be a non-null ancestor of the label for this mapping.
    const QPoint p = m_labSpeakerVol->mapTo(m_popupHost, QPoint(0, 0));
    // The pop-up must cover the speaker, so that the pointer is already inside it and leaving it
    // can close it. With the 19-pixel label at (20, 200), it spans x 12 to 44 and y 120 to 230,
    // which encloses the label.
    m_popup->move(p.x() - 8, p.y() - 80);
    m_popup->resize(32, 110);
    m_popup->show();
    m_popup->raise();
    m_popup->installEventFilter(this);
}

void PopulateRemoteCamerasMenu(const UID& user, const CameraState& cameras, QMenu* menu) {
    const auto active = RemoteParticipantHooks::Get().remoteCameraActive;
    for (const auto& [id, name] : cameras.cameras) {
        // A single ampersand would mark a shortcut: "A&B" would show as "AB" with the B
        // underlined. Doubled, it shows as itself.
        QAction* action = menu->addAction(QString::fromStdString(name).replace('&', "&&"));
        action->setCheckable(true);
        // A camera that reaches us shows checked, and choosing it asks for its stop: the
        // toggle's new state is the request (the merged meeting windows have no other place
        // to stop one, their tiles show the cameras' windows without their bars).
        action->setChecked(active && active(user, id));
        // The user and feed are copied, since the menu outlives this call. The triggered signal
        // comes only from a user's choice, so setting the check marks above requests nothing.
        QObject::connect(action, &QAction::triggered, menu, [user, feed = id](bool on) {
            zumiLog((ZumiFormat("Remote video window %1%: camera %2% %3%") % user.ToString() % int(feed) %
                     (on ? "on" : "off"))
                        .str(),
                    2);
            if (const auto request = RemoteParticipantHooks::Get().requestRemoteCamera) request(user, feed, on);
        });
    }
}

void RemoteParticipantControls::p_ShowRemoteCamerasMenu() {
    // On the heap because popup() returns at once, while the menu is still open.
    auto* menu = new QMenu(m_bar);
    m_camerasMenu = menu;
    menu->setStyleSheet(qApp->styleSheet());
    PopulateRemoteCamerasMenu(m_user, m_cameras, menu);
    auto repolish = [button = m_chkRemoteCamera](bool open) {
        button->setProperty("menu", open);
        button->style()->unpolish(button);
        button->style()->polish(button);
    };
    connect(menu, &QMenu::aboutToHide, this, [this, menu, repolish] {
        // Deferred, because Qt can emit the chosen action's triggered signal after aboutToHide;
        // deleting the menu at once would destroy that action first.
        menu->deleteLater();
        // Clears the pointer only if it still means this menu, so a newer one is not forgotten.
        if (m_camerasMenu == menu) m_camerasMenu = nullptr;
        repolish(false);
        emit MenuOpen(false);
    });
    repolish(true);
    // The menu opens upwards, its bottom edge at the button's top: a menu 90 pixels high starts 90
    // pixels above it. The height is right only once the style and items are set.
    menu->popup(m_chkRemoteCamera->mapToGlobal(QPoint(0, -menu->sizeHint().height())));
    emit MenuOpen(true);
}

bool RemoteParticipantControls::eventFilter(QObject* watched, QEvent* event) {
    // isHidden() tells whether the slider itself was hidden by AdjustToWidth, not whether its
    // window is showing. The test of m_popup prevents a second pop-up while one is open.
    if (watched == m_labSpeakerVol && event->type() == QEvent::HoverEnter && m_sliderVol->isHidden() && !m_popup)
        p_ShowVolumePopup();
    else if (watched == m_popup && event->type() == QEvent::HoverLeave) {
        // The pop-up is still handling this very event, so its deletion waits for the event loop.
        // The pointers are cleared at once, which lets the next hover open a fresh one.
        m_popup->deleteLater();
        m_popup = nullptr;
        m_popupSlider = nullptr;
    }
    return QObject::eventFilter(watched, event);
}
