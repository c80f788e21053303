/*
 * Copies the reactions of one chat message into a flat list of user and emoji pairs and shows them
 * in a frameless, rounded window. setSource binds the model to a message. From then on a change in
 * that message's row, or its removal, rebuilds the entries and emits entriesUpdated, which makes
 * the widget refill its tabs. The chosen tab sets the emoji filter on a proxy that also sorts, and
 * the right-hand view draws the proxy's rows through the delegate. A click is mapped back through
 * the proxy to an entry and leaves the widget as a signal. updateHeights has to be run separately
 * once the content is in place.
 */
#include "Windows/Chat/chat_display/ReactionsDetailsWidget.h"

#include <QApplication>
#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <algorithm>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "Tools/Debug/zumiLog.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"

namespace {

// Looks every text up under one fixed context, whichever class asks. The comment tells apart equal
// source texts that need different translations, as with the "All" tab.
QString ReactionsTr(const char* text, const char* comment = "") {
    return QCoreApplication::translate("ReactionsDetailsWidget", text, comment);
}

// The selectors match object names given in the constructor, so renaming an object there silently
// drops its style. The text is read as Latin-1 and should stay plain ASCII.
const char* const kReactionsPopupSheet =
    "QWidget#ReactionsDetailsWidget { background-color: white; border: 1px solid #d0d0d0; }\n"
    "QWidget#emojiHeader { background-color: white; border-bottom: 1px solid #e6e6e6; }\n"
    "QLabel#emojiTitleLabel { background-color: white; font-size: 14px; color: #000000; font-weight: 600; }\n"
    "QToolButton#closeButton { background-color: transparent; border: none; font-size: 14px; padding: 4px; }\n"
    "QToolButton#closeButton:hover { background-color: #f2f2f2; border-radius: 4px; }\n"
    "QListWidget#emojiList { background-color: #f2f2f2; border: none; outline: none; }\n"
    "QListWidget#emojiList::item { padding: 8px 10px; margin: 0px; border: 0px; color: #333333; }\n"
    "QListWidget#emojiList::item:hover { padding: 8px 10px; margin: 0px; border: 0px; background-color: #e6e6e6; }\n"
    "QListWidget#emojiList::item:selected { padding: 8px 10px; margin: 0px; border: 0px; background-color: #d9d9d9; "
    "color: #000000; }\n"
    "QListWidget#emojiList::item:selected:!active { background-color: #d9d9d9; color: #000000; }\n"
    "QListView#listView { background-color: white; border: none; outline: none; }";

// pointSizeF() is -1 for a font whose size was set in pixels. The callers scale this value, so 10
// points stands in for it.
qreal ReactionsPointSize(const QFont& font) {
    const qreal p = font.pointSizeF();
    return p > 0 ? p : 10.0;
}

QFont ReactionsFontAt(QFont font, qreal points) {
    font.setPointSizeF(points);
    return font;
}

// The half-pixel inset puts the centre of a 1-pixel border in the middle of the edge pixels: a 360
// wide rect gives an outline from 0.5 to 359.5, and the pen then fills columns 0 and 359 exactly.
// The same shape decides in eventFilter whether a press was inside.
QPainterPath ReactionsOutline(const QRect& rect) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    return path;
}

}  // namespace

ReactionsDetailsModel::ReactionsDetailsModel(QObject* parent) : QAbstractListModel(parent) {}

ReactionsDetailsModel::~ReactionsDetailsModel() = default;

