/*
 * Shows one shared file as a row and, on a click, downloads it to a private folder and opens it.
 * The click creates a monitor and gives it to the fetcher; the monitor passes progress and the
 * result back as queued calls on the row, which draws a thin bar and finally submits the file for
 * opening. While m_monitor is set a download is running. Hiding or destroying the row detaches the
 * monitor before cancelling it, so later reports no longer reach the row.
 */
#include "Windows/Chat/shared_content/ChatSharedContentFileItemWidget.h"

#include <sys/stat.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>
#include <mutex>

#include "Platform/Folders.h"
#include "Platform/OpenLocalFile.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/dispatch/dispatch.h"
#include "Windows/Chat/ChatContentPaths.h"
#include "Windows/Chat/shared_content/ChatSharedContentModel.h"

namespace {

// Guards gSharedFileFetcher, which is empty unless setFetcherForTesting has set it.
std::mutex gSharedFileFetcherLock;
std::shared_ptr<CChatContentFetcher> gSharedFileFetcher;

}  // namespace

std::shared_ptr<CChatContentFetcher> SharedContentFetcher() {
    {
        // The inner block releases the lock before Instance() is called.
        std::lock_guard<std::mutex> g(gSharedFileFetcherLock);
        if (gSharedFileFetcher) return gSharedFileFetcher;
    }
    return CChatContentFetcher::Instance();
}

// Returns the download folder, created if needed, or an empty string when it cannot be had or is
// not private. Callers must stop on an empty result.
std::string SharedFilesFolder() {
    std::string why;
    const std::string temp = zplat::Folders::PrivateTemp(&why);
    if (temp.empty()) {
        zumiLog("Shared files: no private temporary folder: " + why, 0);
        return {};
    }
    const std::string folder = temp + "/shared-files";
    // A folder left from an earlier call is accepted here; the privacy check that follows covers
    // it as well as a new one.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    // Files of others are opened from here: nobody else may plant or read them.
    if (!zplat::Folders::IsPrivateFolder(folder, &why)) {
        zumiLog("Shared files: the download folder is not private: " + why, 0);
        return {};
    }
    return folder;
}

// Deletes what the folder holds but keeps the folder. It goes through SharedFilesFolder, so
// nothing is removed from a folder that fails the privacy check.
void ClearSharedFiles() {
    const std::string folder = SharedFilesFolder();
    if (folder.empty()) return;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        // Each entry has its own error code: one that cannot be removed does not stop the rest.
        std::error_code removeError;
        std::filesystem::remove_all(entry.path(), removeError);
    }
}

// ---- SharedContentOpenMonitor ----

SharedContentOpenMonitor::SharedContentOpenMonitor(const std::shared_ptr<CChatContentFetcher>& fetcher,
                                                   const std::string& url, const std::string& targetPath,
                                                   ChatSharedContentFileItemWidget* row)
    : CChatFileFetchMonitor(fetcher, url), m_targetPath(targetPath), m_row(row) {}

// Takes the same lock as PostToRow: once this returns, no further call is queued for the row.
void SharedContentOpenMonitor::DetachRow() {
    std::lock_guard<std::mutex> g(m_lock);
    m_row.clear();
}

// Reports may come from another thread, so the row is not touched here: its address only serves to
// queue the call, and f runs on the row's own thread. The lock keeps DetachRow from clearing the
// row between the check and the queuing.
void SharedContentOpenMonitor::PostToRow(std::function<void(ChatSharedContentFileItemWidget*)> f) {
    std::lock_guard<std::mutex> g(m_lock);
    ChatSharedContentFileItemWidget* row = m_row.data();
    if (!row) return;
    // The row is the call's context: Qt drops the call when the row is destroyed first.
    QMetaObject::invokeMethod(row, [row, f = std::move(f)] { f(row); }, Qt::QueuedConnection);
}

