#pragma once
// A token field: the chosen items as removable chips in a wrapping list, followed by one
// free-text editor for a search. Owners add a chip when the user picks a search result, read
// the chips on confirm and filter their results whenever the typed text changes. Qt thread only.
#include <QAbstractItemDelegate>
#include <QAbstractItemModel>
#include <QListView>
#include <QMetaType>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>
#include <QTextEdit>
#include <QVariant>
#include <QWidget>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;

// One chosen item; the input reads only the value and the display name.
struct multiSelectInputItemInfo_t {
    QVariant value;
    std::string displayName;
};

// The text typed in the editor.
struct multiSelectInputLineEditInfo_t {
    QString text;
};

using multiSelectInputItemInfoPtr_t = std::shared_ptr<multiSelectInputItemInfo_t>;
using multiSelectInputLineEditInfoPtr_t = std::shared_ptr<multiSelectInputLineEditInfo_t>;
Q_DECLARE_METATYPE(multiSelectInputItemInfoPtr_t)
Q_DECLARE_METATYPE(multiSelectInputLineEditInfoPtr_t)

class QtMultiSelectInputModel;
class QtMultiSelectInputDelegate;

class QtMultiSelectInput : public QListView {
    Q_OBJECT
public:
    explicit QtMultiSelectInput(QWidget* parent = nullptr);

    void AddItem(std::shared_ptr<multiSelectInputItemInfo_t> item);
    std::vector<std::shared_ptr<multiSelectInputItemInfo_t>> GetItems() const;
    void ClearText();
    void SetPlaceholderText(const QString& text);
    // Drops every chip and the typed text.
    void Clear();
    // The typed text (the model's line-edit record).
    QString Text() const;

    QtMultiSelectInputModel* Model() const { return m_model; }
    QtMultiSelectInputDelegate* Delegate() const { return m_delegate; }

    bool eventFilter(QObject* watched, QEvent* event) override;
    QSize sizeHint() const override;

signals:
    void OnItemRemoved(const std::shared_ptr<multiSelectInputItemInfo_t>& item);
    void textChanged();
    void FocusChange(bool focused);

private:
    QtMultiSelectInputDelegate* m_delegate = nullptr;
    QtMultiSelectInputModel* m_model = nullptr;
};

// One row per chosen item in insertion order, then the editor row, which is always last.
class QtMultiSelectInputModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit QtMultiSelectInputModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    void AppendItem(std::shared_ptr<multiSelectInputItemInfo_t> item);
    void ResetItems();
    const std::vector<std::shared_ptr<multiSelectInputItemInfo_t>>& Items() const { return m_items; }
    const std::shared_ptr<multiSelectInputLineEditInfo_t>& LineEdit() const { return m_lineEdit; }
    int EditorRow() const { return static_cast<int>(m_items.size()); }

signals:
    void textChanged();

private:
    std::vector<std::shared_ptr<multiSelectInputItemInfo_t>> m_items;
    std::shared_ptr<multiSelectInputLineEditInfo_t> m_lineEdit;
};

// Paints nothing: every visible row shows its editor widget (a chip or the text editor).
class QtMultiSelectInputDelegate : public QAbstractItemDelegate {
    Q_OBJECT
public:
    explicit QtMultiSelectInputDelegate(QListView* view);
    ~QtMultiSelectInputDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    QTextEdit* CurrentEditor() const { return m_editor; }
    void SetPlaceholderText(const QString& text);
    void OpenEditor(const QModelIndex& index) const;
    int OpenEditorCount() const { return static_cast<int>(m_openEditors.size()); }

signals:
    void OnLineEditFocusChange(bool focused);

public slots:
    void p_OnClearNonVisibleEditors();

private:
    QTextEdit* MeasuringEditor() const;

    QListView* m_view = nullptr;
    QTimer* m_timer = nullptr;
    mutable std::set<QPersistentModelIndex> m_openEditors;
    mutable QPointer<QTextEdit> m_editor;
    mutable std::unique_ptr<QTextEdit> m_measure;
    QString m_placeholder;
};

// The chip of one chosen item, with its remove button.
class QtMultiSelectInputItem : public QWidget {
    Q_OBJECT
public:
    QtMultiSelectInputItem(QtMultiSelectInput* input, QWidget* parent = nullptr);

    void SetIndex(const QModelIndex& index) { m_index = index; }
    void SetText(const QString& text);
    QLabel* Label() const { return label; }
    QPushButton* RemoveButton() const { return btnRemove; }

public slots:
    void p_OnClickClose();

protected:
    void moveEvent(QMoveEvent* event) override;

private:
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* label = nullptr;
    QPushButton* btnRemove = nullptr;
    QPointer<QtMultiSelectInput> m_input;
    QPersistentModelIndex m_index;
};