void ReactionsDetailsModel::setSource(ChatMessageListModel* model, const QModelIndex& messageIndex) {
    // Binding again to the same live message is a no-op, so the tabs and the chosen filter stay as
    // they are. An invalid index never takes this exit and clears the list below.
    if (model == m_source && messageIndex == QModelIndex(m_index) && m_index.isValid()) return;
    // Without this the former source would go on triggering rebuilds, and binding twice to one
    // model would run each handler twice.
    for (const auto& c : m_connections) disconnect(c);
    m_connections.clear();
    m_source = model;
    // Persistent: rows inserted or removed above move the index with its message.
    m_index = messageIndex.model() == model ? QPersistentModelIndex(messageIndex) : QPersistentModelIndex();
    m_msgId.clear();
    // The id is copied now because it can't be looked up once the row is gone. A non-empty id next
    // to an invalid index is how rowsGone recognises that the message has just left.
    if (auto row = model && m_index.isValid() ? model->MessageAt(m_index.row()) : nullptr) m_msgId = row->msgId;
    if (model) {
        m_connections.push_back(
            connect(model, &QAbstractItemModel::dataChanged, this, &ReactionsDetailsModel::onSourceDataChanged));
        // Qt updates persistent indexes before it emits rowsRemoved or modelReset, so the validity
        // of m_index is already final here. Removal of other rows leaves it valid and returns
        // early; a reset invalidates it even if the same message is loaded again.
        auto rowsGone = [this] {
            if (m_index.isValid() || m_msgId.empty()) return;
            // The message left the conversation: nothing of it is shown any more.
            m_msgId.clear();
            p_Rebuild();
        };
        m_connections.push_back(connect(model, &QAbstractItemModel::rowsRemoved, this, rowsGone));
        m_connections.push_back(connect(model, &QAbstractItemModel::modelReset, this, rowsGone));
        // Clears the entries without p_Rebuild, so nothing is asked of a model that is already
        // being destroyed.
        m_connections.push_back(connect(model, &QObject::destroyed, this, [this] {
            m_source = nullptr;
            m_msgId.clear();
            beginResetModel();
            m_entries.clear();
            endResetModel();
            emit entriesUpdated();
        }));
    }
    p_Rebuild();
}

// Makes one entry per user and emoji: a user with two emojis and another with one give three
// entries. With no source, no live index, no id or a failed GetReactions the list ends up empty,
// and the reset and the signal still happen, so the views drop their old rows.
void ReactionsDetailsModel::p_Rebuild() {
    beginResetModel();
    m_entries.clear();
    std::map<UIDBare, std::vector<std::string>> reactions;
    if (m_source && m_index.isValid() && !m_msgId.empty() && m_source->GetReactions(QModelIndex(m_index), reactions)) {
        const UIDBare me = GetMyUIDBare();
        // An upper bound for the reservation, since empty emojis are counted here but skipped
        // below.
        size_t total = 0;
        for (const auto& [user, emojis] : reactions) total += emojis.size();
        m_entries.reserve(total);
        for (const auto& [user, emojis] : reactions) {
            for (const auto& emoji : emojis) {
                if (emoji.empty()) continue;
                m_entries.push_back(Entry{user, QString::fromStdString(emoji), user == me});
            }
        }
    }
    endResetModel();
    // Emitted after endResetModel so that the proxy has already taken in the reset when the widget
    // rebuilds its tabs and sorts.
    emit entriesUpdated();
}

// Rebuilds only if the changed rectangle covers the message's current cell. With the message at
// row 7, a change of rows 5 to 9 counts and one of rows 8 to 9 doesn't. The roles are ignored, so
// any change of that cell leads to a full rebuild.
void ReactionsDetailsModel::onSourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                                const QList<int>&) {
    if (!m_source || !m_index.isValid()) return;
    const int row = m_index.row();
    const int column = m_index.column();
    if (topLeft.row() <= row && row <= bottomRight.row() && topLeft.column() <= column &&
        column <= bottomRight.column())
        p_Rebuild();
}

int ReactionsDetailsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

QVariant ReactionsDetailsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return QVariant();
    const Entry& e = m_entries[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole: {
            // A reactor this process never registered still gets a name.
            const std::string account = e.uid.jid() ? e.uid.account_name() : std::string();
            return QString::fromStdString(GetUserDisplayName(account, e.isSelf, std::string()));
        }
        case kEmojiRole: return e.emoji;
        case kIsSelfRole: return e.isSelf;
        default: return QVariant();
    }
}

// QMap keeps its keys sorted, so the emoji tabs come in the same order on every rebuild, whatever
// the order of the entries.
QMap<QString, int> ReactionsDetailsModel::emojiCounts() const {
    QMap<QString, int> counts;
    for (const Entry& e : m_entries)
        if (!e.emoji.isEmpty()) ++counts[e.emoji];
    return counts;
}