void SharedContentOpenMonitor::OnProgress(int64_t total, int64_t received) {
    CChatFileFetchMonitor::OnProgress(total, received);
    // Stays at -1, which hides the bar, when the total is unknown. Otherwise 300 of 1200 bytes
    // gives 30000 / 1200 = 25, and 1300 of 1200 gives 108, capped at 100.
    int percent = -1;
    if (total > 0 && received >= 0)
        percent = static_cast<int>(std::min<uint64_t>(100, static_cast<uint64_t>(received) * 100 / static_cast<uint64_t>(total)));
    PostToRow([percent](ChatSharedContentFileItemWidget* row) {
        // A report that arrives when the row is no longer downloading must not bring the bar back.
        if (row->downloading()) row->setProgress(percent);
    });
}

void SharedContentOpenMonitor::OnFetchFailed() {
    PostToRow([](ChatSharedContentFileItemWidget* row) { row->downloadEnded(false, {}); });
}

void SharedContentOpenMonitor::OnFileFetched(const std::string& path) {
    PostToRow([path](ChatSharedContentFileItemWidget* row) { row->downloadEnded(true, path); });
}

// ---- ChatSharedContentFileItemWidget ----

void ChatSharedContentFileItemWidget::setFetcherForTesting(std::shared_ptr<CChatContentFetcher> fetcher) {
    // Affects downloads started afterwards; a null fetcher restores the shared instance.
    std::lock_guard<std::mutex> g(gSharedFileFetcherLock);
    gSharedFileFetcher = std::move(fetcher);
}

ChatSharedContentFileItemWidget::ChatSharedContentFileItemWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("ChatSharedContentFileItemWidget");
    resize(165, 56);
    auto* horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setSpacing(12);
    horizontalLayout->setContentsMargins(12, 0, 0, 0);
    m_labFileExt = new QLabel("TXT", this);
    m_labFileExt->setObjectName("labFileExt");
    m_labFileExt->setFixedSize(30, 38);
    m_labFileExt->setStyleSheet(
        "QLabel {\nborder-image: url(:/images/images/file.png) 0 0 0 0 stretch stretch;\ncolor:black;\n"
        "font-size: 7pt;\n}");
    m_labFileExt->setAlignment(Qt::AlignCenter);
    m_labFileExt->setTextFormat(Qt::PlainText);
    horizontalLayout->addWidget(m_labFileExt);
    auto* vLayout = new QVBoxLayout;
    vLayout->setObjectName("vLayout");
    vLayout->setSpacing(2);
    m_labFileName = new QLabel("Title", this);
    m_labFileName->setObjectName("labFileName");
    m_labFileName->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_labFileName->setStyleSheet("#labFileName {\n\tfont-size: 10pt;\n}");
    m_labFileName->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    // Names come from others: never markup.
    m_labFileName->setTextFormat(Qt::PlainText);
    m_labFileSize = new QLabel("subtitle", this);
    m_labFileSize->setObjectName("labFileSize");
    m_labFileSize->setStyleSheet("color:#666;");
    m_labFileSize->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_labFileSize->setTextFormat(Qt::PlainText);
    vLayout->addWidget(m_labFileName);
    vLayout->addWidget(m_labFileSize);
    horizontalLayout->addLayout(vLayout, 1);
    horizontalLayout->addStretch();
    // The name is shortened to the label's width, so each resize of the label must shorten it
    // again.
    m_labFileName->installEventFilter(this);
}

// Detaches the monitor while the row is still whole, before the base class destructors run.
ChatSharedContentFileItemWidget::~ChatSharedContentFileItemWidget() { cancelDownload(); }

// Copies the texts out of the model, so a later click or resize does not read the index again.
void ChatSharedContentFileItemWidget::setFromIndex(const QModelIndex& index) {
    m_index = index;
    m_url = index.data(ChatSharedContentModel::UrlRole).toString();
    m_fileName = index.data(ChatSharedContentModel::FileNameRole).toString();
    m_fileType = index.data(ChatSharedContentModel::FileTypeRole).toString();
    m_fileSize = index.data(ChatSharedContentModel::FileSizeRole).toString();
    m_labFileSize->setText(m_fileSize);
    m_labFileExt->setText(m_fileType);
    // Always rich text, so the escaped name reads as written whatever characters it has.
    m_labFileName->setToolTip(QStringLiteral("<qt>%1</qt>").arg(m_fileName.toHtmlEscaped()));
    // Put off until the event loop runs, when the layout can have given the label its width. The
    // timer is tied to the row and is dropped with it.
    QTimer::singleShot(0, this, &ChatSharedContentFileItemWidget::updateElidedName);
    // Makes the style work out its rules for this widget again.
    style()->unpolish(this);
    style()->polish(this);
    update();
}

