/*
 * Shows a popup of emojis in category tabs, with a search list that replaces the tabs while text
 * is typed and a tab of recently used ones in front. A click in whichever list goes through one
 * handler, which records the emoji in the user configuration, emits it and closes the popup. The
 * recent list lives in memory and is written back as one string joined with semicolons. Pages and
 * lists are built by shared helpers, and the theme is reapplied after new widgets appear.
 */
#include "Windows/Chat/EmojiPicker.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStandardItemModel>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/Chat/EmojiTable.h"
#include "Windows/QtGUI/QtGUI.h"

namespace {

// The theme selectors match the dynamic property that p_SetTheme puts on each widget; the darkBlue
// rules override the plain ones before them.
const char* const kPickerStyle =
    "QWidget#emojiPickerContainer { background: white; border: 3px solid #ccc; }"
    "QWidget#emojiPickerContainer[theme=\"darkBlue\"] { background: #202020; }"
    "QWidget { background: none; }"
    "QLineEdit { background: white; border: 1px solid #ccc; border-radius: 8px; padding: 2px 6px 2px 6px; }"
    "QLineEdit[theme=\"darkBlue\"] { background: #202020; color: white; }"
    "QListView { background: transparent; border: none; }"
    "QListView::item:hover, QListView::item:selected { background: #0A246A; }"
    "QListView[theme=\"darkBlue\"]::item:hover, QListView[theme=\"darkBlue\"]::item:selected { background: #0078D7; }"
    "QTabBar::tab { margin-right: 12px; border: none; background: none; color: #707070; padding: 0px; width: 32px; "
    "height: 32px; font: 16pt \"DejaVu Sans\"; }"
    "QTabBar::tab[theme=\"darkBlue\"] { color: #c0c0c0; }"
    "QTabBar::tab:hover { color: black; }"
    "QTabBar::tab:selected { border: 2px solid black; color: black; }"
    "QTabWidget::pane { border: none; top: 10px; }";
const char* const kPickerPageStyle =
    "QWidget { background: white; border: 1px solid #ccc; border-radius: 8px; }"
    "QWidget[theme=\"darkBlue\"] { background: #202020; }"
    "QListView, QLabel { background: transparent; border: none; }";

QFont PickerEmojiFont() { return QFont("Noto Color Emoji", 20); }

QListView* PickerListView(QWidget* parent) {
    auto* view = new QListView(parent);
    view->setViewMode(QListView::IconMode);
    view->setResizeMode(QListView::Adjust);
    view->setSpacing(4);
    view->setUniformItemSizes(false);
    view->setWrapping(true);
    view->setWordWrap(false);
    view->setIconSize(QSize(48, 48));
    view->setFont(PickerEmojiFont());
    view->setItemDelegate(new EmojiDelegate(view));
    view->setDragEnabled(false);
    view->setAcceptDrops(false);
    view->setDropIndicatorShown(false);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectItems);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setMouseTracking(true);
    return view;
}

QStandardItem* PickerItem(const EmojiInfo& info) {
    auto* item = new QStandardItem(info.emoji);
    item->setToolTip(info.name);
    item->setFont(PickerEmojiFont());
    return item;
}

}  // namespace

// A null config falls back to the shared user configuration. The recent emojis are loaded last
// among the tabs, after the categories exist, and then take the first place.
EmojiPicker::EmojiPicker(QWidget* parent, ZumiConfigUser* config)
    : QWidget(parent), m_config(config ? *config : ZumiConfigUser::Instance()) {
    m_maxRecent = 50;
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    setWindowTitle("Emoji Picker");
    // A plain QWidget subclass paints its style sheet background only with this attribute, and the
    // object name set next is what the container rules select.
    setAttribute(Qt::WA_StyledBackground);
    setObjectName("emojiPickerContainer");
    setStyleSheet(kPickerStyle);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText("Search emoji...");
    m_search->setMinimumHeight(20);
    layout->addWidget(m_search);
    m_results = PickerListView(this);
    m_results->hide();
    layout->addWidget(m_results);

    m_tabs = new QTabWidget(this);
    m_tabs->setTabPosition(QTabWidget::North);
    m_tabs->tabBar()->setContentsMargins(0, 0, 0, 0);
    m_tabs->tabBar()->setFont(QFont("DejaVu Sans", 20));
    layout->addWidget(m_tabs);

    QMap<QString, QList<EmojiInfo>> groups;
    for (const EmojiInfo& info : GetEmojiTable()) groups[info.category].append(info);
    for (const auto& [category, symbol] : EmojiCategories()) {
        auto group = groups.value(category);
        // A category without emojis gets no tab. An emoji whose category is not listed gets none
        // either, yet the search still finds it because it scans the whole table.
        if (group.isEmpty()) continue;
        // The table's own iteration order is not the display order, so each group is sorted by its
        // order field.
        std::sort(group.begin(), group.end(), [](const EmojiInfo& a, const EmojiInfo& b) { return a.order < b.order; });
        m_tabs->addTab(CreateCategoryPage(category, group), symbol);
    }

    LoadRecentEmojis();
    connect(m_search, &QLineEdit::textChanged, this, &EmojiPicker::p_FilterEmojis);
    connect(m_results, &QListView::clicked, this, [this](const QModelIndex& index) { Choose(m_results, index); });
    // Needed even though UpdateRecentEmojis applies the theme too, since that returns early when
    // there are no recent emojis.
    p_SetTheme();
}

