#pragma once
// The contact lookup for adding someone to the current call: a frameless search field whose
// matches drop up above it as the contacts tree; a click on a contact calls that contact, a
// click on a group calls the group's reachable members except the user. Losing activation
// hides it.
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class CContactsFilterEmptyGroupProxyModel;
class CContactsSortFilterModel;
class ContactsTreeModel;
class ContactsTreeView;
class QLineEdit;
class UID;

// Where the lookup's calls go: the mesh's CallUser unless a test replaces it.
struct ContactLookupCalls {
    std::function<void(const UID&)> callUser;
    static ContactLookupCalls& Get();
};

class CContactLookupResultWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit CContactLookupResultWindow(QWidget* parent);
    void SetModel(std::shared_ptr<CContactsFilterEmptyGroupProxyModel> model);
    ContactsTreeView* View() const { return view_; }

private:
    ContactsTreeView* view_ = nullptr;
    std::shared_ptr<CContactsFilterEmptyGroupProxyModel> model_;
};

class ContactLookupWidget : public QWidget {
    Q_OBJECT
public:
    // `source` is the contacts page's tree; the lookup follows it while both live.
    ContactLookupWidget(QWidget* parent, ContactsTreeModel* source);
    ~ContactLookupWidget() override;

    QLineEdit* editSearch = nullptr;
    CContactLookupResultWindow* ResultWindow() const { return results_; }
    CContactsSortFilterModel* SortFilter() const { return sortFilter_.get(); }

public slots:
    void p_SearchTextChanged(const QString& newSearch);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<ContactsTreeModel> source_;
    std::shared_ptr<CContactsSortFilterModel> sortFilter_;
    std::shared_ptr<CContactsFilterEmptyGroupProxyModel> emptyGroups_;
    QString lastSearch_;
    CContactLookupResultWindow* results_ = nullptr;
};

class CContactLookupWindow : public QMainWindow {
    Q_OBJECT
public:
    // Over the main window's contacts page; empty when there is none.
    CContactLookupWindow();
    ContactLookupWidget* Lookup() const { return lookup_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    ContactLookupWidget* lookup_ = nullptr;
};

// What a click on a group row does: each member whose presence reaches a call, the signed-in
// user aside, is called in the group's order. Exposed for the lookup's result rows.
void CallReachableGroupMembers(const std::string& group);
