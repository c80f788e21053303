#include "Windows/address_book/ContactsRowWidgets.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <map>
#include <utility>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "Windows/DialingWindow/PlaceVideoCall.h"
#include "ApplicationLayer/UID/UID.h"
#include "Tools/Debug/zumiNotInBuild.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/QtGUI/SvgPixmap.h"
#include "Windows/address_book/CAddressBookViewGUI.h"
#include "Windows/address_book/ContactsTreeModel.h"
#include "Windows/address_book/ContactsTreeTypes.h"

namespace {
const char* const kRowTransparent =
    "background: transparent; background-image: none; border: none; padding: 0px; margin: 0px;";

QPushButton* RowButton(QWidget* parent, const char* name, const char* normal, const char* hover) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    button->setMinimumWidth(25);
    button->setFocusPolicy(Qt::NoFocus);
    button->setContextMenuPolicy(Qt::NoContextMenu);
    button->setStyleSheet(QString("QPushButton{border-image:url(%1);background:transparent;border:none;padding:0px;} "
                                  "QPushButton:hover{border-image:url(%2);} "
                                  "QPushButton:pressed{border-image:url(%1);}")
                              .arg(normal, hover));
    return button;
}

QString RowText(const std::string& utf8) { return QString::fromStdString(utf8); }

// Every painted row binds a template: the status pictures are drawn once per ratio.
QPixmap RowStatusPixmap(int status, double ratio) {
    static std::map<std::pair<std::string, double>, QPixmap> cache;
    const std::string path = GetStatusIconPath(status);
    auto& pixmap = cache[{path, ratio}];
    if (pixmap.isNull()) pixmap = LoadSvgPixmap(path, QSize(16, 16), ratio);
    return pixmap;
}
}  // namespace

QString ContactToolTip(const std::string& account, const std::string& displayName, const std::string& statusName,
                       bool rightToLeft) {
    const QString user = RowText((ZumiFormat(::tr("User: %1%", "")) % account).str()).toHtmlEscaped();
    const QString name = RowText((ZumiFormat(::tr("Name: %1%", "")) % displayName).str()).toHtmlEscaped();
    const QString status = RowText((ZumiFormat(::tr("Status: %1%", "")) % statusName).str()).toHtmlEscaped();
    const QString cell = rightToLeft ? "<tr><td align=right>%1</td></tr>" : "<tr><td>%1</td></tr>";
    return cell.arg(user) + cell.arg(name) + cell.arg(status);
}

