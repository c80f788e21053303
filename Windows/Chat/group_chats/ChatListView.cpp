#include "Windows/Chat/group_chats/ChatListView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/Chat/recent_chats/RecentChatListModel.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/SvgPixmap.h"

namespace {

QPointer<RecentChatListModel>& PaneRecentModel() {
    static QPointer<RecentChatListModel> model;
    return model;
}

std::string ChatListTrim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string ChatListStatusIconPath(int status) {
    switch (status) {
        case 1:
        case 100: return ":/user_status/images/user_status/statusOnline.svg";
        case 2:
        case 6: return ":/user_status/images/user_status/statusAway.svg";
        case 3: return ":/user_status/images/user_status/statusMobile.svg";
        case 4:
        case 7: return ":/user_status/images/user_status/statusBusy.svg";
        case 200:
        case 201:
        case 202: return ":/user_status/images/user_status/statusUnknown.svg";
        default: return ":/user_status/images/user_status/statusOffline.svg";
    }
}

ChatItemId_t ChatListGroupKey(const UIDBare& room) {
    return {UID(room), static_cast<ChatType>(GetGroupChatRoomKind(UID(room)))};
}

}  // namespace

std::string ChatListContactName(const contactInfo_t& contact) {
    std::string name = ChatListTrim(contact.firstName + " " + contact.lastName);
    if (name.empty()) name = ChatListTrim(contact.account);
    if (name.empty()) name = "unknown";
    return name;
}

bool ChatListContains(const QString& haystack, const QString& needle) {
    return needle.isEmpty() || haystack.contains(needle, Qt::CaseInsensitive);
}

// ---- CChatListSortFilterModel ----

CChatListSortFilterModel::CChatListSortFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
    GroupChatItemInfoMetaTypeId();
    // A contact's record reads as its name where a view asks the display role for text (the
    // contacts pages register the same when they run first).
    static const bool contactText = [] {
        if (!QMetaType::hasRegisteredConverterFunction<contactInfoPtr_t, QString>())
            QMetaType::registerConverter<contactInfoPtr_t, QString>([](const contactInfoPtr_t& c) {
                return c ? QString::fromStdString(ChatListContactName(*c)) : QString();
            });
        return true;
    }();
    (void)contactText;
}

void CChatListSortFilterModel::SetPaneRecentModel(RecentChatListModel* model) { PaneRecentModel() = model; }

void CChatListSortFilterModel::SetSearchText(const QString& text) {
    searchText_ = text;
    invalidateFilter();
}
void CChatListSortFilterModel::AddExcludedUser(const UIDBare& user) {
    excludedUsers_.insert(user.id());
    invalidateFilter();
}
void CChatListSortFilterModel::RemoveExcludedUser(const UIDBare& user) {
    excludedUsers_.erase(user.id());
    invalidateFilter();
}
void CChatListSortFilterModel::ClearExcludedUsers() {
    excludedUsers_.clear();
    invalidateFilter();
}
void CChatListSortFilterModel::SetShowKinds(int kinds) {
    if (kinds == showKinds_) return;
    showKinds_ = kinds;
    invalidateFilter();
}
void CChatListSortFilterModel::SetHideGroups(bool hide) {
    hideGroups_ = hide;
    invalidateFilter();
}
void CChatListSortFilterModel::SetContactStateFilter(bool filter) {
    contactStateFilter_ = filter;
    invalidateFilter();
}
void CChatListSortFilterModel::SetHideRecentChats(bool hide) {
    hideRecentChats_ = hide;
    invalidateFilter();
}
void CChatListSortFilterModel::SetHideInactiveGroups(bool hide) {
    hideInactiveGroups_ = hide;
    invalidateFilter();
}
void CChatListSortFilterModel::SetGroupSortByActivity(bool sortGroupsByActivity, bool newestFirst) {
    sortGroupsByActivity_ = sortGroupsByActivity;
    newestFirst_ = newestFirst;
    invalidate();
}
void CChatListSortFilterModel::SetRecentChatListModel(RecentChatListModel* model) { recentChatListModel_ = model; }
void CChatListSortFilterModel::SetNoLaunchAddressBookMode(bool on) {
    noLaunchMode_ = on ? 1 : 0;
    invalidateFilter();
}

