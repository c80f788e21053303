#pragma once
// The bar a one-to-one chat shows above its messages while the peer's contact request is
// pending: who asked, the message that came with it, and Accept, Decline and Mark as Spam.
// Decline and Mark as Spam ask for confirmation first. GUI thread only.
#include <QPointer>
#include <QWidget>

#include "ApplicationLayer/UID/UID.h"

class QLabel;
class QMessageBox;
class QPushButton;

class ContactRequestWidget : public QWidget {
    Q_OBJECT
public:
    ContactRequestWidget(const UID& requester, QWidget* parent = nullptr);
    ~ContactRequestWidget() override;

    void SetRequesterName(const std::string& displayName);
    // The request's message, shown as typed (never as markup); hidden when empty.
    void SetMessage(const QString& message);

    // The open confirmation box (tests answer it); null when none is open.
    QMessageBox* Confirmation() const { return m_box; }

    QLabel* labInfo = nullptr;
    QLabel* labMessage = nullptr;
    QPushButton* btnAccept = nullptr;
    QPushButton* btnDecline = nullptr;
    QPushButton* btnMarkAsSpam = nullptr;

signals:
    // Only when the requester was really added to the address book.
    void OnAccepted();
    void OnDeclined();
    void OnMarkedAsSpam();

private slots:
    void p_OnBtnAccept();
    void p_OnBtnDecline();
    void p_OnBtnMarkAsSpam();

private:
    void p_Confirm(bool spam);
    std::string p_DisplayName() const;

    UID m_requester;
    QPointer<QMessageBox> m_box;
};