ContactsItemWidget::ContactsItemWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("ContactsItemWidget");
    resize(540, 24);
    setStyleSheet(QString("#ContactsItemWidget{%1}").arg(kRowTransparent));
    auto* outer = new QHBoxLayout(this);
    outer->setObjectName("horizontalLayout_2");
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addSpacerItem(new QSpacerItem(24, 1, QSizePolicy::Fixed, QSizePolicy::Minimum));
    auto* container = new QWidget(this);
    container->setObjectName("widget");
    // Grows to its maximum so the name has the room up to the buttons, whatever its text.
    container->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    container->setMaximumWidth(300);
    container->setStyleSheet("QWidget { background-color: transparent; }");
    auto* inner = new QHBoxLayout(container);
    inner->setObjectName("horizontalLayout");
    inner->setContentsMargins(0, 0, 0, 0);
    labStatus = new QLabel(container);
    labStatus->setObjectName("labStatus");
    labStatus->setTextInteractionFlags(Qt::NoTextInteraction);
    labUserDisplayName = new QLabel(container);
    labUserDisplayName->setObjectName("labUserDisplayName");
    labUserDisplayName->setFont(QFont("Arial", 9));
    labUserDisplayName->setStyleSheet("font-size: 9pt;");
    labUserDisplayName->setTextFormat(Qt::PlainText);
    labUserDisplayName->setTextInteractionFlags(Qt::NoTextInteraction);
    spacer_ = new QWidget(container);
    spacer_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    btnStartChat = RowButton(container, "btnStartChat", ":/addressbook/images/buttons/ab-chat-normal.svg",
                             ":/addressbook/images/buttons/ab-chat-pressed.svg");
    btnStartVideoCall = RowButton(container, "btnStartVideoCall", ":/addressbook/images/buttons/ab-video-normal.svg",
                                  ":/addressbook/images/buttons/ab-video-pressed.svg");
    inner->addWidget(labStatus);
    inner->addSpacerItem(new QSpacerItem(6, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    inner->addWidget(labUserDisplayName);
    inner->addWidget(spacer_);
    inner->addWidget(btnStartChat);
    inner->addWidget(btnStartVideoCall);
    inner->addSpacerItem(new QSpacerItem(16, 1, QSizePolicy::Fixed, QSizePolicy::Minimum));
    outer->addWidget(container, 1);
    outer->addSpacerItem(new QSpacerItem(0, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnStartChat->hide();
    btnStartVideoCall->hide();
    connect(btnStartChat, &QPushButton::clicked, this, &ContactsItemWidget::p_OnClickChat);
    connect(btnStartVideoCall, &QPushButton::clicked, this, &ContactsItemWidget::p_OnClickVideoCall);
}

void ContactsItemWidget::SetModelIndex(const QModelIndex& index) {
    index_ = index;
    const contactInfoPtr_t contact = ContactInfoOf(index);
    const bool bound = contact && TreeModelOf(index);
    const std::string account = bound ? contact->account : std::string();
    const int status = bound ? contact->status : 200;
    const std::string name =
        bound ? GetContactDisplayName(contact->firstName, contact->lastName, contact->account) : std::string();
    labUserDisplayName->setText(RowText(name));
    const bool isMe = bound && account == ZumiRuntimeSettings::Instance().userName.get();
    labStatus->setPixmap(RowStatusPixmap(status, devicePixelRatioF()));
    setToolTip(ContactToolTip(account, name, GetStatusName(status, isMe), layoutDirection() == Qt::RightToLeft));
    p_resizeElements();
}

void ContactsItemWidget::p_resizeElements() {
    const contactInfoPtr_t contact = ContactInfoOf(index_);
    const std::string name = contact && TreeModelOf(index_)
                                 ? GetContactDisplayName(contact->firstName, contact->lastName, contact->account)
                                 : std::string();
    // A template row is measured right after a resize, before any event lays it out.
    if (layout()) layout()->activate();
    if (QLayout* inner = spacer_->parentWidget()->layout()) inner->activate();
    int width;
    if (layoutDirection() == Qt::RightToLeft)
        width = labUserDisplayName->width() + spacer_->width();
    else
        width = spacer_->geometry().right() - x() - 19;
    labUserDisplayName->setText(QFontMetrics(labUserDisplayName->font())
                                    .elidedText(RowText(name), Qt::ElideRight, std::max(width, 0)));
}

void ContactsItemWidget::ShowButtons(bool show) {
    btnStartChat->setVisible(show && !contactClickHandler);
    btnStartVideoCall->setVisible(show && !contactClickHandler && ZumiService<ZumiMesh>::Instance() != nullptr);
}

void ContactsItemWidget::enterEvent(QEnterEvent* event) {
    ShowButtons(true);
    QTimer::singleShot(0, this, &ContactsItemWidget::p_resizeElements);
    QWidget::enterEvent(event);
}

void ContactsItemWidget::leaveEvent(QEvent* event) {
    if (rect().contains(mapFromGlobal(QCursor::pos()))) return;
    ShowButtons(false);
    QTimer::singleShot(0, this, &ContactsItemWidget::p_resizeElements);
    QWidget::leaveEvent(event);
}

void ContactsItemWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    QTimer::singleShot(0, this, &ContactsItemWidget::p_resizeElements);
}

void ContactsItemWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        const contactInfoPtr_t contact = ContactInfoOf(index_);
        if (contactClickHandler) {
            if (contact) contactClickHandler(UIDBare(contact->account, contact->server));
        } else {
            p_OnClickChat();
        }
    }
    QWidget::mouseReleaseEvent(event);
}

void ContactsItemWidget::p_OnClickChat() {
    const contactInfoPtr_t contact = ContactInfoOf(index_);
    if (!contact || contact->account.empty()) return;
    if (QString::fromStdString(contact->account)
            .compare(QString::fromStdString(ZumiRuntimeSettings::Instance().userName.get()), Qt::CaseInsensitive) == 0)
        return;
    ClearContactsSearch();
    StartChatWithContact(contact->account);
}

void ContactsItemWidget::p_OnClickVideoCall() {
    const contactInfoPtr_t contact = ContactInfoOf(index_);
    auto mesh = ZumiService<ZumiMesh>::Instance();
    if (!ZumiPresentOrLogOnce(bool(mesh), "ContactsItemWidget::p_OnClickVideoCall: calls") || !contact ||
        contact->account.empty())
        return;
    // A user who has not registered yet has no client to ring: the user is told to remind them.
    if (IsContactInvited(contact->account)) {
        ShowReminder(MakeNotRegisteredMessage(contact->account));
        return;
    }
    PlaceVideoCall(UID(contact->account, contact->server));
}

