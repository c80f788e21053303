/*
 * Builds the tile for a participant being called and turns its three buttons into calls on the
 * mesh service. The handlers read the account name at click time, so the owner must set it before
 * the buttons are of use. Hanging up runs directly in the click handler, while calling again is
 * passed to a worker queue. Removing the tile first asks the main window to drop it and then hangs
 * up.
 */
#include "Windows/meeting/video_dialing_widget.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/dispatch/dispatch.h"
#include "Windows/QtGUI/SvgPixmap.h"
#include "Windows/meeting/video_master_window.h"

namespace {
QString DialingText(const char* text, const char* comment = "") { return QString::fromStdString(::tr(text, comment)); }

QPushButton* DialingRoundButton(QWidget* parent, const char* name, const char* picture) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFixedSize(40, 40);
    button->setIcon(QIcon(LoadSvgPixmap(std::string(":/master/images/master/") + picture, QSize(40, 40))));
    button->setIconSize(QSize(40, 40));
    // The hover radius of 20 is half of the 40-pixel side, which makes the highlight a full
    // circle.
    button->setStyleSheet("QPushButton { background: transparent; margin: 0px; padding: 0px; border: 0px; }"
                          "QPushButton:hover { background-color: #282828; border-radius: 20px; }"
                          "QPushButton:pressed { background-color: #333333; }");
    return button;
}

// Joins the account name with the default user domain to address the user. Without a mesh service
// the click has no effect.
void DialingHangUp(const std::string& account) {
    auto mesh = ZumiService<ZumiMesh>::Instance();
    if (mesh) mesh->HangUpUser(UIDBare(account, GetDefaultUserDomain()));
}
}  // namespace

CVideoDialingWidget::CVideoDialingWidget(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName("VideoDialingWidget");
    resize(400, 179);
    setWindowTitle("Form");
    // The selector matches by object name, so a tile given another name loses its background and
    // border.
    setStyleSheet("#VideoDialingWidget\n{\n\tbackground: black;\n\tborder:1px solid #202020;\n}");
    // Without this attribute a QWidget subclass does not paint the background from its style
    // sheet.
    setAttribute(Qt::WA_StyledBackground);

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout");
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    // This stretch and the one at the end keep the block centred vertically, and the two in the
    // button row do so horizontally. Hidden buttons take no room, so the remaining ones stay
    // centred.
    layout->addStretch();
    labDisplayname = new QLabel(this);
    labDisplayname->setObjectName("labDisplayname");
    // Shows a name that contains markup literally instead of rendering it as rich text.
    labDisplayname->setTextFormat(Qt::PlainText);
    labDisplayname->setAlignment(Qt::AlignCenter);
    labDisplayname->setStyleSheet("#labDisplayname\n{\n\tcolor:white;\n\tpadding-bottom: 3px;\n}");
    layout->addWidget(labDisplayname);
    labDialingStatus = new QLabel(this);
    labDialingStatus->setObjectName("labDialingStatus");
    labDialingStatus->setTextFormat(Qt::PlainText);
    labDialingStatus->setAlignment(Qt::AlignCenter);
    labDialingStatus->setWordWrap(true);
    labDialingStatus->setStyleSheet("#labDialingStatus\n{\n\tcolor:white;\n\tpadding-bottom: 20px;\n}");
    layout->addWidget(labDialingStatus);
    auto* buttons = new QWidget(this);
    buttons->setObjectName("widget");
    auto* row = new QHBoxLayout(buttons);
    row->setObjectName("horizontalLayout");
    row->setSpacing(20);
    row->addStretch();
    btnEndCall = DialingRoundButton(buttons, "btnEndCall", "dialing_endcall.svg");
    btnRedial = DialingRoundButton(buttons, "btnRedial", "dialing_redial.svg");
    btnRemove = DialingRoundButton(buttons, "btnRemove", "dialing_remove.svg");
    row->addWidget(btnEndCall);
    row->addWidget(btnRedial);
    row->addWidget(btnRemove);
    row->addStretch();
    layout->addWidget(buttons);
    layout->addStretch();

    btnEndCall->setToolTip(DialingText("Cancel Call", "button - cancel call"));
    btnRedial->setToolTip(DialingText("Call again", "button - call again"));
    btnRemove->setToolTip(DialingText("Close"));
    connect(btnEndCall, &QPushButton::clicked, this, &CVideoDialingWidget::p_OnBtnEndCall);
    connect(btnRedial, &QPushButton::clicked, this, &CVideoDialingWidget::p_OnBtnRedial);
    connect(btnRemove, &QPushButton::clicked, this, &CVideoDialingWidget::p_OnBtnRemove);
}

// The labels and buttons are children of the tile or of its button row, so Qt deletes them with
// it.
CVideoDialingWidget::~CVideoDialingWidget() = default;

void CVideoDialingWidget::p_OnBtnEndCall() { DialingHangUp(m_accountName); }

void CVideoDialingWidget::p_OnBtnRedial() {
    // The copy taken now: the tile may be gone before the worker runs.
    const std::string account = m_accountName;
    // The task captures only the string, not the widget, and looks up the service when it runs; if
    // there is none by then, nothing is called.
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "CVideoDialingWidget::p_OnBtnRedial").submit([account] {
        if (auto mesh = ZumiService<ZumiMesh>::Instance()) mesh->CallUser(UID(account, GetDefaultUserDomain()));
    });
}

void CVideoDialingWidget::p_OnBtnRemove() {
    // Copied first because RemoveDialingWidget may destroy this tile; after that call no member
    // may be touched. The hang-up below works from the copy and runs even when there is no main
    // window.
    const std::string account = m_accountName;
    if (CVideoMasterWindow* window = CVideoMasterWindow::GetVideoMasterWindow()) window->RemoveDialingWidget(account);
    DialingHangUp(account);
}
