/*
 * Runs the strip that shows either pending attachments or the message being replied to.
 * ChatInputPreview keeps both in m_entries: an attachment pairs its list row with its widget,
 * while the reply has a null row. Adding an attachment switches to mode 1 and showing a reply to
 * mode 2, each clearing what the other left. Removing the last row or closing the strip is
 * announced as OnListEmpied through the list model's signals, which mode switches block. Reply
 * thumbnails arrive on a worker and are handed to the Qt thread, where they are checked against
 * the address still wanted.
 */
#include "Windows/Chat/ChatInputPreview.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QPointer>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <filesystem>

#include "Tools/Windows/ZumiFiles.h"
#include "Windows/Chat/ChatContentFetcher.h"
#include "Windows/Chat/ChatContentText.h"
#include "Windows/Chat/chat_display/ChatTextFormat.h"
#include "Windows/Chat/chat_display/chat_display_items/ChatCards.h"
#include "Windows/Chat/chat_display/message_component_impl/MessageParts.h"

namespace {
const char* const kPreviewRemoveStyle =
    "QPushButton{    border-radius: 4px;    border:none;    margin:0px;    padding:0px;    border-image: "
    "url(:/images/images/CloseChat_Background.png);    background-repeat: none;    background-position: "
    "center;    background-color: #E81123;}QPushButton:pressed{    background-color: #E81123;    "
    "border-image: url(:/images/images/CloseChat.png);}QPushButton:pressed:hover{    background-color: "
    "#E81123;}QPushButton:hover{    background-color: #B01F2B;}";
const char* const kPreviewFileIconStyle =
    "QLabel {\nborder-image: url(:/images/images/file.png) 0 0 0 0 stretch stretch;\ncolor:black;\n}";
}  // namespace

// ---- entries ----

ChatInputPreviewItem::ChatInputPreviewItem(bool removable, QWidget* parent)
    : QWidget(parent), m_removable(removable) {
    // Made for every entry, removable or not, so RemoveButton() is never null; m_removable decides
    // later whether hovering brings it up.
    m_removeButton = new QPushButton(this);
    m_removeButton->setObjectName("btnRemove");
    m_removeButton->setFixedSize(16, 16);
    m_removeButton->setStyleSheet(kPreviewRemoveStyle);
    m_removeButton->hide();
    // Signal to signal: the entry does not remove itself. ChatInputPreview::AddEntry ties
    // OnRemoveButtonClicked to RemoveEntry, which knows the row.
    connect(m_removeButton, &QPushButton::clicked, this, &ChatInputPreviewItem::OnRemoveButtonClicked);
}

void ChatInputPreviewItem::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (m_removable) m_removeButton->show();
}

void ChatInputPreviewItem::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (m_removable) m_removeButton->hide();
}

// The button is in no layout, so it is placed by hand on each resize, 5 pixels from the top and
// from the trailing edge. In an entry 120 wide its x is 120 - 16 - 5 = 99; right-to-left layouts
// put it at 5.
void ChatInputPreviewItem::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!m_removable) return;
    if (layoutDirection() == Qt::RightToLeft)
        m_removeButton->move(5, 5);
    else
        m_removeButton->move(width() - m_removeButton->width() - 5, 5);
}

ChatInputPreviewImage::ChatInputPreviewImage(const QPixmap& picture, std::string path, QWidget* parent)
    : ChatInputPreviewItem(true, parent), m_pictureSize(picture.size()), m_path(std::move(path)) {
    // Only pictures over the limit are scaled, so small ones are not enlarged: 1200x600 becomes
    // 240x120, 100x50 stays. m_pictureSize keeps the original size, as the size hint is worked out
    // from that and not from the thumbnail.
    m_thumbnail = (picture.width() > kThumbnailSide || picture.height() > kThumbnailSide)
                      ? picture.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                      : picture;
    m_display = m_thumbnail;
}

// Fits a picture into 120x80 with whole-number ratios, width first, then height. 400x1000: 400 /
// 120 is 3, giving 120x333; then 333 / 80 is 4, giving 30x80. The divisors are at least 1, because
// each branch runs only above its limit. The ratios are rounded down, so the result may differ
// from the picture's proportions: 130x60 gives 120x60.
QSize ChatInputPreviewImage::HintForPictureSize(QSize picture) {
    int w = picture.width();
    int h = picture.height();
    if (w > 120) {
        h = h / (w / 120);
        w = 120;
    }
    if (h > 80) {
        w = w / (h / 80);
        h = 80;
    }
    return {w, h};
}

