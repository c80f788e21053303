/*
 * Shows the list of people who can be mentioned and turns the mentions of a received message into
 * display text. The rows are live widgets: painting a row opens a persistent editor for it through
 * the delegate, and a zero-delay timer then closes the editors that have scrolled away. A row
 * holds either a member or an option, told apart by two model roles, and the proxy model filters
 * and sorts both. Releasing the mouse over a row emits the choice as a signal.
 * ResolveMentionsForDisplay works apart from the list, sharing the member type and the text for
 * everybody.
 */
#include "Windows/Chat/chat_widget/MentionList.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHoverEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSpacerItem>
#include <QStyle>
#include <algorithm>
#include <gloox/jid.h>
#include <map>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/Chat/MUCChatMemberListModel.h"
#include "Windows/Chat/MentionListAdditionalOptionsModel.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/SvgPixmap.h"

namespace {

QString MentionAllText() {
    return QCoreApplication::translate("MentionItemWidget", "All", "Mention all participants option text");
}

std::string MentionStatusIconPath(int status) {
    switch (status) {
    case 1:
        return ":/user_status/images/user_status/statusOnline.svg";
    case 2:
    case 6:
        return ":/user_status/images/user_status/statusAway.svg";
    case 3:
        return ":/user_status/images/user_status/statusMobile.svg";
    case 4:
    case 7:
        return ":/user_status/images/user_status/statusBusy.svg";
    default:
        return ":/user_status/images/user_status/statusOffline.svg";
    }
}

// Null for an option row, an invalid index or a model without the role; null is how callers tell
// that a row is not a member.
std::shared_ptr<MUCUserUIData> MentionMemberAt(const QModelIndex& index) {
    const QVariant v = index.data(MUCMemberRole);
    return v.canConvert<std::shared_ptr<MUCUserUIData>>() ? v.value<std::shared_ptr<MUCUserUIData>>() : nullptr;
}

// The option id of an extra row, or -1.
int MentionOptionAt(const QModelIndex& index) {
    const QVariant v = index.data(MentionOptionRole);
    if (!v.isValid()) return -1;
    bool ok = false;
    const int id = v.toInt(&ok);
    return ok ? id : -1;
}

}  // namespace

// ---- MentionItemWidget ----

void MentionItemWidget::p_BuildForm() {
    setObjectName("MentionItemWidget");
    resize(511, 24);
    QSizePolicy policy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    policy.setHeightForWidth(sizePolicy().hasHeightForWidth());
    setSizePolicy(policy);
    setMinimumSize(0, 0);
    setMaximumSize(16777215, 16777215);
    setWindowTitle(tr("Form"));
    // The delegate paints the selection under this widget, so the labels must not cover it.
    setStyleSheet("QLabel { background: transparent; }");
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName("horizontalLayout");
    layout->setSpacing(0);
    layout->setContentsMargins(10, 2, 10, 2);
    statusIcon = new QLabel(this);
    statusIcon->setObjectName("status_icon");
    statusIcon->setStyleSheet("border: none;\npadding-right:4px;");
    layout->addWidget(statusIcon);
    displayNameLabel = new QLabel(this);
    displayNameLabel->setObjectName("display_name");
    displayNameLabel->setMinimumSize(0, 16);
    displayNameLabel->setMaximumSize(16777215, 16);
    // Keeps HTML in a member's name literal instead of letting QLabel render it.
    displayNameLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(displayNameLabel);
    layout->addItem(new QSpacerItem(2, 1, QSizePolicy::Fixed, QSizePolicy::Minimum));
    layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
}

MentionItemWidget::MentionItemWidget(const UIDBare& member, QWidget* parent) : QWidget(parent), user(member) {
    p_BuildForm();
    if (user.IsNull() || !user.jid()) return;
    const std::string account = user.account_name(), server = user.server();
    SetDisplayName(GetUserDisplayName(account, IsMyUID(user), ""));
    if (auto book = CAddressBookModel::Instance()) {
        if (!book->IsContact(account, server, false)) setToolTip(QString::fromStdString(account));
        // Without a session the address book answers at once and asks nobody.
        book->ResolveContact(account, server, [](bool) {});
    }
}

