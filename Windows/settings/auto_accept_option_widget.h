#pragma once
// The General tab's automatic call acceptance: on or off, from all users or from a list of
// users picked through a search of the contacts as the user types. A right click on a listed
// user takes it off the list.
#include <QString>
#include <QWidget>
#include <memory>

#include "ApplicationLayer/AddressBook/CDirectorySearch.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QRadioButton;

Q_DECLARE_METATYPE(CDirectorySearchCallbackData)

class AutoAcceptOptionWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRoleName = Qt::UserRole + 1;
    static constexpr int kRoleAccount = Qt::UserRole + 2;

    explicit AutoAcceptOptionWidget(QWidget* parent = nullptr);
    ~AutoAcceptOptionWidget() override;

    QCheckBox* chkAutoAccept = nullptr;
    QWidget* panelOptions = nullptr;
    QRadioButton* radioBtnAllUsers = nullptr;
    QRadioButton* radioBtnSelectedUsers = nullptr;
    QLineEdit* editSearch = nullptr;
    QListWidget* listUsers = nullptr;
    QLabel* labRightClickDelete = nullptr;
    QListWidget* Popup() const { return popup_; }

signals:
    void OnClose();
    void OnDirectorySearchResult(CDirectorySearchCallbackData data);

public slots:
    void p_OnChkAutoAcceptChange(int checkState);
    void p_OnRadioButtonToggled(bool);
    void p_SearchTextChanged(QString newSearch);
    void p_OnDirectorySearchResult(CDirectorySearchCallbackData data);
    void p_OnSearchItemClick(QListWidgetItem* item);
    void p_OnSearchUIFocusChange(bool);
    void p_OnUserListRightClick(QPoint pos);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void RefillUserList();
    void PlacePopup();

    QString search_;
    QListWidget* popup_ = nullptr;
    std::unique_ptr<CDirectorySearch> directory_;
};
