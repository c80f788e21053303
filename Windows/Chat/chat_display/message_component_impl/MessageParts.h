#pragma once
// The parts a bubble is built from: each drives a few of the bubble's child widgets behind
// one interface. GUI thread only; the widgets belong to the bubble.
#include <QAbstractItemView>
#include <QImage>
#include <QLabel>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QPointer>
#include <QTextBrowser>
#include <QTextObjectInterface>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Windows/Chat/chat_display/ChatTextFormat.h"
#include "Windows/Chat/chat_display/message_component_impl/MessageInterfaces.h"

class QtDateTimeLabel;
class CImageWidget;
class CFileWidget;

// A text box for words from outside: never loads what a text names, never navigates.
class ChatBubbleTextBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit ChatBubbleTextBrowser(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;
    // Text set while the box is hidden is laid out once, when it is shown at its width: laid
    // out at once, it would be again as the box takes the width of the row it shows.
    void SetPlainTextLaidOutWhenShown(const QString& text);
    void SetHtmlLaidOutWhenShown(const QString& html);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void DeferLayoutWhileHidden();
};

// Opens a clicked link of a message off the GUI thread; only http and https go on.
void OpenBubbleLink(const QUrl& url);

// Shows or hides a bubble's child. A child never hidden on purpose whose parent is not shown
// yet is left to show with it: setVisible(true) would polish it and its children at once,
// and a style sheet set above it later would polish them all again.
void ShowWithParent(QWidget* widget, bool shown);

class CMessageContentTextImpl : public QObject, public MessageContentTextInterface {
    Q_OBJECT
    Q_INTERFACES(MessageContentTextInterface)
public:
    using QObject::QObject;
    void SetTextWidget(QTextBrowser* browser);
    void SetContentText(const std::string& html) override;

private:
    QTextBrowser* m_browser = nullptr;
    // What the box shows, and the link style it was laid out with: the same again is skipped.
    std::string m_html;
    QString m_linkSheet;
    bool m_set = false;
};

class CMessageDisplaynameImpl : public QObject, public MessageDisplaynameInterface {
    Q_OBJECT
    Q_INTERFACES(MessageDisplaynameInterface)
public:
    using QObject::QObject;
    void SetLabel(QLabel* label) { m_label = label; }
    void SetDisplayname(const std::string& name) override;
    void SetDisplaynameVisible(bool visible) override;

private:
    QLabel* m_label = nullptr;
};

class CMessageTimestampImpl : public QObject, public MessageTimestampInterface {
    Q_OBJECT
    Q_INTERFACES(MessageTimestampInterface)
public:
    using QObject::QObject;
    void SetLabel(QtDateTimeLabel* label) { m_label = label; }
    void SetTimestamp(const QDateTime& time) override;
    void SetTimestampVisible(bool visible) override;

private:
    QtDateTimeLabel* m_label = nullptr;
};

class CMessageStyleImpl : public QObject, public MessageStyleInterface {
    Q_OBJECT
    Q_INTERFACES(MessageStyleInterface)
public:
    using QObject::QObject;
    void SetStyleWidgets(QWidget* container, QTextEdit* contentText, QWidget* priorityLabel);
    // The body's corners are chosen by properties a sheet above it selects on, these rules: a
    // style changing them polishes the body alone, where a changed sheet on the body would
    // parse it again and polish every widget inside.
    static QString CornerRules(const QString& containerName);
    // Builds the priority header the first time a style shows it.
    void SetPriorityLabelMaker(std::function<QWidget*()> make) { m_makePriorityLabel = std::move(make); }
    // A text box built after the style was set takes the style's text colour.
    void SetContentTextWidget(QTextEdit* contentText);
    void SetMessageStyle(const messageStyle_t& style) override;
    // Tests: how many times the widgets were restyled.
    int ApplyCount() const { return m_applyCount; }

private:
    void SetTopCornerRadius(int corner, bool round);
    void SetCornerRadius(QWidget* widget, int corner, float radius);
    void ApplyMessageType(int type);
    void ApplyPriorityText();

