/*
 * Shows a shared link as a title and an address, and fetches missing titles in the background. A
 * row without a cached title shows a busy bar and asks the process-wide queue, which fetches on
 * worker threads and returns to its own thread to finish. The title then goes to the row and into
 * the model, so that a later fill finds it there. Row and queue match each other by the fully
 * encoded address, because a row may be given another link while a fetch runs. Links are opened by
 * one helper that takes web addresses only.
 */
#include "Windows/Chat/shared_content/ChatSharedContentLinkItemWidget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPixmap>
#include <QStyle>
#include <QVBoxLayout>
#include <QAbstractProxyModel>
#include <algorithm>

#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Windows/ZumiOpenLink.h"
#include "Tools/dispatch/dispatch.h"
#include "Windows/Chat/shared_content/ChatSharedContentModel.h"

namespace {

// Schemes other than http and https, such as file, give false; such links are neither opened nor
// fetched.
bool SharedLinkIsWeb(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Both ways to open a link, the title's anchor and a press on the row, end here; for anything but
// a web address nothing happens.
void SharedLinkOpen(const QUrl& url) {
    if (SharedLinkIsWeb(url)) OpenLink(url.toEncoded().toStdString());
}

// The item's index in the ChatSharedContentModel beneath the view's proxies.
QPersistentModelIndex sharedContentItemOf(QModelIndex index) {
    // Each step goes one proxy down, and the limit of 16 ends the walk even if the chain were
    // circular. Without a ChatSharedContentModel the result is an invalid index, with which a job
    // is never merged with another and has no place to cache its title.
    for (int depth = 0; index.isValid() && depth < 16; ++depth) {
        if (qobject_cast<const ChatSharedContentModel*>(index.model())) return QPersistentModelIndex(index);
        const auto* proxy = qobject_cast<const QAbstractProxyModel*>(index.model());
        if (!proxy) break;
        index = proxy->mapToSource(index);
    }
    return {};
}

}  // namespace

// An empty title means that the fetch brought nothing. An address without a host, such as a mail
// address, is shown whole.
QString SharedLinkShownTitle(const std::string& fetched, const QUrl& url) {
    if (!fetched.empty()) return QString::fromUtf8(fetched.data(), static_cast<qsizetype>(fetched.size()));
    const QString host = url.host(QUrl::FullyDecoded);
    return host.isEmpty() ? url.toDisplayString() : host;
}

ChatSharedContentLinkItemWidget::ChatSharedContentLinkItemWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("ChatSharedContentLinkItemWidget");
    resize(158, 56);
    auto* hLayout = new QHBoxLayout(this);
    hLayout->setObjectName("hLayout");
    hLayout->setSpacing(6);
    hLayout->setContentsMargins(12, 0, 0, 0);

    m_linkIcon = new QLabel(this);
    m_linkIcon->setObjectName("linkIcon");
    m_linkIcon->setMaximumSize(20, 30);
    m_linkIcon->setPixmap(QPixmap(":/images/images/link_icon.svg"));
    m_linkIcon->setScaledContents(true);
    hLayout->addWidget(m_linkIcon);

    auto* vLayout = new QVBoxLayout;
    vLayout->setObjectName("vLayout");
    vLayout->setSpacing(0);
    auto* horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setSpacing(0);
    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName("progressBar");
    m_progressBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_progressBar->setStyleSheet(
        "QProgressBar {\nborder: none;\nbackground: palette(midlight);\nmin-height: 3px;\nmax-height: 3px;\n}\n\n"
        "QProgressBar::chunk {\nbackground: palette(highlight);\n}");
    m_progressBar->setTextVisible(false);
    m_progressBar->setOrientation(Qt::Horizontal);
    // A range from 0 to 0 turns the bar into a busy indicator without a percentage.
    m_progressBar->setRange(0, 0);
    // The bar's hidden state is also the row's state: waitingForTitle reads it, and updateLabels
    // writes no title while the bar is shown.
    m_progressBar->hide();
    m_titleLabel = new QLabel(QString::fromStdString(::tr("Link", "")), this);
    m_titleLabel->setObjectName("titleLabel");
    m_titleLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    horizontalLayout->addWidget(m_progressBar);
    horizontalLayout->addWidget(m_titleLabel, 1);
    vLayout->addLayout(horizontalLayout);
    m_subLabel = new QLabel(this);
    m_subLabel->setObjectName("subLabel");
    m_subLabel->setStyleSheet("color:#666;");
    m_subLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Addresses come from others: never markup.
    m_subLabel->setTextFormat(Qt::PlainText);
    m_subLabel->setText("https://");
    vLayout->addWidget(m_subLabel);
    hLayout->addLayout(vLayout, 1);
    hLayout->addStretch();