RecentChatListModel* CChatListSortFilterModel::RecentLookup() const {
    if (PaneRecentModel()) return PaneRecentModel();
    return recentChatListModel_;
}

bool CChatListSortFilterModel::NoLaunchAddressBook() const {
    if (noLaunchMode_ >= 0) return noLaunchMode_ == 1;
    return ZumiRuntimeSettings::Instance().noLaunchAddressBook.load();
}

bool CChatListSortFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    if (!index.isValid()) return false;
    const QVariant value = index.data(Qt::DisplayRole);
    if (const auto contact = value.value<contactInfoPtr_t>()) {
        if (showKinds_ != 0 && !(showKinds_ & 2)) return false;
        const UIDBare user(contact->account, contact->server);
        if (excludedUsers_.count(user.id())) return false;
        RecentChatListModel* recent = RecentLookup();
        const ChatItemId_t key{UID(user), ChatTypeSingle};
        const recentChatItemInfoPtr_t row = recent ? recent->GetRecentChatItem(key) : nullptr;
        if (NoLaunchAddressBook()) {
            if (!row) return false;
        } else if (hideRecentChats_ && row && !row->isArchived) {
            return false;
        }
        if (contactStateFilter_) {
            if (auto book = CAddressBookModel::Instance())
                if (!book->IsContact(contact->account, contact->server, false) &&
                    book->IsContact(contact->account, contact->server, true))
                    return false;
        }
        if (searchText_.isEmpty()) return true;
        return ChatListContains(QString::fromStdString(ChatListContactName(*contact)), searchText_) ||
               ChatListContains(QString::fromStdString(contact->account), searchText_);
    }
    const auto group = value.value<groupChatItemInfoPtr_t>();
    if (!group) return false;
    if ((showKinds_ != 0 && !(showKinds_ & 1)) || hideGroups_) return false;
    // A clinic visit's room has its own place (the clinic page, the visit's chat), not among
    // the group chats.
    if (GetGroupChatRoomKind(UID(group->groupId)) == ChatTypeVisit) return false;
    if (hideRecentChats_) {
        RecentChatListModel* recent = RecentLookup();
        const recentChatItemInfoPtr_t row = recent ? recent->GetRecentChatItem(ChatListGroupKey(group->groupId)) : nullptr;
        if (row && !row->isArchived) return false;
    }
    if (hideInactiveGroups_ && !group->active) return false;
    if (searchText_.isEmpty()) return true;
    if (ChatListContains(QString::fromStdString(GetGroupChatDisplayName(*group)), searchText_)) return true;
    return group->members && group->members->MatchesSearch(searchText_.toStdString());
}

bool CChatListSortFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    struct Side {
        bool contact = false;
        groupChatItemInfoPtr_t group;
        std::string name;
    };
    auto read = [](const QModelIndex& index) {
        Side side;
        const QVariant value = index.data(Qt::DisplayRole);
        if (const auto contact = value.value<contactInfoPtr_t>()) {
            side.contact = true;
            side.name = ChatListContactName(*contact);
        } else if ((side.group = value.value<groupChatItemInfoPtr_t>())) {
            side.name = GetGroupChatDisplayName(*side.group);
        }
        return side;
    };
    const Side l = read(left), r = read(right);
    if (l.contact != r.contact) return l.contact;
    if (!l.contact && sortGroupsByActivity_ && recentChatListModel_ && l.group && r.group) {
        auto activity = [this](const groupChatItemInfoPtr_t& group) {
            const auto row = recentChatListModel_->GetRecentChatItem(ChatListGroupKey(group->groupId));
            const uint64_t time = row ? static_cast<uint64_t>(std::max<int64_t>(0, row->lastMessageTime)) : 0;
            group->lastActivity = time;
            return time;
        };
        const uint64_t lt = activity(l.group), rt = activity(r.group);
        if (lt != rt) return newestFirst_ ? lt > rt : lt < rt;
    }
    return QString::fromStdString(l.name).compare(QString::fromStdString(r.name), Qt::CaseInsensitive) < 0;
}