    QWidget* m_container = nullptr;
    QWidget* m_priorityLabel = nullptr;
    std::function<QWidget*()> m_makePriorityLabel;
    QTextEdit* m_contentText = nullptr;
    // A property the body's sheet selects on changed: the body alone is polished again.
    bool m_containerChanged = false;
    messageStyle_t m_style;
    std::map<QWidget*, QString> m_pending;
    bool m_applied = false;
    int m_applyCount = 0;
};

class CMessageMarkerImpl : public QObject, public MessageMarkerInterface {
    Q_OBJECT
    Q_INTERFACES(MessageMarkerInterface)
public:
    using QObject::QObject;
    void SetWidgets(QWidget* container, QLabel* label, QWidget* deliveredIcon, QWidget* seenIcon);
    void SetRow(const QPersistentModelIndex& row) { m_row = row; }
    // Tests and the bubble's own row: the row number used when no model row is bound.
    void SetRowNumberForTesting(int row) { m_rowForTesting = row; }
    void SetDeliveryState(int state) override;
    void SetMarkers(const MarkerLists& markers, bool isPriority, int chatKind) override;
    void SetMarkerVisible(bool visible) override;
    int DeliveryState() const { return m_deliveryState; }
    // The readers of another row are not named here.
    void ClearReaders();

private:
    void SetDeliveryText(int state);
    void ShowSeenIcon();
    void SetMarkerColor(const QString& colour);
    int RowNumber() const;

    QWidget* m_container = nullptr;
    QLabel* m_label = nullptr;
    QWidget* m_delivered = nullptr;
    QWidget* m_seen = nullptr;
    int m_deliveryState = 0;
    std::vector<markerEntry_t> m_acknowledged;
    std::vector<markerEntry_t> m_displayed;
    int m_chatKind = 0;
    QPersistentModelIndex m_row;
    int m_rowForTesting = -1;
};

class CChatContentFetcher;
class CMessageImageFetchMonitor;
class CMessageFullImageFetchMonitor;
class ImageViewer;

// Test builds: logs "Chats page picture at x,y" (window coordinates) for the last shown
// picture of a conversation under root.
void LogShownPictureForTest(QWidget* root);

// The fetcher the picture and file parts ask; tests give their own, null restores the process's.
void SetChatPictureFetcherForTesting(std::shared_ptr<CChatContentFetcher> fetcher);

class CMessageContentImageImpl : public QObject, public MessageContentImageInterface {
    Q_OBJECT
    Q_INTERFACES(MessageContentImageInterface)
public:
    using QObject::QObject;
    ~CMessageContentImageImpl() override;
    void SetImageWidget(CImageWidget* card) { m_card = card; }
    // The row the picture belongs to: an arriving picture writes its size into it.
    void SetItemIndex(const QPersistentModelIndex& index, QAbstractItemView* view);
    void SetImageUrl(const std::string& url) override;
    // The full picture a click opens, when the card shows something else (a thumbnail);
    // nothing is fetched before the click.
    void SetClickImageUrl(const std::string& url) { m_url = url; }
    void SetImage(QPixmap& pixmap) override;
    void SetImageFile(const std::string& path) override;
    void SetLoadingVisible(bool visible) override;
    void SetLoadingPercentage(int percent) override;
    QSize GetImageSize() override { return m_pixmap.isNull() ? QSize(0, 0) : m_pixmap.size(); }
    int FileLoadCount() const { return m_fileLoads; }
    // Whether a file read handed to the worker has not come back yet.
    bool FileReadPending() const { return m_fileReadsPending > 0; }
    // The bubble is kept for another row: the picture, its download and its row go.
    void ClearForReuse();
    // The viewer the last click opened, while it is open.
    ImageViewer* Viewer() const;

signals:
    void UpdateImage();

public slots:
    void p_UpdateImage();
    void p_ImageClick();

private:
    friend class CMessageImageFetchMonitor;
    void p_ReleaseMonitor();
    void p_PictureArrived(const QImage& image, const QString& key);
    void p_PictureFailed(const QString& key);
    void p_WriteSizeToRow();

