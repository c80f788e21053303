#pragma once
// One row for a recommended user: the name, "Add" (into the address book) and "Invite" (an
// e-mail invitation). Bound to a row of a contacts model whose ContactInfoRole holds the
// user's contactInfo_t; without such a row both buttons do nothing.
#include <QPersistentModelIndex>
#include <QWidget>

#include <string>

class QHBoxLayout;
class QLabel;
class QPushButton;

class ContactsRecommendationWidget : public QWidget {
    Q_OBJECT
public:
    ContactsRecommendationWidget();
    void SetIndex(const QModelIndex& index) { row_ = index; }

    QLabel* labUserDisplayName = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnInvite = nullptr;

private slots:
    void p_OnClickAdd();
    void p_OnClickInvite();

private:
    // The row's account name; empty without a usable row.
    std::string p_Account() const;

    QPersistentModelIndex row_;
};