// Keeps rows filtered and sorted as the source changes, but the order applies only after the first
// sort() call; until then a QSortFilterProxyModel shows the source order.
ReactionsFilterSortModel::ReactionsFilterSortModel(QObject* parent) : QSortFilterProxyModel(parent) {
    setDynamicSortFilter(true);
}

ReactionsFilterSortModel::~ReactionsFilterSortModel() = default;

void ReactionsFilterSortModel::setEmojiFilter(const QString& emoji) {
    if (emoji == m_emoji) return;
    m_emoji = emoji;
    invalidateFilter();
}

// An empty filter means every reaction. It can't clash with a real emoji because p_Rebuild leaves
// empty ones out.
bool ReactionsFilterSortModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (m_emoji.isEmpty()) return true;
    return sourceModel()->index(sourceRow, 0, sourceParent).data(ReactionsDetailsModel::kEmojiRole).toString() ==
           m_emoji;
}

// Own entries come first only in ascending order, which is what the widget asks for; a descending
// sort would put them last. Several own entries share one name and so compare as equal.
bool ReactionsFilterSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const bool l = left.data(ReactionsDetailsModel::kIsSelfRole).toBool();
    const bool r = right.data(ReactionsDetailsModel::kIsSelfRole).toBool();
    if (l != r) return l;
    return QString::localeAwareCompare(left.data(Qt::DisplayRole).toString(), right.data(Qt::DisplayRole).toString()) <
           0;
}

ReactionsDetailsDelegate::~ReactionsDetailsDelegate() = default;

// Must stay in step with paint(), which uses the same font factors. A 10 point font gives an 11
// point name, a 14 point emoji and, on own rows, a 9.35 point hint line. The 20 extra pixels cover
// paint's margin of 8 above and below and leave 4 spare.
QSize ReactionsDetailsDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const qreal p = ReactionsPointSize(option.font);
    int hName = QFontMetrics(ReactionsFontAt(option.font, p * 1.1)).height();
    const int hEmoji = QFontMetrics(ReactionsFontAt(option.font, p * 1.4)).height();
    if (index.data(ReactionsDetailsModel::kIsSelfRole).toBool())
        hName += QFontMetrics(ReactionsFontAt(option.font, p * 1.1 * 0.85)).height() + 2;
    return QSize(120, std::max(hName, hEmoji) + 20);
}

void ReactionsDetailsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    painter->save();
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // The name is drawn by hand further down, so the style is left with just the panel behind the
    // row.
    opt.text.clear();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);
    const QString name = index.data(Qt::DisplayRole).toString();
    const QString emoji = index.data(ReactionsDetailsModel::kEmojiRole).toString();
    const bool own = index.data(ReactionsDetailsModel::kIsSelfRole).toBool();
    // The tint is limited to own rows because those are the ones a click acts on. Its alpha of 20
    // out of 255 lets the panel show through.
    if (own && (option.state & QStyle::State_MouseOver)) painter->fillRect(option.rect, QColor(0, 120, 215, 20));
    const QRect r = option.rect.adjusted(8, 8, -8, -8);
    const qreal p = ReactionsPointSize(option.font);
    const QFont emojiFont = ReactionsFontAt(option.font, p * 1.4);
    QRect emojiRect = r;
    // The emoji takes its measured width at the right edge and the name gets what remains, less a
    // gap of 8. If r ends at 351 and the emoji is 20 wide, it starts at 331 and the name ends at
    // 323.
    emojiRect.setLeft(r.right() - QFontMetrics(emojiFont).horizontalAdvance(emoji));
    painter->setFont(emojiFont);
    painter->drawText(emojiRect, Qt::AlignRight | Qt::AlignVCenter, emoji);
    QRect nameRect = r;
    nameRect.setRight(emojiRect.left() - 8);
    const QFont nameFont = ReactionsFontAt(option.font, p * 1.1);
    QRect nameLine = nameRect;
    // QRect's bottom is inclusive, hence the -1. The name gets a line of its own at the top so
    // that the hint of an own row fits beneath it.
    nameLine.setBottom(nameRect.top() + QFontMetrics(nameFont).height() - 1);
    painter->setFont(nameFont);
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(nameLine, Qt::AlignLeft | Qt::AlignVCenter, name);
    if (own) {
        painter->setFont(ReactionsFontAt(option.font, p * 1.1 * 0.85));
        painter->setPen(Qt::gray);
        QRect hint = nameRect;
        hint.setTop(nameLine.bottom() + 2);
        painter->drawText(hint, Qt::AlignLeft | Qt::AlignVCenter, QObject::tr("Click to remove"));
    }
    painter->restore();
}

