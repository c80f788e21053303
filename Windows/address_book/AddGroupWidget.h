/*
 * A panel whose buttons report the outcome through signals and leave closing to whoever opened it,
 * plus a message bar that can hide itself. Child controls are public pointers, so other code can
 * reach them directly.
 */
#pragma once
// The small panel in which the user names a new contact group, and the one-line alert bar.
#include <QWidget>

#include <memory>
#include <string>

class CAddressBookModel;
class QLabel;
class QLineEdit;
class QPushButton;

class AddGroupWidget : public QWidget {
    Q_OBJECT
public:
    explicit AddGroupWidget(QWidget* parent = nullptr);
    // Shares ownership, so the model stays alive as long as this panel holds it.
    void SetModel(std::shared_ptr<CAddressBookModel> model) { model_ = std::move(model); }
    void ShowError(const std::string& text);
    // QWidget's show() and hide() both go through setVisible, so this override sees them too.
    void setVisible(bool visible) override;

    QLabel* labNewGroup;
    QPushButton* btnCancel;
    QLineEdit* editNewGroupName;
    QLabel* labAddGroupError;
    QPushButton* btnAddGroup;

signals:
    void AddGroupSuccess();
    void AddGroupCancel();

public slots:
    void p_OnBtnAddGroup();
    void p_OnBtnCancel() { emit AddGroupCancel(); }
    void p_GroupTextChanged(const QString& text);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void ScheduleResize();
    std::shared_ptr<CAddressBookModel> model_;
};

class AlertMsgWidget : public QWidget {
    Q_OBJECT
public:
    explicit AlertMsgWidget(QWidget* parent = nullptr);
    QLabel* labMsg;
    QPushButton* btnHideMsg;
public slots:
    void p_Hide() { hide(); }
};
