/*
 * Builds a small frameless panel that takes a phone number and hands it to the dial-out service.
 * The constructor builds the child widgets first, then fills in texts, theme and signal
 * connections. Each edit of the entry line sets whether Call Now is enabled, and the Return key
 * relies on that same state instead of checking the number again. Both buttons end in hide(), so
 * the hide event is the one place that tells listeners the panel has gone. Each showing starts
 * with an empty entry.
 */
#include "Windows/dial_phone_widget.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "ApplicationLayer/AddressBook/CAddressBookControllerGUI.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/dial_keypad_widget.h"

namespace {
// The comment travels with the text into the translation lookup, as a note on where the text is
// used.
QString PhoneText(const char* text, const char* comment = "") { return QString::fromStdString(::tr(text, comment)); }

// Qt does not evaluate style sheet selectors such as [theme="darkBlue"] again when a dynamic
// property changes. Removing and reapplying the style makes the new value count.
void Repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}
}  // namespace

DialPhoneWidget::DialPhoneWidget(QWidget* parent) : QWidget(parent) {
    // Must come first: everything below dereferences widgets that p_BuildForm creates.
    p_BuildForm();
    labTitle->setText(PhoneText("Dial a Phone"));
    setWindowTitle(labTitle->text());
    lineEditPhone->setPlaceholderText(
        PhoneText("Enter a US 10-digit phone number...", "[input placeholder text] enter a US 10-digit phone number"));
    btnCancel->setText(PhoneText("Cancel"));
    btnCallNow->setText(PhoneText("Call Now", "call now button of dial a phone window"));
    labDetails->setText(PhoneText("US 10-digit phone number only", "details in dial a phone window"));
    const QString theme = QString::fromStdString(UIThemeName());
    setProperty("theme", theme);
    btnCallNow->setProperty("theme", theme);
    btnCancel->setProperty("theme", theme);
    Repolish(btnCallNow);
    Repolish(btnCancel);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    connect(btnCancel, &QPushButton::clicked, this, &DialPhoneWidget::p_OnBtnCancel);
    connect(btnCallNow, &QPushButton::clicked, this, &DialPhoneWidget::p_OnBtnCallNow);
    connect(lineEditPhone, &QLineEdit::textChanged, this, &DialPhoneWidget::p_OnTextChanged);
    connect(lineEditPhone, &QLineEdit::returnPressed, this, &DialPhoneWidget::p_OnReturnPressed);
    // The entry starts empty and textChanged has not fired yet, so the button is disabled by hand.
    btnCallNow->setEnabled(false);
    if (QGuiApplication::layoutDirection() == Qt::RightToLeft) {
        // In a right-to-left layout Qt mirrors a plain AlignRight to the left; AlignAbsolute keeps
        // it on the right.
        lineEditPhone->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
        labDetails->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
    }
    // Taken after the translated texts are set, because the size hint depends on their lengths.
    setFixedWidth(sizeHint().width());
}

DialPhoneWidget::~DialPhoneWidget() = default;