// Builds the widgets, then chains model, filter and view. No tabs exist yet: they first appear
// when setSource on the model emits entriesUpdated.
ReactionsDetailsWidget::ReactionsDetailsWidget(QWidget* parent) : QWidget(parent) {
    m_model = new ReactionsDetailsModel(this);
    m_filter = new ReactionsFilterSortModel(this);

    if (objectName().isEmpty()) setObjectName(QStringLiteral("ReactionsDetailsWidget"));
    resize(532, 240);
    setWindowTitle(ReactionsTr("Reactions"));
    auto* vertical = new QVBoxLayout(this);
    vertical->setObjectName(QStringLiteral("verticalLayout"));
    vertical->setSpacing(4);
    vertical->setContentsMargins(6, 6, 6, 6);
    emojiHeader = new QWidget(this);
    emojiHeader->setObjectName(QStringLiteral("emojiHeader"));
    auto* header = new QHBoxLayout(emojiHeader);
    header->setObjectName(QStringLiteral("emojiHeaderLayout"));
    header->setSpacing(0);
    header->setContentsMargins(4, 4, 4, 4);
    // The two expanding spacers share the free width equally, so the title sits midway between
    // this fixed 28 pixels and the close button.
    header->addSpacerItem(new QSpacerItem(28, 1, QSizePolicy::Fixed, QSizePolicy::Minimum));
    header->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    emojiTitleLabel = new QLabel(emojiHeader);
    emojiTitleLabel->setObjectName(QStringLiteral("emojiTitleLabel"));
    emojiTitleLabel->setAlignment(Qt::AlignCenter);
    emojiTitleLabel->setTextFormat(Qt::PlainText);
    header->addWidget(emojiTitleLabel);
    header->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    closeButton = new QToolButton(emojiHeader);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setCursor(Qt::PointingHandCursor);
    closeButton->setAutoRaise(true);
    closeButton->setText(ReactionsTr("\u2715"));
    header->addWidget(closeButton);
    vertical->addWidget(emojiHeader);
    auto* content = new QHBoxLayout();
    content->setObjectName(QStringLiteral("contentLayout"));
    content->setSpacing(6);
    content->setContentsMargins(0, 0, 0, 0);
    emojiList = new QListWidget(this);
    emojiList->setObjectName(QStringLiteral("emojiList"));
    emojiList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    emojiList->setSelectionMode(QAbstractItemView::SingleSelection);
    content->addWidget(emojiList);
    listView = new QListView(this);
    listView->setObjectName(QStringLiteral("listView"));
    listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listView->setSelectionMode(QAbstractItemView::NoSelection);
    // Own rows are taller by their hint line, so the view has to ask the delegate for each row's
    // size.
    listView->setUniformItemSizes(false);
    content->addWidget(listView);
    vertical->addLayout(content);

    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_StyledBackground);
    // Closing also deletes the widget, so it must live on the heap, and a pointer kept elsewhere
    // must not be used after close().
    setAttribute(Qt::WA_DeleteOnClose);
    setStyleSheet(QStringLiteral("background-color: transparent;"));
    setAutoFillBackground(false);
    setAttribute(Qt::WA_MouseTracking);
    // Watching the whole application is how presses outside this window are noticed; eventFilter
    // acts on them.
    qApp->installEventFilter(this);

    emojiList->setMouseTracking(true);
    emojiList->setFocusPolicy(Qt::NoFocus);
    emojiList->setUniformItemSizes(true);
    emojiList->setSpacing(0);
    emojiList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    emojiList->setFixedWidth(100);

    emojiTitleLabel->setText(ReactionsTr("Reactions"));
    // Replaces the widget's earlier sheet rather than adding to it.
    setStyleSheet(QLatin1String(kReactionsPopupSheet));

    m_filter->setSourceModel(m_model);
    listView->setModel(m_filter);
    listView->setItemDelegate(new ReactionsDetailsDelegate(this));
    listView->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Without mouse tracking, moves with no button held aren't reported, and the delegate's hover
    // tint depends on them.
    listView->setMouseTracking(true);
    listView->viewport()->setMouseTracking(true);
    setFixedWidth(360);

    connect(emojiList, &QListWidget::currentRowChanged, this, &ReactionsDetailsWidget::onEmojiRowChanged);
    connect(listView, &QListView::clicked, this, &ReactionsDetailsWidget::onItemClicked);
    connect(m_model, &ReactionsDetailsModel::entriesUpdated, this, &ReactionsDetailsWidget::onEntriesUpdated);
    connect(closeButton, &QToolButton::clicked, this, &QWidget::close);
}