void ChatSharedContentFileItemWidget::updateElidedName() {
    if (m_fileName.isEmpty()) return;
    // Cuts from the full m_fileName and not from the label's text, so a wider label gets back the
    // characters it lost.
    const int w = m_labFileName->contentsRect().width();
    if (w <= 0) return;
    m_labFileName->setText(m_labFileName->fontMetrics().elidedText(m_fileName, Qt::ElideRight, w));
}

bool ChatSharedContentFileItemWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_labFileName && event->type() == QEvent::Resize) updateElidedName();
    return QWidget::eventFilter(watched, event);
}

void ChatSharedContentFileItemWidget::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    // A second click while the download runs waits for that download.
    if (m_url.isEmpty() || m_monitor) return;
    // Without a private folder or a fetcher the click ends here, before any state has changed.
    const std::string folder = SharedFilesFolder();
    if (folder.empty()) return;
    const std::shared_ptr<CChatContentFetcher> fetcher = SharedContentFetcher();
    if (!fetcher) return;
    // The same path goes to the monitor and to the fetcher.
    const std::string path = MakeUniqueDownloadPathIn(folder, m_fileName.toStdString());
    setProgress(0);
    m_monitor = std::make_shared<SharedContentOpenMonitor>(fetcher, m_url.toStdString(), path, this);
    fetcher->Fetch(m_url.toStdString(), m_fileName.toStdString(), kChatContentFile, m_monitor, path);
}

// Runs on the row's thread, queued by the monitor. On success the file's mode is narrowed before
// its path is handed to the background queue; either way the bar disappears and the row accepts a
// new click.
void ChatSharedContentFileItemWidget::downloadEnded(bool completed, const std::string& path) {
    // A call queued before cancelDownload can arrive when no monitor is left; it is then ignored.
    if (!m_monitor) return;
    m_monitor.reset();
    if (completed) {
        setProgress(100);
        // Only for this user, whatever mode the download was written with.
        ::chmod(path.c_str(), 0600);
        // Opening may ask the file manager over the session bus, which can take seconds.
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "ChatSharedContentFileItemWidget::downloadEnded")
            .submit([path] { zplat::OpenLocalFile(path); });
    }
    setProgress(-1);
}

// Takes 0 to 100, or -1 for no bar. Only the bottom 3 pixels are repainted, the strip paintEvent
// draws in.
void ChatSharedContentFileItemWidget::setProgress(int percent) {
    m_progress = percent;
    update(0, height() - 3, width(), 3);
}

void ChatSharedContentFileItemWidget::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (m_progress < 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    // Integer arithmetic rounds down: a row 165 wide at 25 percent gets 165 * 25 / 100 = 41
    // pixels, and at 0 percent no bar shows yet.
    const int w = m_progress < 1 ? 0 : width() * std::min(m_progress, 100) / 100;
    painter.fillRect(QRect(0, height() - 3, w, 3), QColor("#2D7DFF"));
}

// A hidden row gives up its download; when shown again it has no bar, and a click starts afresh.
void ChatSharedContentFileItemWidget::hideEvent(QHideEvent* event) {
    cancelDownload();
    QWidget::hideEvent(event);
}

void ChatSharedContentFileItemWidget::cancelDownload() {
    if (m_monitor) {
        // Detached first, so whatever the cancellation makes the monitor report finds no row.
        m_monitor->DetachRow();
        m_monitor->Cancel();
        m_monitor.reset();
    }
    m_progress = -1;
    update(0, height() - 3, width(), 3);
}
