#pragma once
// A picture cell of the shared-content grid: the picture's thumbnail, drawn by the bubbles'
// picture part; a click opens the full picture. GUI thread only.
#include <QPersistentModelIndex>
#include <QWidget>
#include <memory>

class CImageWidget;
class CMessageContentImageImpl;
class CChatImageFetchMonitor;

class ChatSharedContentImageItemWidget : public QWidget {
    Q_OBJECT
public:
    explicit ChatSharedContentImageItemWidget(QWidget* parent = nullptr);
    ~ChatSharedContentImageItemWidget() override;

    void setFromIndex(const QModelIndex& index);

    CImageWidget* image() const { return m_image; }
    CMessageContentImageImpl* imagePart() const { return m_part; }
    QString thumbnailUrl() const { return m_thumbnailUrl; }

private:
    CImageWidget* m_image = nullptr;
    CMessageContentImageImpl* m_part = nullptr;
    QPersistentModelIndex m_index;
    QString m_thumbnailUrl;
    std::shared_ptr<CChatImageFetchMonitor> m_monitor;
};
