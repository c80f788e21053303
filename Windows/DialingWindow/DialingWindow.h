#pragma once
// The small window that lists the calls the user is placing: one row per called user with the
// display name, the status and, while the call still connects, a cancel button; "Cancel
// Calls" cancels every connecting call. One window per process, alive while it has rows.
// Qt thread only.
#include <QAbstractTableModel>
#include <QMainWindow>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTableView;
class QToolButton;

struct DialingEntry {
    std::string displayName;
    std::string statusText;
    bool connecting = false;
};

namespace DesignPatterns::MVC {
class CViewBase;
}

class DialingTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kAccountRole = Qt::UserRole + 1;

    // Follows the address book: a listed user's contact added or renamed there shows under
    // the new name.
    DialingTableModel();
    ~DialingTableModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void AddOrUpdate(const std::string& account, const DialingEntry& entry);
    void Update(const std::string& account, const DialingEntry& entry);
    void Remove(const std::string& account);
    bool HasConnectingCalls() const;
    // Copies, ascending by the folded account name.
    std::map<std::string, DialingEntry> Entries() const { return m_entries; }
    const std::vector<std::string>& RowOrder() const { return m_order; }

public slots:
    // The row's name again as the address book gives it; an account not listed is ignored.
    void p_UpdateDisplayName(const std::string& account);

private:
    std::map<std::string, DialingEntry> m_entries;
    std::vector<std::string> m_order;
    std::shared_ptr<DesignPatterns::MVC::CViewBase> m_bookView;
};

class DialingItemCancelBtn : public QWidget {
    Q_OBJECT
public:
    DialingItemCancelBtn(const std::string& account, QWidget* parent);
    QToolButton* Button() const { return m_btnCancel; }
    const std::string& Account() const { return m_account; }

private slots:
    void p_OnBtnCancel();

private:
    QToolButton* m_btnCancel;
    std::string m_account;
};

class CDialingTableItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CDialingTableItemDelegate(QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    // The row whose live cancel button is open (invalid: none).
    QModelIndex OpenIndex() const { return m_openIndex; }

public slots:
    void cellEntered(const QModelIndex& index);

private:
    QTableView* m_view = nullptr;
    bool m_bEditorOpen = false;
    QPersistentModelIndex m_openIndex;
    DialingItemCancelBtn* m_picture = nullptr;
};

class DialingWindow : public QMainWindow {
    Q_OBJECT
public:
    DialingWindow();
    ~DialingWindow() override;

    void UpdateDialingStatus(const std::string& statusText, const std::string& displayName, bool connecting,
                             const std::string& account);
    // Removes the row; closes the window when none remains.
    void RemoveDialingRow(const std::string& account);

    DialingTableModel* Model() const { return m_model.get(); }
    QTableView* Table() const { return m_tableView; }
    QPushButton* CancelCallsButton() const { return m_btnCancelCalls; }
    QPushButton* CloseButton() const { return m_btnClose; }
    CDialingTableItemDelegate* Delegate() const { return m_delegate; }

signals:
    void OnClose();
    void UserMovedWindow();

public slots:
    void p_OnBtnCancelCalls();
    void p_AdjustSize();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void p_Refresh();

    QLabel* m_labTitle;
    QPushButton* m_btnClose;
    QTableView* m_tableView;
    QPushButton* m_btnCancelCalls;
    std::shared_ptr<DialingTableModel> m_model;
    CDialingTableItemDelegate* m_delegate;
};

DialingWindow* CreateDialingWindowIfNotExist();
DialingWindow* GetDialingWindow();

// Registers the window as the carrier of the core's dialing rows. Called when the UI starts.
void RegisterDialingWindow();