    // The title is an anchor built here from escaped text; it opens only through OpenLink.
    m_titleLabel->setTextFormat(Qt::RichText);
    m_titleLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                          Qt::LinksAccessibleByKeyboard);
    // With this off the label emits linkActivated instead of opening the address itself, so the
    // web check stays in the path.
    m_titleLabel->setOpenExternalLinks(false);
    m_titleLabel->setCursor(Qt::PointingHandCursor);
    connect(m_titleLabel, &QLabel::linkActivated, this,
            [](const QString& link) { SharedLinkOpen(QUrl::fromUserInput(link)); });
    // The width to elide to is known only after layout, so each resize of a label runs
    // updateLabels again.
    m_titleLabel->installEventFilter(this);
    m_subLabel->installEventFilter(this);
}

void ChatSharedContentLinkItemWidget::setFromIndex(const QModelIndex& index) {
    // Both are taken before m_url and the bar change; the test further down needs the row's former
    // state.
    const QString before = encodedUrl();
    const bool wasWaiting = waitingForTitle();
    m_index = index;
    const QVariant value = index.data(ChatSharedContentModel::UrlRole);
    const QString text = value.canConvert<QUrl>() && value.typeId() == QMetaType::QUrl ? value.toUrl().toString()
                                                                                      : value.toString();
    // fromUserInput also accepts an address without a scheme and gives it one, so a bare host name
    // becomes an http address.
    m_url = QUrl::fromUserInput(text);
    m_displayUrl = m_url.toDisplayString();
    m_title.clear();
    m_subLabel->setText(m_displayUrl);
    m_titleLabel->setText(QString());
    const QString cached = index.data(ChatSharedContentModel::TitleRole).toString();
    if (!cached.isEmpty()) {
        m_progressBar->hide();
        m_titleLabel->show();
        m_title = cached;
        updateLabels();
    } else {
        m_progressBar->show();
        // Filled again with the same link while its title is on the way: one fetch is enough.
        if (!wasWaiting || before != encodedUrl())
            SharedLinkTitleQueue::Instance().request(this, m_url, sharedContentItemOf(index));
    }
    style()->unpolish(this);
    style()->polish(this);
    update();
}

void ChatSharedContentLinkItemWidget::applyFetchedTitle(const QString& encoded, const QString& title) {
    if (encodedUrl() != encoded) return;
    // The bar has to be hidden before updateLabels, which otherwise skips the title.
    m_progressBar->hide();
    m_titleLabel->show();
    m_title = title;
    updateLabels();
    if (m_index.isValid() && m_index.model()) {
        // The model announces the change and the view fills this row again from the cache.
        const QPersistentModelIndex index = m_index;
        // setData announces the change at once, which may lead back into setFromIndex and replace
        // m_index; the local copy keeps the index steady during the call. The cast is needed
        // because an index gives its model as const.
        const_cast<QAbstractItemModel*>(index.model())->setData(index, title, ChatSharedContentModel::TitleRole);
    }
}

// Fits both texts to the present widths. Before layout a width can be 0; the text is then left
// alone until a resize event calls this again. Setting a text only when it differs keeps a setText
// that causes a relayout from going round in circles.
void ChatSharedContentLinkItemWidget::updateLabels() {
    if (!m_displayUrl.isEmpty()) {
        const int w = m_subLabel->contentsRect().width();
        if (w > 0) {
            const QString elided = m_subLabel->fontMetrics().elidedText(m_displayUrl, Qt::ElideRight, w);
            if (elided != m_subLabel->text()) m_subLabel->setText(elided);
        }
    }
    if (!m_title.isEmpty() && m_progressBar->isHidden()) {
        const int w = m_titleLabel->contentsRect().width();
        if (w > 0) {
            const QString elided = m_titleLabel->fontMetrics().elidedText(m_title, Qt::ElideRight, w);
            const QString encoded = encodedUrl();
            // The title is elided first and escaped afterwards, so an entity is never cut in half.
            // Both values go into one arg call, which replaces in a single pass: chained calls
            // would take a %20 inside the address for a place marker.
            const QString html =
                QStringLiteral("<a href=\"%1\">%2</a>").arg(encoded.toHtmlEscaped(), elided.toHtmlEscaped());
            if (html != m_titleLabel->text()) {
                m_titleLabel->setText(html);
                // Fully encoded: no angle brackets, so the tip is plain text.
                m_titleLabel->setToolTip(encoded);
            }
        }
    }
}

void ChatSharedContentLinkItemWidget::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    SharedLinkOpen(m_url);
}