QSize ChatInputPreviewImage::sizeHint() const { return HintForPictureSize(m_pictureSize); }

void ChatInputPreviewImage::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Scales from m_thumbnail, not from the previous m_display, so repeated resizes do not add up
    // their losses. Expanding makes the picture cover the whole entry; what sticks out on the
    // right or at the bottom is cut off by the rectangle below.
    if (!m_display.isNull() && m_display.size() != size())
        m_display = m_thumbnail.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    painter.setPen(Qt::NoPen);
    // The picture is painted as the brush of a rounded rectangle, which gives it round corners
    // without a clip path.
    painter.setBrush(QBrush(m_display));
    painter.drawRoundedRect(QRectF(0, 0, width(), height()), 5, 5, Qt::AbsoluteSize);
    // Ended before the base handler runs, since a widget may have only one active painter at a
    // time.
    painter.end();
    ChatInputPreviewItem::paintEvent(event);
}

ChatInputPreviewFile::ChatInputPreviewFile(QWidget* parent) : ChatInputPreviewItem(true, parent) {
    setObjectName("ChatInputPreviewFile");
    resize(117, 97);
    auto* layout = new QHBoxLayout(this);
    labFileExt = new QLabel("TXT", this);
    labFileExt->setObjectName("labFileExt");
    labFileExt->setFixedSize(37, 50);
    labFileExt->setStyleSheet(kPreviewFileIconStyle);
    labFileExt->setAlignment(Qt::AlignCenter);
    // Plain text here and in the two labels below: a file name that looks like HTML would
    // otherwise be rendered as markup.
    labFileExt->setTextFormat(Qt::PlainText);
    layout->addWidget(labFileExt);
    auto* column = new QVBoxLayout();
    column->addStretch();
    labFilename = new QLabel("filename", this);
    labFilename->setObjectName("labFilename");
    labFilename->setTextFormat(Qt::PlainText);
    labFilename->setTextInteractionFlags(Qt::NoTextInteraction);
    labFilename->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    labFileSize = new QLabel("file size", this);
    labFileSize->setObjectName("labFileSize");
    labFileSize->setTextFormat(Qt::PlainText);
    // Read once, at construction: a later change of layout direction does not realign these
    // labels.
    if (layoutDirection() == Qt::RightToLeft) {
        labFilename->setAlignment(Qt::AlignAbsolute | Qt::AlignRight);
        labFileSize->setAlignment(Qt::AlignAbsolute | Qt::AlignRight);
    }
    column->addWidget(labFilename);
    column->addWidget(labFileSize);
    column->addStretch();
    layout->addLayout(column);
}

void ChatInputPreviewFile::SetFile(const std::string& path) {
    m_path = path;
    const int64_t size = GetFileSizeUtf8(path.c_str());
    const std::filesystem::path p(path);
    labFilename->setText(QString::fromStdString(p.filename().string()));
    // The extension keeps its dot: "report.pdf" shows ".pdf" on the icon and the full name beside
    // it. A file without an extension leaves the icon blank.
    labFileExt->setText(QString::fromStdString(p.extension().string()));
    // An unreadable file shows no size rather than the 4 GB its -1 would read as.
    labFileSize->setText(size < 0 ? QString() : QString::fromStdString(FormatFileSize(size)));
}

ChatReplyTextBrowser::ChatReplyTextBrowser(QWidget* parent) : QTextBrowser(parent) {
    // Has to come before any setting that is stored in the document, such as the undo switch the
    // reply panel sets, because a new document would not carry it over.
    setDocument(new ChatPlainTextDocument(this));
}

// QTextBrowser asks here for images, style sheets and link targets. An invalid QVariant answers
// that there is nothing, whatever the address, so neither files nor the network are read.
QVariant ChatReplyTextBrowser::loadResource(int, const QUrl&) { return {}; }