ReactionsDetailsWidget::~ReactionsDetailsWidget() { qApp->removeEventFilter(this); }

// The item carries the filter value and a row widget on top shows text and count. The "All" tab
// passes an invalid QVariant, which onEmojiRowChanged turns into an empty filter.
void ReactionsDetailsWidget::p_AddTab(const QString& text, int count, const QVariant& filterValue) {
    auto* item = new QListWidgetItem();
    item->setData(Qt::UserRole, filterValue);
    emojiList->addItem(item);
    auto* row = new QWidget(emojiList);
    row->setAttribute(Qt::WA_TranslucentBackground);
    row->setAutoFillBackground(false);
    row->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(5, 0, 5, 0);
    layout->setSpacing(6);
    auto* textLabel = new QLabel(text, row);
    // The text comes from reaction data, so it must not be interpreted as rich text.
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    textLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* countLabel = new QLabel(QString::number(count), row);
    countLabel->setTextFormat(Qt::PlainText);
    countLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    countLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    for (QLabel* label : {textLabel, countLabel}) {
        label->setAutoFillBackground(false);
        label->setStyleSheet(QStringLiteral("background: transparent; padding: 0px; margin: 0px; font-size: 13px;"));
        label->setContentsMargins(0, 0, 0, 14);
        layout->addWidget(label);
    }
    // Item, row and labels share one fixed height: an ascent of 12 and a descent of 3 give 25. The
    // list lays out by the item's hint, not by the widget placed over it.
    const QFontMetrics fm(textLabel->font());
    const int h = fm.ascent() + fm.descent() + 10;
    item->setSizeHint(QSize(0, h));
    row->setFixedHeight(h);
    textLabel->setFixedHeight(h);
    countLabel->setFixedHeight(h);
    // Works only for an item already in the list. The list then owns the row widget and deletes it
    // on clear().
    emojiList->setItemWidget(item, row);
}

// Refills the tabs and goes back to "All", so a change in the reactions also drops the tab the
// user had chosen. Two thumbs and one heart give "All" with 3 and two tabs with 2 and 1.
void ReactionsDetailsWidget::rebuildEmojiList() {
    // clear() and setCurrentRow() would otherwise call onEmojiRowChanged with the tabs half built.
    // It is called once by hand instead, and the previous blocking state is put back afterwards.
    const bool blocked = emojiList->blockSignals(true);
    emojiList->clear();
    p_AddTab(ReactionsTr("All", "Tab name for showing all reactions"), m_model->rowCount(), QVariant());
    const QMap<QString, int> counts = m_model->emojiCounts();
    for (auto it = counts.begin(); it != counts.end(); ++it) p_AddTab(it.key(), it.value(), it.key());
    emojiList->setCurrentRow(0);
    onEmojiRowChanged(0);
    emojiList->blockSignals(blocked);
    m_filter->setEmojiFilter(QString());
    emojiList->doItemsLayout();
}

// Marks the chosen tab in bold and applies its filter. A row of -1, meaning no current tab, finds
// no item and therefore shows all reactions.
void ReactionsDetailsWidget::onEmojiRowChanged(int row) {
    for (int i = 0; i < emojiList->count(); ++i) {
        QWidget* w = emojiList->itemWidget(emojiList->item(i));
        if (!w) continue;
        for (QLabel* label : w->findChildren<QLabel*>()) {
            QFont f = label->font();
            f.setBold(i == row);
            label->setFont(f);
        }
    }
    QListWidgetItem* item = emojiList->item(row);
    const QVariant value = item ? item->data(Qt::UserRole) : QVariant();
    m_filter->setEmojiFilter(value.isValid() ? value.toString() : QString());
    m_filter->sort(0, Qt::AscendingOrder);
}