MentionItemWidget::MentionItemWidget(int optionId, QWidget* parent) : QWidget(parent) {
    p_BuildForm();
    if (optionId != MentionAll) return;
    SetDisplayName(MentionAllText().toStdString());
    statusIcon->setPixmap(LoadSvgPixmap(":/images/mentionAll.svg", QSize(16, 16), devicePixelRatioF()));
}

void MentionItemWidget::SetDisplayName(const std::string& name) {
    displayName = name;
    displayNameLabel->setText(QString::fromStdString(name));
}

void MentionItemWidget::SetStatus(int status) {
    statusIcon->setPixmap(LoadSvgPixmap(MentionStatusIconPath(status), QSize(16, 16), devicePixelRatioF()));
}

// ---- MentionListItemDelegate ----

MentionListItemDelegate::MentionListItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {
    // The parent must be the view; with another parent paint draws the highlight and opens no
    // editors.
    view = qobject_cast<QAbstractItemView*>(parent);
    if (view) view->setMouseTracking(true);
    clearTimer = new QTimer(this);
    clearTimer->setSingleShot(true);
    // Fires once the event loop is reached again, so the many starts of one repaint end in a
    // single sweep.
    clearTimer->setInterval(0);
    connect(clearTimer, &QTimer::timeout, this, &MentionListItemDelegate::p_OnClearNonVisibleEditors);
}

void MentionListItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    const QColor highlight = UIThemeName() == "darkBlue" ? QColor("#202020") : QColor(234, 234, 234);
    if (option.state & QStyle::State_Selected) {
        QRect r = option.rect;
        r.setLeft(0);
        painter->fillRect(r, highlight);
    }
    if (!view) return;
    if (option.rect.height() != 0) {
        // The view paints just the rows in sight, so editors come into being as rows scroll in;
        // for a row that already has one, this call reuses it.
        view->openPersistentEditor(index);
        openEditors.insert(QPersistentModelIndex(index));
        clearTimer->start();
    } else {
        view->closePersistentEditor(index);
        openEditors.remove(QPersistentModelIndex(index));
    }
}

QSize MentionListItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), 25);
}

QWidget* MentionListItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                               const QModelIndex& index) const {
    MentionItemWidget* editor = nullptr;
    if (auto member = MentionMemberAt(index)) {
        editor = new MentionItemWidget(member->user, parent);
        // Replaces the name the constructor looked up: the filter and the sort go by
        // GetDisplayName, so the row has to show the same.
        editor->SetDisplayName(member->GetDisplayName());
        editor->SetStatus(member->status);
    } else if (const int option = MentionOptionAt(index); option >= 0) {
        editor = new MentionItemWidget(option, parent);
    }
    if (editor) editor->setMouseTracking(true);
    return editor;
}

void MentionListItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* widget = qobject_cast<MentionItemWidget*>(editor);
    if (!widget) return;
    if (auto member = MentionMemberAt(index)) {
        widget->SetDisplayName(member->GetDisplayName());
        widget->SetStatus(member->status);
    }
}

void MentionListItemDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
    // The list edits nothing, so instead of writing to the model this refreshes the editor from
    // it.
    setEditorData(editor, index);
}

void MentionListItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                   const QModelIndex&) const {
    editor->setGeometry(option.rect);
}