ChatInputPreviewReplyMsg::ChatInputPreviewReplyMsg(QWidget* parent) : ChatInputPreviewItem(false, parent) {
    setObjectName("replyMsgWidget");
    setStyleSheet("QWidget\n{\n\tbackground: transparent;\n}");
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* msgWidget = new QWidget(this);
    msgWidget->setObjectName("msgWidget");
    msgWidget->setStyleSheet("#msgWidget\n{\n\tborder-left: 5px solid green;\n}");
    outer->addWidget(msgWidget);
    auto* row = new QHBoxLayout(msgWidget);
    row->setContentsMargins(0, 0, 0, 0);
    // Picture and file icon both start hidden, which matches the initial m_kind of 0; SetKind
    // relies on that when it returns early for an unchanged kind.
    replyImg = new CImageWidget(msgWidget);
    replyImg->setObjectName("replyImg");
    replyImg->setFixedSize(100, 100);
    replyImg->setScaledContents(true);
    replyImg->hide();
    replyImagePart = new CMessageContentImageImpl(this);
    replyImagePart->SetImageWidget(replyImg);
    // Connected by name, so the match is made at run time: renaming either method still compiles
    // but leaves the click dead.
    connect(replyImg, SIGNAL(OnClick()), replyImagePart, SLOT(p_ImageClick()));
    replyFile = new QWidget(msgWidget);
    replyFile->setObjectName("replyFile");
    replyFile->setFixedSize(55, 60);
    auto* fileLayout = new QHBoxLayout(replyFile);
    auto* labReplyFile = new QLabel(replyFile);
    labReplyFile->setObjectName("labReplyFile");
    labReplyFile->setFixedSize(37, 50);
    labReplyFile->setStyleSheet(kPreviewFileIconStyle);
    fileLayout->addWidget(labReplyFile);
    replyFile->hide();
    row->addWidget(replyImg);
    row->addWidget(replyFile);
    auto* column = new QVBoxLayout();
    displayname = new QLabel("sender", msgWidget);
    displayname->setObjectName("displayname");
    displayname->setTextFormat(Qt::PlainText);
    displayname->setStyleSheet("font-size: 11pt; font-weight: bold; color: #565A5D;");
    displayname->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    contentText = new ChatReplyTextBrowser(msgWidget);
    contentText->setObjectName("contentText");
    contentText->setReadOnly(true);
    contentText->setUndoRedoEnabled(false);
    contentText->setFocusPolicy(Qt::NoFocus);
    contentText->setOpenLinks(false);
    contentText->setOpenExternalLinks(false);
    // Turns the standard context menu into a signal, so the browser opens no menu of its own.
    contentText->setContextMenuPolicy(Qt::CustomContextMenu);
    contentText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    contentText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    contentText->setStyleSheet("QTextBrowser { background: transparent; border: none; font-size: 11pt; color: black; }");
    column->addWidget(displayname);
    column->addWidget(contentText);
    row->addLayout(column, 1);
}

void ChatInputPreviewReplyMsg::SetSender(const std::string& text) {
    m_sender = text;
    displayname->setText(QString::fromStdString(text));
}

// Message text comes from other people: shown as text, never as markup.
void ChatInputPreviewReplyMsg::SetContent(const std::string& text) {
    m_content = text;
    contentText->setPlainText(QString::fromStdString(text));
}

namespace {

// Adapts the fetcher's monitor interface to a plain function. done_ runs on whichever thread
// delivers the image, so it must not touch widgets directly.
class ReplyPictureMonitor : public CChatImageFetchMonitor {
public:
    ReplyPictureMonitor(const std::shared_ptr<CChatContentFetcher>& fetcher, const std::string& url,
                        std::function<void(const QImage&)> done)
        : CChatImageFetchMonitor(fetcher, url), done_(std::move(done)) {}
    void OnImageFetched(const QImage& image) override { done_(image); }

private:
    std::function<void(const QImage&)> done_;
};

// One function shared by all reply panels, created on first use, so it can be set before any panel
// exists.
ChatInputPreviewReplyMsg::PictureFetch& ReplyPictureFetch() {
    static ChatInputPreviewReplyMsg::PictureFetch fetch;
    return fetch;
}

}  // namespace

void ChatInputPreviewReplyMsg::SetPictureFetch(PictureFetch fetch) { ReplyPictureFetch() = std::move(fetch); }

// A result already queued for the Qt thread is dropped there as well, because its QPointer to this
// panel has become null.
ChatInputPreviewReplyMsg::~ChatInputPreviewReplyMsg() {
    if (m_pictureMonitor) m_pictureMonitor->Cancel();
}