    CImageWidget* m_card = nullptr;
    std::shared_ptr<CMessageImageFetchMonitor> m_monitor;
    std::shared_ptr<CMessageFullImageFetchMonitor> m_fullMonitor;
    QPointer<ImageViewer> m_viewer;
    QPersistentModelIndex m_row;
    QPointer<QAbstractItemView> m_view;
    QPixmap m_pixmap;
    std::string m_url;
    std::string m_localPath;
    int m_fileLoads = 0;
    int m_fileReadsPending = 0;
};

class CMessageImageUploadImpl : public QObject, public MessageImageUploadInterface {
    Q_OBJECT
    Q_INTERFACES(MessageImageUploadInterface)
public:
    using QObject::QObject;
    void SetImageWidget(CImageWidget* card) { m_card = card; }
    void SetUploadingVisible(bool visible) override;
    void SetUploadPercentage(int percent) override;
    void SetUploadError(const std::string& text);

private:
    CImageWidget* m_card = nullptr;
};

class CMessageFileFetchMonitor;

// Opening a downloaded file and showing it in its folder; both take the local path and say
// whether the desktop was asked. The desktop's own (zplat) unless a test sets others; an
// empty pair restores them.
struct ChatFileOpeners {
    std::function<bool(const std::string&)> open;
    std::function<bool(const std::string&)> showInFolder;
};
void SetChatFileOpeners(ChatFileOpeners openers);

class CMessageContentFileImpl : public QObject, public MessageContentFileInterface {
    Q_OBJECT
    Q_INTERFACES(MessageContentFileInterface)
public:
    using QObject::QObject;
    ~CMessageContentFileImpl() override;
    void SetFileWidget(CFileWidget* card);
    void SetItemIndex(const QPersistentModelIndex& index) { m_row = index; }
    void SetFileInfo(const std::string& url, const std::string& sourcePath, const std::string& fileName,
                     const std::string& fileType, int64_t fileSize, const std::string& localPath) override;
    void SetFileContentState(FileContentState state) override;
    void SetLoadingPercentage(int percent) override;
    int64_t FileSize() const { return m_fileSize; }
    FileContentState State() const { return m_state; }
    const std::string& LocalPath() const { return m_localPath; }
    // The bubble is kept for another row: the download stops, as it did with the bubble gone.
    void ReleaseDownload() { p_ReleaseMonitor(); }

public slots:
    void p_ClickDownload();
    void p_ClickDownloadAs();
    void p_ClickCancel();
    void p_ClickOpenFile();
    void p_ClickOpenFolder();

private:
    friend class CMessageFileFetchMonitor;
    void NotInThisBuild();
    void p_ReleaseMonitor();
    void p_StartFetch(const std::string& target = std::string());
    void p_Fetched(const std::string& path);
    void p_ChangeState(FileContentState state);
    void p_WriteRowNow();

    CFileWidget* m_card = nullptr;
    std::shared_ptr<CMessageFileFetchMonitor> m_monitor;
    QPersistentModelIndex m_row;
    FileContentState m_state = kFileNotDownloaded;
    std::string m_url;
    std::string m_sourcePath;
    std::string m_fileName;
    std::string m_fileType;
    int64_t m_fileSize = 0;
    std::string m_localPath;
};

class CMessageFileUploadImpl : public QObject, public MessageFileUploadInterface {
    Q_OBJECT
    Q_INTERFACES(MessageFileUploadInterface)
public:
    using QObject::QObject;
    void SetFileWidget(CFileWidget* card) { m_card = card; }
    void SetUploadPercentage(int percent) override;
    // Shown on the card in place of its buttons; empty: none.
    void SetUploadError(const std::string& text);

private:
    CFileWidget* m_card = nullptr;
};
