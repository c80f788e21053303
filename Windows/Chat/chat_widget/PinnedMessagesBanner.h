#pragma once
// The strip at the top of a conversation showing its most recently pinned message, who sent
// it and how many pins there are; its button opens the list of all pins.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <vector>

class PinnedChatProxyModel;
class QLabel;
class QPushButton;

class PinnedMessagesBanner : public QWidget {
    Q_OBJECT
public:
    explicit PinnedMessagesBanner(QWidget* parent = nullptr);
    ~PinnedMessagesBanner() override;

    // Null detaches (and hides) the banner.
    void SetModel(PinnedChatProxyModel* model);

    QLabel* previewLabel = nullptr;
    QLabel* senderLabel = nullptr;
    QPushButton* countButton = nullptr;
    const QString& PreviewText() const { return m_preview; }
    const QString& SenderText() const { return m_sender; }

signals:
    void viewAllClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void p_Refresh();
    void p_ElideTexts();

    QPointer<PinnedChatProxyModel> m_model;
    std::vector<QMetaObject::Connection> m_connections;
    QString m_preview;
    QString m_sender;
};