ContactsGroupItemWidget::ContactsGroupItemWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("ContactsGroupItemWidget");
    resize(324, 23);
    setStyleSheet(QString("#ContactsGroupItemWidget{%1}").arg(kRowTransparent));
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName("horizontalLayout");
    layout->setContentsMargins(10, 0, layout->contentsMargins().right(), 0);
    auto makeToggle = [this](const char* name, const char* icon) {
        auto* button = new QPushButton(this);
        button->setObjectName(name);
        button->setMaximumSize(9, 20);
        button->setFocusPolicy(Qt::NoFocus);
        button->setContextMenuPolicy(Qt::NoContextMenu);
        button->setStyleSheet("background: transparent; border: none; padding: 0px; margin: 0px;");
        button->setIcon(QIcon(icon));
        button->setIconSize(QSize(9, 9));
        return button;
    };
    btnCollapse = makeToggle("btnCollapse", ":/tree_view/images/contacts_tree/minus.svg");
    btnExpand = makeToggle("btnExpand", ":/tree_view/images/contacts_tree/plus.svg");
    labDisplayName = new QLabel(this);
    labDisplayName->setObjectName("labDisplayName");
    labDisplayName->setFont(QFont("Arial", 9));
    labDisplayName->setStyleSheet("padding-right:2px;\nfont-size: 9pt;font-weight:600;");
    // A group name is the user's or a peer's text, never markup.
    labDisplayName->setTextFormat(Qt::PlainText);
    labDisplayName->setTextInteractionFlags(Qt::NoTextInteraction);
    labNotificationCountContainer = new QWidget(this);
    labNotificationCountContainer->setObjectName("labNotificationCountContainer");
    labNotificationCountContainer->setStyleSheet("QWidget { background: transparent; }");
    auto* badgeLayout = new QVBoxLayout(labNotificationCountContainer);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    labNotificationCount = new QLabel("count", labNotificationCountContainer);
    labNotificationCount->setObjectName("labNotificationCount");
    labNotificationCount->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    labNotificationCount->setStyleSheet(
        "border-radius: 2px; background: #D10000; padding: 1px; padding-bottom: 2px; margin: 0px; color: white; "
        "font-weight: bold; font-size: 7pt;");
    badgeLayout->addStretch();
    badgeLayout->addWidget(labNotificationCount);
    badgeLayout->addStretch();
    layout->addWidget(btnCollapse);
    layout->addWidget(btnExpand);
    layout->addSpacerItem(new QSpacerItem(5, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    layout->addWidget(labDisplayName);
    layout->addWidget(labNotificationCountContainer);
    layout->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    connect(btnExpand, &QPushButton::clicked, this, &ContactsGroupItemWidget::expand);
    connect(btnCollapse, &QPushButton::clicked, this, &ContactsGroupItemWidget::collapse);
}

void ContactsGroupItemWidget::SetModelIndex(const QModelIndex& index, QWidget* view) {
    index_ = index;
    view_ = qobject_cast<QTreeView*>(view);
    if (view_) {
        const bool expanded = view_->isExpanded(index);
        btnCollapse->setVisible(expanded);
        btnExpand->setVisible(!expanded);
    }
    const groupInfoPtr_t group = GroupInfoOf(index);
    labDisplayName->setText(group ? QString::fromStdString(group->name) : QString());
    const bool requests = group && group->name == GetContactRequestsGroupName();
    labNotificationCountContainer->setVisible(requests);
    if (requests) {
        const ContactsTreeModel* tree = TreeModelOf(index);
        const auto model = tree && tree->GetAddressBookModel() ? tree->GetAddressBookModel() : CAddressBookModel::Instance();
        const auto count = model ? model->GetSubscriptionRequests().size() : 0;
        labNotificationCount->setText(QString::number(count));
        labNotificationCount->resize(labNotificationCount->sizeHint());
    }
}

void ContactsGroupItemWidget::expand() {
    if (!view_) return;
    view_->expand(index_);
    btnCollapse->show();
    btnExpand->hide();
}

void ContactsGroupItemWidget::collapse() {
    if (!view_) return;
    view_->collapse(index_);
    btnExpand->show();
    btnCollapse->hide();
}

void ContactsGroupItemWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!expandable || event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    const bool wasExpanded = view_ && view_->isExpanded(index_);
    QWidget::mouseDoubleClickEvent(event);
    if (!view_) return;
    btnCollapse->setVisible(!wasExpanded);
    btnExpand->setVisible(wasExpanded);
}

void ContactsGroupItemWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && groupClickHandler) {
        if (const groupInfoPtr_t group = GroupInfoOf(index_)) groupClickHandler(group->name);
    }
    QWidget::mouseReleaseEvent(event);
}

ContactsItemDrag::ContactsItemDrag() {
    setObjectName("ContactsItemDrag");
    resize(363, 23);
    setStyleSheet(QString("#ContactsItemDrag{%1}").arg(kRowTransparent));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(15, 0, 0, 0);
    labUserDisplayName = new QLabel(this);
    labUserDisplayName->setObjectName("labUserDisplayName");
    labUserDisplayName->setFont(QFont("Arial", 9));
    labUserDisplayName->setTextFormat(Qt::PlainText);
    labUserDisplayName->setTextInteractionFlags(Qt::NoTextInteraction);
    layout->addWidget(labUserDisplayName);
}

void ContactsItemDrag::SetText(const std::string& text) { labUserDisplayName->setText(QString::fromStdString(text)); }