void MentionListItemDelegate::p_OnClearNonVisibleEditors() {
    if (!view || !view->model()) return;
    const QRect contents = view->viewport()->contentsRect();
    const QModelIndex first = view->indexAt(contents.topLeft());
    if (!first.isValid()) return;
    const QModelIndex last = view->indexAt(contents.bottomLeft());
    // With too few rows to reach the bottom, indexAt finds nothing there and the model's last row
    // ends the range.
    const int lastRow = last.isValid() ? last.row() : view->model()->rowCount() - 1;
    for (auto it = openEditors.begin(); it != openEditors.end();) {
        // The row has left the model, so there is no index to close and the entry is just
        // forgotten.
        if (!it->isValid()) {
            it = openEditors.erase(it);
        } else if (it->row() < first.row() || it->row() > lastRow) {
            view->closePersistentEditor(*it);
            it = openEditors.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- MentionListSortFilterModel ----

bool MentionListSortFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (!sourceModel()) return false;
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    if (auto member = MentionMemberAt(index)) {
        // The signed-in user and members of status 5 are left out whatever the filter text.
        if (member->status == 5 || IsMyUID(member->user)) return false;
        // Matches anywhere in the name: "an" keeps both Anna and Ivan, and an empty filter keeps
        // everyone not excluded above.
        return QString::fromStdString(member->GetDisplayName()).contains(filterText, Qt::CaseInsensitive);
    }
    if (MentionOptionAt(index) == MentionAll) return MentionAllText().contains(filterText, Qt::CaseInsensitive);
    return false;
}

bool MentionListSortFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const auto l = MentionMemberAt(left), r = MentionMemberAt(right);
    // In ascending order the option for everybody comes before each member. The reverse pair falls
    // through to false, which keeps the ordering consistent, as sorting needs.
    if (!l && MentionOptionAt(left) == MentionAll && r) return true;
    if (l && r)
        return QString::compare(QString::fromStdString(l->GetDisplayName()), QString::fromStdString(r->GetDisplayName()),
                                Qt::CaseInsensitive) < 0;
    return false;
}

// ---- MentionListView ----

MentionListView::MentionListView(QWidget* parent) : QListView(parent) {
    setItemDelegate(new MentionListItemDelegate(this));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    // Input focus stays where it was, so the user can go on typing while the list appears.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_Hover);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet("QListView { background: white; border: 1px solid gray; }");
    style()->unpolish(this);
    style()->polish(this);
    // Room for five rows: 5 times the delegate's 25 pixels plus a 1-pixel border above and below
    // is 127.
    setMaximumHeight(127);
    installEventFilter(this);
}

bool MentionListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this && event->type() == QEvent::HoverMove) {
        const auto* hover = static_cast<QHoverEvent*>(event);
        // Hover positions count from the view's corner, but indexAt wants viewport ones. The
        // border makes the difference: unscrolled, y 25 in the view is y 24 in the viewport, still
        // the first row.
        const QModelIndex at = indexAt(viewport()->mapFrom(this, hover->position().toPoint()));
        if (at.isValid()) setCurrentIndex(at);
    }
    return QListView::eventFilter(watched, event);
}

void MentionListView::mousePressEvent(QMouseEvent* event) {
    QListView::mousePressEvent(event);
    pressed = true;
}

void MentionListView::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    // A release whose press began outside the list chooses nothing.
    if (!pressed) return;
    pressed = false;
    const QModelIndex at = indexAt(event->position().toPoint());
    if (!at.isValid()) return;
    if (auto member = MentionMemberAt(at)) {
        std::string address;
        if (member->user.jid()) address = member->user.jid()->bare();
        emit onParticipantSelected(address, member->GetDisplayName());
    } else if (MentionOptionAt(at) == MentionAll) {
        emit onMentionAllSelected();
    }
}

void MentionListView::hideEvent(QHideEvent* event) {
    QListView::hideEvent(event);
    emit onHide();
}

// ---- ResolveMentionsForDisplay ----

namespace {

// True when a cut at this offset falls between the two halves of a surrogate pair. With a letter
// followed by an emoji in units 1 and 2, offset 2 splits it and offset 1 does not. The text's two
// ends cannot split anything.
bool MentionSplitsPair(const std::u16string& text, int at) {
    if (at <= 0 || at >= static_cast<int>(text.size())) return false;
    const char16_t before = text[static_cast<size_t>(at) - 1], after = text[static_cast<size_t>(at)];
    return before >= 0xD800 && before <= 0xDBFF && after >= 0xDC00 && after <= 0xDFFF;
}

}  // namespace