void ChatInputPreviewReplyMsg::SetPictureUrl(const std::string& url) {
    // The old fetch is cancelled and the new address stored before anything else, even when url is
    // empty. An answer for the earlier picture that still arrives then fails the comparison with
    // PictureUrl() and is ignored.
    if (m_pictureMonitor) m_pictureMonitor->Cancel();
    m_pictureMonitor.reset();
    m_pictureUrl = url;
    replyImagePart->ClearForReuse();
    replyImg->clear();
    if (url.empty()) return;
    // The thumbnail is shown; a click opens the picture itself.
    replyImagePart->SetClickImageUrl(url);
    QPointer<CMessageContentImageImpl> target = replyImagePart;
    const std::string wanted = url;
    QPointer<ChatInputPreviewReplyMsg> self = this;
    auto done = [target, self, wanted](const QImage& image) {
        // Called on a worker: the label is touched on the Qt thread only, and only while it
        // still shows this reply.
        QMetaObject::invokeMethod(qApp, [target, self, wanted, image] {
            // Checked here and not on the worker: widgets are destroyed on the Qt thread, so
            // nothing can vanish between this test and the use below.
            if (!target || !self || self->PictureUrl() != wanted || image.isNull()) return;
            // Scaled to device pixels: the 100x100 label at a ratio of 1.5 asks for 150x150, and a
            // 300x200 image becomes 150x100. QPixmap is also a reason to be on the Qt thread.
            QPixmap shown = QPixmap::fromImage(image.scaled(self->replyImg->size() * self->replyImg->devicePixelRatioF(),
                                                            Qt::KeepAspectRatio, Qt::SmoothTransformation));
            target->SetImage(shown);
        }, Qt::QueuedConnection);
    };
    const std::string thumbnail = url + "/thumbnail";
    // An empty function tests false and falls through to the content fetcher. A replacement gets
    // no monitor, so Cancel() does not reach it; only the address check discards its late answers.
    if (const PictureFetch& fetch = ReplyPictureFetch()) {
        fetch(thumbnail, std::move(done));
        return;
    }
    auto fetcher = CChatContentFetcher::Instance();
    if (!fetcher) return;
    // Stored in the member before Fetch, so the monitor is already held when the first answer can
    // come.
    m_pictureMonitor = std::make_shared<ReplyPictureMonitor>(fetcher, thumbnail, std::move(done));
    fetcher->Fetch(thumbnail, std::string(), kChatContentPicture, m_pictureMonitor, std::string());
}

// Kind 2 shows the picture, 3 the file icon, any other value neither.
void ChatInputPreviewReplyMsg::SetKind(int kind) {
    if (kind == m_kind) return;
    replyImg->setVisible(kind == 2);
    replyFile->setVisible(kind == 3);
    m_kind = kind;
}

// ---- the strip ----

ChatInputPreview::ChatInputPreview(QWidget* parent) : QWidget(parent) {
    setObjectName("ChatInputPreview");
    resize(400, 80);
    // A QWidget subclass paints a style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    listWidget = new QListWidget(this);
    listWidget->setObjectName("listWidget");
    listWidget->setFlow(QListView::LeftToRight);
    listWidget->setMovement(QListView::Static);
    listWidget->setResizeMode(QListView::Adjust);
    listWidget->setSpacing(2);
    listWidget->setViewMode(QListView::ListMode);
    listWidget->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    listWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listWidget->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    listWidget->setStyleSheet(
        "QListWidget { background: transparent; border: none; }"
        "QListWidget::item { padding-right: 2px; }"
        "QListWidget::item:hover { background: lightgray; }"
        "QListWidget::item:selected { background: transparent; }");
    listWidget->horizontalScrollBar()->setStyleSheet("");
    layout->addWidget(listWidget);
    replyMsgWidget = new ChatInputPreviewReplyMsg(this);
    layout->addWidget(replyMsgWidget, 1);
    auto* column = new QVBoxLayout();
    column->setSpacing(0);
    column->addStretch();
    btnClose = new QPushButton(this);
    btnClose->setObjectName("btnClose");
    btnClose->setFixedSize(20, 20);
    btnClose->setIconSize(QSize(8, 8));
    btnClose->setStyleSheet(
        "QPushButton { border-image: url(:/images/images/CloseChat.png); border-radius: 4px; }"
        "QPushButton:hover { border-image: url(:/images/images/CloseChat_Background.png); background-color: #E81123; }");
    column->addWidget(btnClose);
    column->addStretch();
    layout->addLayout(column);

    // Covers rows taken out one at a time by RemoveEntry; clearing the whole list arrives as
    // modelReset instead.
    connect(listWidget->model(), &QAbstractItemModel::rowsRemoved, this, [this] {
        if (listWidget->count() == 0) emit OnListEmpied();
    });
    connect(listWidget->model(), &QAbstractItemModel::modelReset, this, [this] {
        // The reset has deleted the list items, so the row pointers in m_entries must go before
        // listeners are told.
        m_entries.clear();
        emit OnListEmpied();
    });
    connect(btnClose, &QPushButton::clicked, this, [this] { Close(); });
    replyMsgWidget->hide();
}

// The list outlives this part of the object: its teardown must not reach the handlers.
ChatInputPreview::~ChatInputPreview() { disconnect(listWidget->model(), nullptr, this, nullptr); }