QModelIndex FindGroupChatRow(QAbstractItemModel* model, const UIDBare& groupUID) {
    if (!model) return QModelIndex();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        const auto group = index.data(Qt::DisplayRole).value<groupChatItemInfoPtr_t>();
        if (group && group->groupId.id() == groupUID.id()) return index;
    }
    return QModelIndex();
}

// ---- ChatListItemWidget ----

ChatListItemWidget::ChatListItemWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("ChatListItemWidget");
    resize(378, 40);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        "#ChatListItemWidget\n{\n    background-color: transparent;\n    background-image: none;\n    "
        "background-repeat: none;\n    border: none;\n\tpadding:0;\n    margin:0;\n}");
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName("verticalLayout_2");
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* row = new QHBoxLayout();
    row->setObjectName("horizontalLayout_4");
    row->setContentsMargins(15, 0, 3, 0);
    labChatIcon_ = new QLabel(this);
    labChatIcon_->setObjectName("labChatIcon");
    labChatIcon_->setStyleSheet("QLabel { background: transparent; }");
    labChatIcon_->setTextInteractionFlags(Qt::NoTextInteraction);
    row->addWidget(labChatIcon_);
    auto* texts = new QVBoxLayout();
    texts->setObjectName("verticalLayout");
    texts->setContentsMargins(10, 0, 10, 0);
    texts->addStretch(1);
    labChatDisplayName_ = new QLabel(this);
    labChatDisplayName_->setObjectName("labChatDisplayName");
    QFont font("Arial");
    font.setPointSize(9);
    font.setBold(false);
    labChatDisplayName_->setFont(font);
    labChatDisplayName_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    labChatDisplayName_->setTextFormat(Qt::PlainText);
    labChatDisplayName_->setIndent(0);
    labChatDisplayName_->setStyleSheet("QLabel { background: transparent; }");
    texts->addWidget(labChatDisplayName_);
    labMisc_ = new QLabel("email / group description", this);
    labMisc_->setObjectName("labMisc");
    // The account comes from the directory: shown as typed, never drawn as markup.
    labMisc_->setTextFormat(Qt::PlainText);
    labMisc_->setIndent(0);
    labMisc_->setStyleSheet("QLabel { background: transparent; color: grey;\npadding-top:2px; }\n");
    texts->addWidget(labMisc_);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    outer->addLayout(row, 1);
    auto* separatorHolder = new QWidget(this);
    separatorHolder->setObjectName("widget_2");
    separatorHolder->setFixedHeight(1);
    auto* separatorRow = new QHBoxLayout(separatorHolder);
    separatorRow->setObjectName("horizontalLayout_2");
    separatorRow->setContentsMargins(0, 0, 0, 0);
    separatorRow->addSpacing(30);
    auto* separator = new QWidget(separatorHolder);
    separator->setObjectName("separatorLine");
    separator->setFixedHeight(1);
    separator->setAttribute(Qt::WA_StyledBackground);
    separator->setStyleSheet("QWidget\n{\nbackground:  #E8E8E8;\n}");
    separatorRow->addWidget(separator);
    outer->addWidget(separatorHolder);
    if (layoutDirection() == Qt::RightToLeft) {
        labChatDisplayName_->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
        labMisc_->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
    }
}