// Returns a page without a parent, which the tab widget takes over when the caller adds it. The
// list handed back through the view argument belongs to the page and has no model yet.
QWidget* EmojiPicker::CreatePage(const QString& title, QListView** view) {
    auto* page = new QWidget();
    page->setStyleSheet(kPickerPageStyle);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 14, 4, 4);
    auto* label = new QLabel(title, page);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft);
    QFont font = label->font();
    font.setBold(true);
    font.setItalic(true);
    label->setFont(font);
    label->setIndent(10);
    layout->addWidget(label);
    *view = PickerListView(page);
    layout->addWidget(*view);
    return page;
}

QWidget* EmojiPicker::CreateCategoryPage(const QString& category, const QList<EmojiInfo>& group) {
    QListView* view = nullptr;
    QWidget* page = CreatePage(EmojiCategoryTitle(category), &view);
    // A view does not own the model set on it, so the view is made its parent and both are deleted
    // together.
    auto* model = new QStandardItemModel(view);
    for (const EmojiInfo& info : group) model->appendRow(PickerItem(info));
    m_categoryModels[category] = model;
    view->setModel(model);
    connect(view, &QListView::clicked, this, [this, view](const QModelIndex& index) { Choose(view, index); });
    return page;
}

// An index that yields no item is ignored. The text is copied out before the recent list is
// updated, because that update may discard the very page that was clicked.
void EmojiPicker::Choose(QListView* view, const QModelIndex& index) {
    auto* model = qobject_cast<QStandardItemModel*>(view->model());
    QStandardItem* item = model ? model->itemFromIndex(index) : nullptr;
    if (!item) return;
    const QString emoji = item->text();
    UpdateRecentEmojis(emoji);
    emit emojiSelected(emoji);
    close();
}

void EmojiPicker::LoadRecentEmojis() {
    std::string stored;
    {
        std::lock_guard<std::recursive_mutex> guard(m_config.lock);
        stored = m_config.recentEmojis;
    }
    m_recent = QString::fromStdString(stored).split(';', Qt::SkipEmptyParts);
    // The empty string means nothing was chosen: the tab is built from the loaded list without
    // saving the configuration.
    UpdateRecentEmojis(QString());
}

void EmojiPicker::UpdateRecentEmojis(const QString& emoji) {
    if (!emoji.isEmpty()) {
        // Removing before prepending moves a repeated emoji to the front instead of duplicating
        // it: choosing C from A;B;C gives C;A;B. With 50 entries stored, a new one makes 51 and
        // the oldest is dropped.
        m_recent.removeAll(emoji);
        m_recent.prepend(emoji);
        if (m_recent.size() > m_maxRecent) m_recent.removeLast();
        const std::string joined = m_recent.join(';').toStdString();
        std::lock_guard<std::recursive_mutex> guard(m_config.lock);
        m_config.recentEmojis = joined;
        m_config.Save();
    }
    if (m_recent.isEmpty()) return;
    if (m_recentPage) {
        // The recent tab is rebuilt from scratch. Removing a tab does not delete its page, and
        // deletion is deferred because this can run inside a click signal from the list on that
        // page.
        m_tabs->removeTab(m_tabs->indexOf(m_recentPage));
        m_recentPage->deleteLater();
        m_recentPage = nullptr;
        m_recentView = nullptr;
        m_recentModel = nullptr;
    }
    QListView* view = nullptr;
    QWidget* page = CreatePage(QString::fromStdString(::tr("Recently used", "")), &view);
    auto* model = new QStandardItemModel(view);
    const EmojiTableMap& table = GetEmojiTable();
    for (const QString& recent : m_recent) {
        auto it = table.find(recent);
        // A stored emoji that the table does not know is left out of the tab but stays in the
        // saved list.
        if (it != table.end()) model->appendRow(PickerItem(*it));
    }
    view->setModel(model);
    connect(view, &QListView::clicked, this, [this, view](const QModelIndex& index) { Choose(view, index); });
    m_recentPage = page;
    m_recentView = view;
    m_recentModel = model;
    m_tabs->insertTab(0, page, QString::fromUcs4(U"\U0001F552"));
    m_tabs->setCurrentIndex(0);
    p_SetTheme();
}

void EmojiPicker::p_FilterEmojis(const QString& text) {
    // Clearing the search brings the tabs back as they were; the hidden results keep their last
    // model until the next search.
    if (text.isEmpty()) {
        m_results->hide();
        m_tabs->show();
        return;
    }
    m_tabs->hide();
    m_results->show();
    QAbstractItemModel* old = m_results->model();
    auto* model = new QStandardItemModel(m_results);
    // The match is a case-insensitive substring of the name, so typing AR finds a name containing
    // "ar" anywhere.
    for (const EmojiInfo& info : GetEmojiTable())
        if (info.name.contains(text, Qt::CaseInsensitive)) model->appendRow(PickerItem(info));
    m_results->setModel(model);
    // Setting a new model does not delete the old one, so without this each keystroke would leave
    // a model behind until the picker closes for good. The parent check limits deletion to models
    // made for this list.
    if (old && old->parent() == m_results) old->deleteLater();
}

void EmojiPicker::p_SetTheme() {
    const QString theme = QString::fromStdString(UIThemeName());
    // The picker itself is included because findChildren returns only descendants, and the
    // container's own background depends on the theme.
    QList<QObject*> objects{this};
    objects += findChildren<QObject*>();
    for (QObject* object : objects) {
        object->setProperty("theme", theme);
        if (auto* w = qobject_cast<QWidget*>(object)) {
            // Qt does not re-evaluate property selectors when a property changes, so the style is
            // taken off and put on again to make the new theme show.
            w->style()->unpolish(w);
            w->style()->polish(w);
            w->update();
        }
    }
}
