#pragma once
// The emoji popup: a search box over category tabs, with a "Recently used" tab first once
// the user has chosen emoji. Recents live in the user's settings ("recentEmojis").
#include <QListView>
#include <QMap>
#include <QStandardItemModel>
#include <QPointer>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>

class QLineEdit;
class QTabWidget;
class ZumiConfigUser;

class EmojiDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {48, 48}; }
};

class EmojiPicker : public QWidget {
    Q_OBJECT
public:
    // config: the settings holding the recents; null takes the process's user settings.
    explicit EmojiPicker(QWidget* parent = nullptr, ZumiConfigUser* config = nullptr);

    QTabWidget* Tabs() const { return m_tabs; }
    QLineEdit* SearchBox() const { return m_search; }
    QListView* ResultsView() const { return m_results; }
    QListView* RecentView() const { return m_recentView.data(); }
    const QStringList& RecentEmojis() const { return m_recent; }
    // Chooses the emoji at row of view (as a click would).
    void Choose(QListView* view, const QModelIndex& index);

signals:
    void emojiSelected(QString emoji);

private:
    void p_SetTheme();
    void p_FilterEmojis(const QString& text);
    QWidget* CreateCategoryPage(const QString& category, const QList<struct EmojiInfo>& group);
    QWidget* CreatePage(const QString& title, QListView** view);
    void LoadRecentEmojis();
    void UpdateRecentEmojis(const QString& emoji);

    ZumiConfigUser& m_config;
    QTabWidget* m_tabs = nullptr;
    QLineEdit* m_search = nullptr;
    QListView* m_results = nullptr;
    QPointer<QWidget> m_recentPage;
    QPointer<QListView> m_recentView;
    QPointer<QStandardItemModel> m_recentModel;
    QStringList m_recent;
    int m_maxRecent = 50;
    QMap<QString, QStandardItemModel*> m_categoryModels;
};
