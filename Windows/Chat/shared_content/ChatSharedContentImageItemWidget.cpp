/*
 * Shows one shared picture as a thumbnail. setFromIndex hands the full address to the picture part
 * for a later click and starts a thumbnail fetch, whose monitor brings the result back to the GUI
 * thread through queued calls. The cell keeps one monitor at a time, and it has to be detached and
 * cancelled before it is replaced or the cell goes away.
 */
#include "Windows/Chat/shared_content/ChatSharedContentImageItemWidget.h"

#include <QPixmap>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>

#include "Windows/Chat/ChatContentFetcher.h"
#include "Windows/Chat/chat_display/chat_display_items/ChatCards.h"
#include "Windows/Chat/chat_display/message_component_impl/MessageParts.h"
#include "Windows/Chat/shared_content/ChatSharedContentFileItemWidget.h"
#include "Windows/Chat/shared_content/ChatSharedContentModel.h"

namespace {

// Brings the thumbnail to the cell; the cell is reached only through a queued call whose
// context it is, so a cell closed meanwhile gets nothing.
class SharedPictureMonitor : public CChatImageFetchMonitor {
public:
    SharedPictureMonitor(const std::shared_ptr<CChatContentFetcher>& fetcher, const std::string& url,
                         CMessageContentImageImpl* part, CImageWidget* card)
        : CChatImageFetchMonitor(fetcher, url), m_part(part), m_card(card) {}
    // Runs on the fetcher's side, so m_part is read under the lock that Detach takes too.
    void OnImageFetched(const QImage& image) override {
        std::lock_guard<std::mutex> g(m_lock);
        CMessageContentImageImpl* part = m_part.data();
        if (!part) return;
        QMetaObject::invokeMethod(
            part,
            [part, image] {
                // Converted only here, in the queued call: a QPixmap belongs to the GUI thread,
                // while a QImage may cross threads.
                QPixmap pixmap = QPixmap::fromImage(image);
                part->SetLoadingVisible(false);
                part->SetImage(pixmap);
            },
            Qt::QueuedConnection);
    }
    // Refused, missing or not a picture: the ring stops and the cell says the picture cannot
    // be had, instead of loading for ever.
    void OnFetchFailed() override {
        std::lock_guard<std::mutex> g(m_lock);
        CMessageContentImageImpl* part = m_part.data();
        if (!part) return;
        // The call's context guards the part only; the card is a second object, so it travels as a
        // QPointer and is tested again on arrival.
        QPointer<CImageWidget> card = m_card;
        QMetaObject::invokeMethod(
            part,
            [part, card] {
                part->SetLoadingVisible(false);
                if (card) card->SetUnavailable(true);
            },
            Qt::QueuedConnection);
    }
    // Taking the lock waits for a callback that is just posting; callbacks that begin later find
    // no part and return.
    void Detach() {
        std::lock_guard<std::mutex> g(m_lock);
        m_part.clear();
    }

private:
    std::mutex m_lock;
    QPointer<CMessageContentImageImpl> m_part;
    QPointer<CImageWidget> m_card;
};

}  // namespace

ChatSharedContentImageItemWidget::ChatSharedContentImageItemWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("ChatSharedContentImageItemWidget");
    resize(116, 73);
    setMinimumSize(64, 64);
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setContentsMargins(2, 2, 2, 2);
    m_image = new CImageWidget(this);
    m_image->setObjectName("image");
    m_image->setScaledContents(true);
    m_image->setText(QString());
    verticalLayout->addWidget(m_image);
    m_part = new CMessageContentImageImpl(this);
    m_part->SetImageWidget(m_image);
    connect(m_image, &CImageWidget::OnClick, m_part, &CMessageContentImageImpl::p_ImageClick);
}

ChatSharedContentImageItemWidget::~ChatSharedContentImageItemWidget() {
    // The cast holds because setFromIndex stores nothing but a SharedPictureMonitor in m_monitor.
    if (auto* monitor = static_cast<SharedPictureMonitor*>(m_monitor.get())) {
        monitor->Detach();
        monitor->Cancel();
    }
}

void ChatSharedContentImageItemWidget::setFromIndex(const QModelIndex& index) {
    m_index = index;
    const QString url = index.data(ChatSharedContentModel::UrlRole).toString();
    // The cell fetches the thumbnail only; the full picture waits for a click.
    m_part->SetClickImageUrl(url.toStdString());
    const QString thumbnail = url.isEmpty() ? QString() : url + "/thumbnail";
    // The view may fill the cell again for the same item; an unchanged address keeps the picture
    // shown or the fetch under way. An empty address gives an empty thumbnail address, so the old
    // fetch is dropped and none is started.
    if (thumbnail != m_thumbnailUrl) {
        m_thumbnailUrl = thumbnail;
        if (auto* old = static_cast<SharedPictureMonitor*>(m_monitor.get())) {
            old->Detach();
            old->Cancel();
        }
        m_monitor.reset();
        // Takes away the notice a failed fetch of the previous picture may have left.
        m_image->SetUnavailable(false);
        if (!thumbnail.isEmpty()) {
            if (const std::shared_ptr<CChatContentFetcher> fetcher = SharedContentFetcher()) {
                auto monitor = std::make_shared<SharedPictureMonitor>(fetcher, thumbnail.toStdString(), m_part, m_image);
                m_monitor = monitor;
                m_part->SetLoadingVisible(true);
                fetcher->Fetch(thumbnail.toStdString(), std::string(), kChatContentPicture, monitor, std::string());
            }
        }
    }
    // Unpolish and polish make the style sheet's rules be evaluated afresh for this widget.
    style()->unpolish(this);
    style()->polish(this);
    update();
}
