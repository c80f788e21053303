#include "Windows/settings/pin_widget.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "Tools/Debug/zumiNotInBuild.h"

namespace {
const char kPinCheckStyle[] = "#chkEnablePIN {\n\tfont-size: 11pt;\n}";
const char kPinLinkStyle[] =
    "QPushButton { border: none; background: transparent; color: #10547F; padding-top: 5px; padding-bottom: 5px;"
    " text-decoration: underline; }\nQPushButton:hover { color: #136599; }";

bool PinStored() { return ZumiRuntimeSettings::Instance().pinIsSet; }
bool PinLockEnabled() { return ZumiRuntimeSettings::Instance().pinLockEnabled; }
// Compulsory only when the account's parameters named a time-out: the idle time-out itself
// always has a value (its default).
bool PinRequired() { return ZumiRuntimeSettings::Instance().requiredPinTimeoutGiven; }

// Queued on the Qt thread (this block lives there): the window opens once the click has been
// fully handled.
void OpenPinSetWindow() {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] {
        const auto open = PinLockCalls::Get().createPINSetWindow;
        if (ZumiPresentOrLogOnce(static_cast<bool>(open), "createPINSetWindow")) open(false);
    }, Qt::QueuedConnection);
}
}  // namespace

PinLockCalls& PinLockCalls::Get() {
    static PinLockCalls calls;
    return calls;
}

PinWidget::PinWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("PinWidget");
    resize(324, 50);
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    chkEnablePIN = new QCheckBox(this);
    chkEnablePIN->setObjectName("chkEnablePIN");
    chkEnablePIN->setStyleSheet(kPinCheckStyle);
    verticalLayout->addWidget(chkEnablePIN);
    panelModifyPIN = new QWidget(this);
    panelModifyPIN->setObjectName("panelModifyPIN");
    panelModifyPIN->setMinimumHeight(30);
    auto* horizontalLayout = new QHBoxLayout(panelModifyPIN);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    horizontalLayout->addSpacerItem(new QSpacerItem(261, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnModifyPIN = new QPushButton(panelModifyPIN);
    btnModifyPIN->setObjectName("btnModifyPIN");
    btnModifyPIN->setFlat(true);
    btnModifyPIN->setMinimumHeight(20);
    btnModifyPIN->setCursor(Qt::PointingHandCursor);
    btnModifyPIN->setStyleSheet(kPinLinkStyle);
    horizontalLayout->addWidget(btnModifyPIN);
    verticalLayout->addWidget(panelModifyPIN);

    chkEnablePIN->setText(tr("Enable idle PIN lock", "enable idle PIN lock checkbox text"));
    btnModifyPIN->setText(tr("Modify PIN", "modify PIN button text"));

    chkEnablePIN->setChecked(PinLockEnabled());
    btnModifyPIN->setVisible(PinStored());
    if (PinRequired()) {
        chkEnablePIN->setChecked(true);
        chkEnablePIN->setEnabled(false);
    }
    // Only the user's click: the set-PIN window sets the box without running the toggle.
    connect(chkEnablePIN, &QCheckBox::clicked, this, &PinWidget::EnableToggled);
    const QFontMetrics metrics(chkEnablePIN->font());
    panelModifyPIN->setFixedWidth(metrics.horizontalAdvance(chkEnablePIN->text()) + 30);
    connect(btnModifyPIN, &QPushButton::clicked, this, [] { OpenPinSetWindow(); });
}

PinWidget::~PinWidget() = default;

void PinWidget::EnableToggled(bool checked) {
    const auto db = DatabaseService::Instance();
    if (checked) {
        if (db) db->StoreEnablePINLock(true);
        if (PinStored()) return;
        // No PIN yet: the box is checked only once the set-PIN window has saved one.
        chkEnablePIN->setChecked(false);
        OpenPinSetWindow();
        return;
    }
    if (db && db->StorePIN(std::string())) {
        if (const auto unlock = PinLockCalls::Get().unlockApp) unlock();
    }
    // A failed clear keeps the PIN: the switch is stored on again and the box springs back.
    if (db) db->StoreEnablePINLock(PinStored());
    chkEnablePIN->setChecked(PinStored());
    btnModifyPIN->setVisible(PinStored());
}