// Adds up the real heights of the first rows, with at least one row so that an empty list keeps
// some height. sizeHintForRow gives -1 for a row that doesn't exist; font height plus 12 is used
// then, such as 27 for a font 15 high.
int ReactionsDetailsWidget::p_RowsHeight(QAbstractItemView* view, int rows, int spacing) const {
    int total = 0;
    for (int i = 0; i < std::max(rows, 1); ++i) {
        const int h = view->sizeHintForRow(i);
        total += h > 0 ? h : view->fontMetrics().height() + 12;
    }
    if (rows >= 2) total += spacing * (rows - 1);
    if (auto* frame = qobject_cast<QFrame*>(view)) total += 2 * frame->frameWidth();
    return total;
}

// Sizes the window to its content, from one to five rows; with seven tabs the height is that of
// five and the rest scrolls. Call it after the entries or the filter change, since neither
// rebuildEmojiList nor onEmojiRowChanged does so.
void ReactionsDetailsWidget::updateHeights() {
    emojiList->doItemsLayout();
    const int n = emojiList->count();
    const int tabsHeight = p_RowsHeight(emojiList, std::min(std::max(n, 1), 5), emojiList->spacing());
    if (n > 5) {
        emojiList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    } else {
        emojiList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        emojiList->scrollToTop();
    }
    emojiList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const int m = std::min(std::max(m_filter->rowCount(), 1), 5);
    const int listHeight = p_RowsHeight(listView, m, 0);
    // Both lists get the taller of the two heights so that they end on the same line.
    const int h = std::max(tabsHeight, listHeight) + 2;
    emojiList->setFixedHeight(h);
    listView->setFixedHeight(h);
    const QMargins margins = layout()->contentsMargins();
    // Counts a single layout spacing because the vertical layout holds just two items, the header
    // and the lists. A third item would need its own height and another spacing here.
    setFixedHeight(margins.top() + margins.bottom() + layout()->spacing() + emojiHeader->sizeHint().height() + h);
}

void ReactionsDetailsWidget::onItemClicked(const QModelIndex& index) {
    if (!index.isValid()) return;
    // The view shows the filtered and sorted proxy, so its row number can't be used on entries()
    // directly.
    const QModelIndex source = m_filter->mapToSource(index);
    if (!source.isValid()) return;
    const auto& entries = m_model->entries();
    if (static_cast<size_t>(source.row()) >= entries.size()) return;
    const auto& entry = entries[static_cast<size_t>(source.row())];
    // Removal is only requested here; the row goes away when the source model reports the change.
    // The signal takes its arguments by value, so a slot that rebuilds the entries at once doesn't
    // pull them away.
    if (entry.isSelf && !m_model->messageId().empty())
        emit removeReactionRequested(entry.uid, entry.emoji, m_model->messageId());
}

void ReactionsDetailsWidget::onEntriesUpdated() {
    rebuildEmojiList();
    m_filter->sort(0, Qt::AscendingOrder);
}

// Closes on a press outside the rounded outline, the cut-off corners included, and passes the
// event on, so the same click still reaches what was under it. close() defers the deletion, which
// keeps the object valid for the return, and the visibility test stops a second close in the
// meantime.
bool ReactionsDetailsWidget::eventFilter(QObject* watched, QEvent* event) {
    if (isVisible() && event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint local = mapFromGlobal(mouse->globalPosition().toPoint());
        if (!ReactionsOutline(rect()).contains(QPointF(local))) close();
    }
    return QWidget::eventFilter(watched, event);
}

void ReactionsDetailsWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    // The mask cuts the window itself to the rounded shape, so the corners neither show nor take
    // clicks. It depends on the size and has to be rebuilt on each resize.
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

// The window is translucent, so the white body is painted here, with the smooth border on the
// inset outline just within the mask.
void ReactionsDetailsWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = ReactionsOutline(rect());
    painter.fillPath(path, QColor(255, 255, 255, 255));
    painter.setPen(QPen(QColor(QStringLiteral("#d0d0d0")), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawPath(path);
}