void ChatListItemWidget::SetModelIndex(const QModelIndex& index) {
    index_ = index;
    if (!index.isValid()) return;
    const QVariant value = index.data(Qt::DisplayRole);
    if (const auto contact = value.value<contactInfoPtr_t>()) {
        displayName_ = ChatListContactName(*contact);
        miscText_ = contact->account;
        labMisc_->setText(QString::fromStdString(contact->account));
        labMisc_->show();
        const QPixmap icon = contact->groups.empty()
                                 ? RenderSvgToPixmap(ChatListStatusIconPath(200), std::string(), QSize(16, 16))
                                 : LoadSvgPixmap(ChatListStatusIconPath(contact->status), QSize(16, 16),
                                                 devicePixelRatioF());
        labChatIcon_->setPixmap(icon);
    } else if (const auto group = value.value<groupChatItemInfoPtr_t>()) {
        displayName_ = GetGroupChatDisplayName(*group);
        miscText_.clear();
        labChatIcon_->setPixmap(LoadSvgPixmap(group->active ? ":/images/images/statusGroup.svg"
                                                             : ":/images/images/statusGroupInactive.svg",
                                              QSize(16, 16), devicePixelRatioF()));
        labMisc_->hide();
    }
    UpdateElidedTexts();
}

void ChatListItemWidget::UpdateElidedTexts() {
    labChatDisplayName_->setText(labChatDisplayName_->fontMetrics().elidedText(
        QString::fromStdString(displayName_), Qt::ElideRight, labChatDisplayName_->width()));
    labMisc_->setText(
        labMisc_->fontMetrics().elidedText(QString::fromStdString(miscText_), Qt::ElideRight, labMisc_->width()));
}

void ChatListItemWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    QTimer::singleShot(0, this, [this] { UpdateElidedTexts(); });
}

// ---- CChatListItemDelegate ----

CChatListItemDelegate::CChatListItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {
    view_ = qobject_cast<QAbstractItemView*>(parent);
    if (view_) view_->setAttribute(Qt::WA_MouseTracking);
    timer_ = new QTimer(this);
    timer_->setInterval(0);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &CChatListItemDelegate::p_OnClearNonVisibleEditors);
}

QSize CChatListItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), 50);
}

void CChatListItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver))
        painter->fillRect(option.rect, QColor(UIThemeName() == "darkBlue" ? "#222255" : "#E7E7E9"));
    if (!view_) return;
    view_->openPersistentEditor(index);
    openEditors_.insert(QPersistentModelIndex(index));
    timer_->start();
}

QWidget* CChatListItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                             const QModelIndex& index) const {
    auto* widget = new ChatListItemWidget(parent);
    widget->SetModelIndex(index);
    widget->setMouseTracking(true);
    return widget;
}

void CChatListItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* row = dynamic_cast<ChatListItemWidget*>(editor)) row->SetModelIndex(index);
}

void CChatListItemDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
    if (auto* row = dynamic_cast<ChatListItemWidget*>(editor)) row->SetModelIndex(index);
}

void CChatListItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                 const QModelIndex&) const {
    editor->setGeometry(option.rect);
}

void CChatListItemDelegate::p_OnClearNonVisibleEditors() { CloseEditorsOutsideViewport(view_, openEditors_); }

// ---- ChatListView ----

ChatListView::ChatListView(QWidget* parent) : QListView(parent) {
    delegate_ = new CChatListItemDelegate(this);
    setItemDelegate(delegate_);
}

void ChatListView::mousePressEvent(QMouseEvent* event) {
    pressed_ = true;
    event->accept();
}

void ChatListView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (!pressed_) return;
    pressed_ = false;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) return;
    const QVariant value = index.data(Qt::DisplayRole);
    if (const auto contact = value.value<contactInfoPtr_t>())
        emit OnContactSelected(UIDBare(contact->account, contact->server));
    else if (const auto group = value.value<groupChatItemInfoPtr_t>())
        emit OnGroupSelected(group->groupId);
}