// Mention offsets count UTF-16 units, end exclusive, while the text is UTF-8, so the work is done
// on a UTF-16 copy. Example: "Hi @bob!" with a mention at 3 to 7 of a member named Robert gives
// "Hi @Robert!" and the range 3 to 10. A mention that finds no member keeps its text and its
// entry; invalid and overlapping ones lose their entry, and their text stays as it was.
MentionDisplayText ResolveMentionsForDisplay(const MentionMemberLookup& members, const std::string& text,
                                             const std::vector<XMPP::ReceivedMention>& mentions) {
    MentionDisplayText out;
    const std::u16string original = QString::fromStdString(text).toStdU16String();
    const int length = static_cast<int>(original.size());

    // Entries per exact range; a range shared by several entries mentions everybody.
    std::map<std::pair<int, int>, int> shared;
    // Points into the caller's vector, which has to stay unchanged until the return.
    std::vector<const XMPP::ReceivedMention*> valid;
    for (const XMPP::ReceivedMention& m : mentions) {
        const bool inside = m.begin >= 0 && m.begin < m.end && m.end <= length;
        if (!inside || MentionSplitsPair(original, m.begin) || MentionSplitsPair(original, m.end)) {
            zumiLog((ZumiFormat("Mentions: range %1%-%2% outside the text of %3% units dropped") % m.begin % m.end %
                     length)
                        .str(),
                    1);
            continue;
        }
        valid.push_back(&m);
        ++shared[{m.begin, m.end}];
    }
    // Distinct ranges that overlap another are dropped whole (every entry of them).
    std::vector<std::pair<int, int>> ranges;
    for (const auto& [range, count] : shared) ranges.push_back(range);
    std::vector<bool> overlapping(ranges.size(), false);
    // All earlier ranges are checked, not just the nearest: of 0-10, 2-4 and 6-8 the last clears
    // the second but lies in the first, so all three go. Ranges that touch, as 3-7 and 7-9, do not
    // overlap.
    for (size_t i = 1; i < ranges.size(); ++i) {
        // Sorted by start: a range overlaps the one before it when it starts before that ends.
        for (size_t j = i; j-- > 0;) {
            if (ranges[j].second > ranges[i].first) {
                overlapping[i] = overlapping[j] = true;
            }
        }
    }
    std::map<std::pair<int, int>, std::u16string> replacement;
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (overlapping[i]) {
            zumiLog((ZumiFormat("Mentions: overlapping range %1%-%2% dropped") % ranges[i].first % ranges[i].second).str(),
                    1);
            continue;
        }
        replacement[ranges[i]];  // no replacement yet: the text stays
    }
    for (const XMPP::ReceivedMention* m : valid) {
        const auto range = std::make_pair(m->begin, m->end);
        auto slot = replacement.find(range);
        // Not found means dropped as overlapping; not empty means an earlier entry of the same
        // range has filled it.
        if (slot == replacement.end() || !slot->second.empty()) continue;
        if (shared[range] >= 2) {
            slot->second = (QStringLiteral("@") + MentionAllText()).toStdU16String();
            continue;
        }
        std::shared_ptr<MUCUserUIData> member;
        // An unusable JID, a missing lookup or an exception ends with no member, and the range
        // keeps the sender's text.
        try {
            const gloox::JID jid(m->jid);
            if (jid && members) member = members(UIDBare(jid));
        } catch (const std::exception&) {
            member = nullptr;
        }
        if (member && !member->GetDisplayName().empty())
            slot->second = (QStringLiteral("@") + QString::fromStdString(member->GetDisplayName())).toStdU16String();
    }
    // Rebuild the text range by range and note where each range now lies.
    std::u16string result;
    std::map<std::pair<int, int>, std::pair<int, int>> moved;
    int at = 0;
    for (const auto& [range, with] : replacement) {
        // The map runs by start and the ranges left are disjoint, so range.first is never below
        // at; otherwise the unsigned cast would turn a negative length into a huge one.
        result.append(original, static_cast<size_t>(at), static_cast<size_t>(range.first - at));
        const int start = static_cast<int>(result.size());
        if (with.empty())
            result.append(original, static_cast<size_t>(range.first), static_cast<size_t>(range.second - range.first));
        else
            result.append(with);
        // Offsets are taken from the result, so they include the shifts of earlier replacements:
        // once Robert for bob has added 3 units, a mention that began at 8 begins at 11.
        moved[range] = {start, static_cast<int>(result.size())};
        at = range.second;
    }
    result.append(original, static_cast<size_t>(at), std::u16string::npos);
    // Goes through the entries rather than the ranges, so the order of the input and each JID of a
    // shared range survive.
    for (const XMPP::ReceivedMention* m : valid) {
        const auto found = moved.find({m->begin, m->end});
        if (found == moved.end()) continue;
        out.mentions.push_back(XMPP::ReceivedMention{m->jid, found->second.first, found->second.second});
    }
    // The text goes back to UTF-8 but the offsets still count UTF-16 units, so they do not index
    // out.text by byte.
    out.text = QString::fromStdU16String(result).toStdString();
    return out;
}
