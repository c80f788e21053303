/*
 * Provides two small panels: a form that asks for the name of a new contact group, and a yellow
 * notice with a link-like hide button. The form trims and checks the name, reports problems in a
 * red line below the field, and hands a good name to the address book controller. Its outcome
 * leaves as a success or a cancel signal. As the error line comes and goes, the form is resized
 * from the event loop to fit.
 */
#include "Windows/address_book/AddGroupWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "ApplicationLayer/AddressBook/CAddressBookControllerGUI.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/QtGUI/QtGUI.h"

namespace {
// The std::string texts here are UTF-8; fromStdString decodes them as such.
QString GroupText(const std::string& utf8) { return QString::fromStdString(utf8); }
}  // namespace

AddGroupWidget::AddGroupWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("AddGroupWidget");
    resize(350, 168);
    setMinimumWidth(350);
    setStyleSheet("#AddGroupWidget{border:1px solid #828282;} QWidget{background:white;} "
                  "QWidget[theme=\"darkBlue\"]{background:#202020;}");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 15, 20, 15);
    auto* top = new QHBoxLayout;
    // As wide as the cancel button on the right, which keeps the stretched title centred.
    top->addSpacing(24);
    labNewGroup = new QLabel(this);
    labNewGroup->setObjectName("labNewGroup");
    labNewGroup->setAlignment(Qt::AlignCenter);
    labNewGroup->setStyleSheet("QLabel { font-size: 11pt; font-weight: bold; background: transparent; }");
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setFixedSize(24, 24);
    btnCancel->setStyleSheet("QPushButton{background:transparent;border:none;"
                             "image:url(:/images/images/addressbook/close.svg);}"
                             "QPushButton:hover{background:#D8D8D8;} QPushButton:pressed{background:#E2E2E2;}");
    top->addWidget(labNewGroup, 1);
    top->addWidget(btnCancel);
    editNewGroupName = new QLineEdit(this);
    editNewGroupName->setObjectName("editNewGroupName");
    editNewGroupName->setMinimumHeight(30);
    // Counts UTF-16 units, not bytes: 60 Cyrillic letters pass here and become 120 bytes of UTF-8
    // in p_OnBtnAddGroup.
    editNewGroupName->setMaxLength(60);
    editNewGroupName->setStyleSheet(
        "background:#F1F1F1; border:1px solid #F3F3F3; border-radius:10px; padding-left:10px;");
    labAddGroupError = new QLabel(this);
    labAddGroupError->setObjectName("labAddGroupError");
    labAddGroupError->setTextFormat(Qt::PlainText);
    labAddGroupError->setStyleSheet("QLabel { color:red; background: transparent; }");
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 5, 0, 0);
    buttons->addStretch();
    btnAddGroup = new QPushButton(this);
    btnAddGroup->setObjectName("btnAddGroup");
    btnAddGroup->setStyleSheet(
        "QPushButton{background:#4E9600;color:white;padding:6px 35px;border:none;}"
        "QPushButton:hover{background:#58A500;} QPushButton:pressed{background:#498900;}"
        "QPushButton:disabled{background:#AAAAAA;}"
        "QPushButton[theme=\"lightBlue\"]{background:#155197;} QPushButton[theme=\"lightBlue\"]:hover{background:#2477BD;}"
        "QPushButton[theme=\"darkBlue\"]{background:#2477BD;} QPushButton[theme=\"darkBlue\"]:hover{background:#155197;}");
    buttons->addWidget(btnAddGroup);
    layout->addLayout(top);
    layout->addWidget(editNewGroupName);
    layout->addWidget(labAddGroupError);
    layout->addLayout(buttons);
    labNewGroup->setText(GroupText(::tr("Add Contact Group", "")));
    editNewGroupName->setPlaceholderText(GroupText(::tr("Group Name", "add new group line edit placeholder text")));
    labAddGroupError->setText(GroupText(::tr("This group already exist", "error message - group already exist")));
    btnAddGroup->setText(GroupText(::tr("Add", "")));
    const QString theme = QString::fromStdString(UIThemeName());
    setProperty("theme", theme);
    btnAddGroup->setProperty("theme", theme);
    // The theme property was set after the style sheet, so the button has to be polished again for
    // the [theme=...] rules to apply.
    btnAddGroup->style()->polish(btnAddGroup);
    setAttribute(Qt::WA_StyledBackground);
    connect(editNewGroupName, &QLineEdit::textChanged, this, &AddGroupWidget::p_GroupTextChanged);
    connect(btnAddGroup, &QPushButton::clicked, this, &AddGroupWidget::p_OnBtnAddGroup);
    connect(btnCancel, &QPushButton::clicked, this, &AddGroupWidget::p_OnBtnCancel);
    labAddGroupError->hide();
    ScheduleResize();
    if (layoutDirection() == Qt::RightToLeft) editNewGroupName->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
}