void ChatInputPreview::SetMode(int mode) {
    // Adding a second attachment stops here, which is what keeps the first one in the list.
    if (mode == m_mode) return;
    switch (mode) {
        case 1:
            ClearReplyMessage();
            ClearItems();
            listWidget->show();
            break;
        // Only makes room: the panel itself is filled and shown by ShowReplyMessage.
        case 2:
            ClearItems();
            listWidget->hide();
            break;
        case 0:
            ClearReplyMessage();
            ClearItems();
            listWidget->hide();
            break;
        default:
            break;
    }
    m_mode = mode;
}

// Signals are blocked so that switching modes does not report OnListEmpied. The modelReset handler
// therefore stays silent too, and m_entries has to be cleared by hand; this drops a reply's entry
// as well. The earlier block state is restored, not simply switched off.
void ChatInputPreview::ClearItems() {
    QAbstractItemModel* model = listWidget->model();
    const bool wasBlocked = model->blockSignals(true);
    listWidget->clear();
    m_entries.clear();
    model->blockSignals(wasBlocked);
}

void ChatInputPreview::ClearReplyMessage() {
    // isVisible() is false while a parent is hidden, so a nonzero kind also counts as a reply to
    // clear.
    if (replyMsgWidget->isVisible() || replyMsgWidget->Kind() != 0) {
        replyMsgWidget->SetSender({});
        replyMsgWidget->SetContent({});
    }
    replyMsgWidget->hide();
    // A reply shown while the strip itself was hidden leaves its entry behind.
    std::erase_if(m_entries, [](const Entry& e) { return e.first == nullptr; });
}

void ChatInputPreview::AddEntry(ChatInputPreviewItem* item) {
    auto* listItem = new QListWidgetItem();
    listItem->setSizeHint(QSize(item->sizeHint().width(), 80));
    // The row must be in the list before setItemWidget can attach a widget to it.
    listWidget->addItem(listItem);
    listWidget->setItemWidget(listItem, item);
    connect(item, &ChatInputPreviewItem::OnRemoveButtonClicked, this, [this, item] { RemoveEntry(item); });
    m_entries.emplace_back(listItem, item);
}

void ChatInputPreview::AddImageItem(const QPixmap& picture, const std::string& path) {
    SetMode(1);
    AddEntry(new ChatInputPreviewImage(picture, path, this));
}

void ChatInputPreview::AddFileItem(const std::string& path) {
    SetMode(1);
    auto* file = new ChatInputPreviewFile(this);
    file->SetFile(path);
    AddEntry(file);
}

void ChatInputPreview::RemoveEntry(ChatInputPreviewItem* item) {
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].second != item) continue;
        // The row is looked up before the erase, which discards the pointer it needs. The entry
        // goes before the row, so a listener of OnListEmpied, called from within removeRow,
        // already finds Entries() without it.
        const int row = listWidget->row(m_entries[i].first);
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
        // The list owns the entry widget: removing the row frees it (later, as the click that
        // asked for it is still running inside that widget).
        listWidget->model()->removeRow(row);
        return;
    }
}

void ChatInputPreview::Close() {
    // Mode and entries are reset before the list is cleared, because clearing emits OnListEmpied
    // at once and listeners may read Mode() or Entries().
    m_mode = 0;
    m_entries.clear();
    ClearReplyMessage();
    // A reset, not a removal: it empties the entry list and tells the send side even when
    // only the reply was shown.
    listWidget->clear();
}

void ChatInputPreview::ShowReplyMessage(int kind, const std::string& sender, const std::string& content,
                                        const std::string& pictureUrl) {
    if (m_mode != 2) {
        ClearItems();
        listWidget->hide();
        m_mode = 2;
    }
    // In mode 2 already, the previous reply's entry is still there; dropping it keeps a single
    // reply entry when one reply replaces another.
    std::erase_if(m_entries, [](const Entry& e) { return e.first == nullptr; });
    replyMsgWidget->SetKind(kind);
    replyMsgWidget->SetSender(sender);
    replyMsgWidget->SetContent(content);
    // Other kinds pass an empty address, which also cancels a thumbnail still loading for the
    // previous reply.
    replyMsgWidget->SetPictureUrl(kind == 2 ? pictureUrl : std::string());
    replyMsgWidget->show();
    replyMsgWidget->updateGeometry();
    m_entries.emplace_back(nullptr, replyMsgWidget);
}

// Also runs when a parent is hidden, so OnHide does not mean the strip was closed: mode and
// entries are left as they are.
void ChatInputPreview::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    emit OnHide();
}