// Only watches: the event is passed on to the base class, so the labels still handle their own
// resize.
bool ChatSharedContentLinkItemWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && (watched == m_titleLabel || watched == m_subLabel)) updateLabels();
    return QWidget::eventFilter(watched, event);
}

// ---- SharedLinkTitleQueue ----

SharedLinkTitleQueue& SharedLinkTitleQueue::Instance() {
    // Lives as long as the process: late answers of the worker threads always find it.
    static SharedLinkTitleQueue* queue = new SharedLinkTitleQueue;
    return *queue;
}

void SharedLinkTitleQueue::setFetchOptions(const zmt::PageTitleOptions& options) { m_options = options; }

void SharedLinkTitleQueue::setFetcherForTesting(std::function<std::string(const std::string&)> fetcher) {
    m_fetcher = std::move(fetcher);
}

// Called for each row that lacks a title. Joining an existing job replaces the row it reports to,
// so the widget that asked last gets the title.
void SharedLinkTitleQueue::request(ChatSharedContentLinkItemWidget* row, const QUrl& url,
                                   const QPersistentModelIndex& item) {
    const QString encoded = QString::fromUtf8(url.toEncoded());
    auto same = [&](const std::shared_ptr<Job>& job) {
        // The model row counts as well as the address: the same link shared twice makes two jobs,
        // since each item caches its own title. Jobs without a valid item never match.
        return job->encoded == encoded && item.isValid() && job->item == item;
    };
    auto running = std::find_if(m_running.begin(), m_running.end(), same);
    if (running != m_running.end()) {
        (*running)->row = row;
        return;
    }
    auto waiting = std::find_if(m_waiting.begin(), m_waiting.end(), same);
    if (waiting != m_waiting.end()) {
        (*waiting)->row = row;
        // The job keeps its place in the line; only its row is new.
        return;
    }
    m_waiting.push_back(std::make_shared<Job>(Job{row, url, encoded, item}));
    startNext();
}

void SharedLinkTitleQueue::startNext() {
    // A loop, since a dropped job takes no slot and the next one must get its chance. With six
    // links asked for at once, four start and two wait; the first to finish lets the fifth start.
    while (static_cast<int>(m_running.size()) < kMaxRunning && !m_waiting.empty()) {
        std::shared_ptr<Job> job = m_waiting.front();
        m_waiting.pop_front();
        // Closed rows (scrolled away) and rows that show another link now need nothing.
        if (!job->row || job->row->encodedUrl() != job->encoded) continue;
        m_running.push_back(job);
        ++m_started;
        // Options and fetcher are copied here, before the work is handed over, so the worker
        // thread never reads the members.
        const zmt::PageTitleOptions options = m_options;
        const auto fetcher = m_fetcher;
        const QUrl url = job->url;
        SharedLinkTitleQueue* self = this;  // lives as long as the process
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "SharedLinkTitleQueue::fetch")
            .submit([self, job, url, options, fetcher] {
                const std::string address = url.toEncoded().toStdString();
                std::string title;
                // A link that is not a web address is not fetched; its empty title still goes
                // through finished, which frees the slot.
                if (SharedLinkIsWeb(url)) title = fetcher ? fetcher(address) : zmt::FetchPageTitle(address, options);
                // The queue's lists and the row pointer are used on the queue's own thread only,
                // so the worker merely posts the result there.
                QMetaObject::invokeMethod(self, [self, job, title] { self->finished(job, title); }, Qt::QueuedConnection);
            });
    }
}

void SharedLinkTitleQueue::finished(const std::shared_ptr<Job>& job, const std::string& title) {
    // Removed first: applying the title can refill rows and call request, which must not join a
    // job that has already ended.
    m_running.erase(std::remove(m_running.begin(), m_running.end(), job), m_running.end());
    // The fallback text is cached like a real title, so a link whose fetch failed is not fetched
    // again at every fill.
    const QString shown = SharedLinkShownTitle(title, job->url);
    if (job->row && job->row->encodedUrl() == job->encoded) {
        job->row->applyFetchedTitle(job->encoded, shown);
    } else if (job->item.isValid() && job->item.model()) {
        // The row was closed (a relayout or a scroll): the next one finds the title cached.
        const QUrl current = QUrl::fromUserInput(job->item.data(ChatSharedContentModel::UrlRole).toString());
        // The item may hold another link by now. Both sides were made by fromUserInput and
        // toEncoded, so equal links compare equal.
        if (QString::fromUtf8(current.toEncoded()) == job->encoded)
            const_cast<QAbstractItemModel*>(job->item.model())->setData(job->item, shown, ChatSharedContentModel::TitleRole);
    }
    startNext();
}