// Waits for the event loop so that the size hint takes in a label that was just shown or hidden.
// Several queued calls are harmless, since they resize to the same hint, and they are dropped if
// the widget is deleted first.
void AddGroupWidget::ScheduleResize() {
    QTimer::singleShot(0, this, [this] { resize(sizeHint()); });
}

// An empty text hides the line; anything else replaces its text and shows it. It stays until the
// name is edited, the panel is shown again or a group is handed over.
void AddGroupWidget::ShowError(const std::string& text) {
    if (text.empty()) {
        labAddGroupError->hide();
    } else {
        labAddGroupError->setText(GroupText(text));
        labAddGroupError->show();
    }
    ScheduleResize();
}

// Overrides setVisible because show() and hide() both go through it. The base call comes first, so
// the field is visible when it gets the focus. An error from the previous use is removed, while a
// typed name is left alone.
void AddGroupWidget::setVisible(bool visible) {
    QWidget::setVisible(visible);
    if (!visible) return;
    labAddGroupError->hide();
    ScheduleResize();
    editNewGroupName->setFocus();
}

void AddGroupWidget::p_GroupTextChanged(const QString&) {
    labAddGroupError->hide();
    ScheduleResize();
}

// Checks in order: "  Friends " becomes "Friends", a name of blanks is refused as empty, and a
// name model_ already has is refused as a duplicate. After either error the text stays in the
// field for correction. Without a model_ the duplicate check is skipped.
void AddGroupWidget::p_OnBtnAddGroup() {
    const std::string name = editNewGroupName->text().trimmed().toStdString();
    if (name.empty()) return ShowError(::tr("Group name cannot be empty.", ""));
    if (model_ && model_->HasGroup(name)) return ShowError(::tr("Group name already exists.", ""));
    // Refused while editing is disabled: the panel then closes as cancelled, not as a success.
    const auto controller = CAddressBookControllerGUI::Instance();
    // Prefers the shared controller; if there is none, a temporary one over model_ does the work
    // for this call.
    const bool added = controller ? controller->AddGroup(name) : CAddressBookControllerGUI(model_).AddGroup(name);
    // The form is reset whether or not the group was added, and before the signal, so receivers
    // find it already empty.
    editNewGroupName->clear();
    labAddGroupError->hide();
    ScheduleResize();
    if (added)
        emit AddGroupSuccess();
    else
        emit AddGroupCancel();
}

void AddGroupWidget::mousePressEvent(QMouseEvent* event) {
    // Moves the top-level window this widget sits in, which need not be the widget itself. The
    // handle is null until that window has been created natively.
    if (event->button() == Qt::LeftButton && window()->windowHandle()) window()->windowHandle()->startSystemMove();
    QWidget::mousePressEvent(event);
}

// The width is capped at 220 and the label wraps, so a longer message makes the notice taller
// instead of wider. "TextLabel" is just a filler until labMsg gets its text.
AlertMsgWidget::AlertMsgWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("AlertMsgWidget");
    resize(164, 46);
    setMaximumWidth(220);
    // Without a selector the colour also applies to the child widgets, so both rows share it; the
    // button's own sheet makes it transparent again.
    setStyleSheet("background:#F9EDBE;\n");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* top = new QWidget(this);
    top->setObjectName("widget_2");
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(6, 3, 6, 0);
    labMsg = new QLabel("TextLabel", top);
    labMsg->setObjectName("labMsg");
    labMsg->setTextFormat(Qt::PlainText);
    labMsg->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    labMsg->setWordWrap(true);
    topLayout->addWidget(labMsg);
    auto* bottom = new QWidget(this);
    bottom->setObjectName("widget");
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(3, 0, 0, 0);
    btnHideMsg = new QPushButton(QString::fromStdString(::tr("Hide", "")), bottom);
    btnHideMsg->setObjectName("btnHideMsg");
    btnHideMsg->setCursor(Qt::PointingHandCursor);
    btnHideMsg->setStyleSheet("QPushButton{color:black;text-decoration:underline;background:transparent;padding:4px;"
                              "border:none;} QPushButton:hover{color:#006BF7;}");
    bottomLayout->addWidget(btnHideMsg);
    bottomLayout->addStretch();
    layout->addWidget(top);
    layout->addWidget(bottom);
    connect(btnHideMsg, &QPushButton::clicked, this, &AlertMsgWidget::p_Hide);
}
