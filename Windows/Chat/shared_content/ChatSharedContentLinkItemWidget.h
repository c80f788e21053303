#pragma once
// The row of a shared link: a link icon, the page's title (fetched in the background, then
// cached in the model) and the address. GUI thread only.
#include <QLabel>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QProgressBar>
#include <QUrl>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Tools/URL/PageTitle.h"

class ChatSharedContentLinkItemWidget : public QWidget {
    Q_OBJECT
public:
    explicit ChatSharedContentLinkItemWidget(QWidget* parent = nullptr);

    void setFromIndex(const QModelIndex& index);
    void updateLabels();

    // The link as fully encoded text: what a fetched title is matched against.
    QString encodedUrl() const { return QString::fromUtf8(m_url.toEncoded()); }
    QString title() const { return m_title; }
    bool waitingForTitle() const { return !m_progressBar->isHidden(); }
    // A title arrived for `encoded`; dropped when the row shows another link now.
    void applyFetchedTitle(const QString& encoded, const QString& title);

    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* subLabel() const { return m_subLabel; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* m_linkIcon = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_subLabel = nullptr;
    QPersistentModelIndex m_index;
    QUrl m_url;
    QString m_title;
    QString m_displayUrl;
};

// Title fetches of the link rows: at most four at once on the global queue 1, the others
// waiting in order; a waiting row that was closed or shows another link by its turn is
// dropped.
class SharedLinkTitleQueue : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRunning = 4;
    static SharedLinkTitleQueue& Instance();

    // item: the link's row in its ChatSharedContentModel, where the title is cached even when
    // the row widget is gone by the time it arrives. A link already on its way only gets the
    // new row to report to.
    void request(ChatSharedContentLinkItemWidget* row, const QUrl& url, const QPersistentModelIndex& item);

    // The options every fetch uses. The program keeps the defaults (public addresses only);
    // tests name their server's CA, allow loopback and shorten the timeouts here.
    void setFetchOptions(const zmt::PageTitleOptions& options);
    // Tests: replaces the page fetch (it runs on the queue's threads).
    void setFetcherForTesting(std::function<std::string(const std::string&)> fetcher);

    int running() const { return static_cast<int>(m_running.size()); }
    int waiting() const { return static_cast<int>(m_waiting.size()); }
    int started() const { return m_started; }

private:
    struct Job {
        QPointer<ChatSharedContentLinkItemWidget> row;
        QUrl url;
        QString encoded;
        QPersistentModelIndex item;
    };

    using QObject::QObject;
    void startNext();
    void finished(const std::shared_ptr<Job>& job, const std::string& title);

    std::deque<std::shared_ptr<Job>> m_waiting;
    std::vector<std::shared_ptr<Job>> m_running;
    int m_started = 0;
    zmt::PageTitleOptions m_options;
    std::function<std::string(const std::string&)> m_fetcher;
};

// The text a row shows for a link once its fetch is done: the page title, else the host,
// else the address as shown.
QString SharedLinkShownTitle(const std::string& fetched, const QUrl& url);