void DialPhoneWidget::p_BuildForm() {
    setObjectName("DialPhoneWidget");
    resize(341, 111);
    // A QWidget subclass does not paint a style sheet background without this attribute, so the
    // #DialPhoneWidget rules below would show nothing.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("*\n{\n\tfont-size: 8pt;\n}\n"
                  "QPushButton { border: none; background: transparent; padding: 6px; padding-left: 15px; "
                  "padding-right: 15px; color: #70953C; }\n"
                  "QPushButton:hover { background: #EAEAEA; }\nQPushButton:pressed { background: #E5E5E5; }\n"
                  "QPushButton:disabled { color: #444444; }\n"
                  "#DialPhoneWidget { background:white; }\n"
                  "#DialPhoneWidget[theme=\"darkBlue\"] { background: #202020; }");
    auto* outer = new QHBoxLayout(this);
    outer->setObjectName("horizontalLayout_2");
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* vertical = new QVBoxLayout();
    vertical->setObjectName("verticalLayout");
    vertical->setSpacing(10);
    vertical->setContentsMargins(0, 0, 0, 10);
    auto* top = new QHBoxLayout();
    top->setObjectName("horizontalLayout");
    top->setContentsMargins(25, 16, 25, 0);
    // Set on the buttons themselves, so these rules win over the panel's sheet. A theme other than
    // lightBlue or darkBlue matches neither colour rule and keeps the panel's #70953C.
    const char* buttonStyle = "QPushButton { background: transparent; }\nQPushButton:hover { background: #EAEAEA; }\n"
                              "QPushButton:pressed { background: #E5E5E5; }\n"
                              "QPushButton[theme=\"lightBlue\"] { color: #155197; }\n"
                              "QPushButton[theme=\"darkBlue\"] { color: #6CACF6; }";
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setStyleSheet(buttonStyle);
    top->addWidget(btnCancel);
    // This stretch and the one after the title share the spare width, which keeps the title
    // between the two buttons.
    top->addStretch();
    labTitle = new QLabel(this);
    labTitle->setObjectName("labTitle");
    labTitle->setAlignment(Qt::AlignCenter);
    labTitle->setStyleSheet("QLabel { font-size: 10pt; font-weight: bold; background: transparent; }");
    top->addWidget(labTitle);
    top->addStretch();
    btnCallNow = new QPushButton(this);
    btnCallNow->setObjectName("btnCallNow");
    btnCallNow->setStyleSheet(buttonStyle);
    top->addWidget(btnCallNow);
    vertical->addLayout(top);
    auto* body = new QWidget(this);
    body->setObjectName("widget");
    body->setStyleSheet("QWidget { background: transparent; }");
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setObjectName("verticalLayout_2");
    bodyLayout->setSpacing(0);
    bodyLayout->setContentsMargins(25, 0, 25, 0);
    lineEditPhone = new QLineEdit(body);
    lineEditPhone->setObjectName("lineEditPhone");
    lineEditPhone->setStyleSheet("QWidget { background: white; }");
    bodyLayout->addWidget(lineEditPhone);
    labDetails = new QLabel(body);
    labDetails->setObjectName("labDetails");
    labDetails->setStyleSheet("QLabel { color: #606060; background: transparent; }");
    bodyLayout->addWidget(labDetails);
    vertical->addWidget(body);
    outer->addLayout(vertical);
}

void DialPhoneWidget::p_OnTextChanged(const QString& text) {
    btnCallNow->setEnabled(IsValidUSPhoneNumber(text.toStdString()));
}

void DialPhoneWidget::p_OnReturnPressed() {
    // returnPressed arrives whatever the text is, so the button's state decides whether it dials.
    if (btnCallNow->isEnabled()) p_OnBtnCallNow();
}

void DialPhoneWidget::p_OnBtnCallNow() {
    // Without a dialOut service nothing is dialled, but the panel still closes.
    if (const auto dial = PhonePanelServices::Get().dialOut) dial(lineEditPhone->text().toStdString());
    hide();
}

void DialPhoneWidget::p_OnBtnCancel() { hide(); }

void DialPhoneWidget::mousePressEvent(QMouseEvent* event) {
    // A frameless window has no title bar to drag, so a left press on the panel starts the move.
    if (event->button() == Qt::LeftButton) StartPanelDrag(this);
    QWidget::mousePressEvent(event);
}

void DialPhoneWidget::showEvent(QShowEvent* event) {
    lineEditPhone->clear();
    // clear() emits textChanged only if there was text to remove; the direct call sets the button
    // in the other case too.
    p_OnTextChanged(QString());
    lineEditPhone->setFocus();
    QWidget::showEvent(event);
}

void DialPhoneWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Sent for every hide event, not just those caused by the two buttons.
    emit OnHide();
}
