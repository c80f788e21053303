#pragma once
// The strip above the input box: attachments (picture thumbnails, file cards, each with a
// remove button) or the message being replied to; never both.
#include <QImage>
#include <QPixmap>
#include <functional>
#include <memory>
#include <QTextBrowser>
#include <QWidget>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

class ChatInputPreviewItem : public QWidget {
    Q_OBJECT
public:
    ChatInputPreviewItem(bool removable, QWidget* parent);
    // 0 picture, 1 file, 2 reply.
    virtual int Type() const = 0;
    QPushButton* RemoveButton() const { return m_removeButton; }

signals:
    void OnRemoveButtonClicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPushButton* m_removeButton = nullptr;
    bool m_removable;
};

// Keeps only a thumbnail of at most kThumbnailSide pixels; the picture itself is read from
// its path again when it is sent.
class ChatInputPreviewImage : public ChatInputPreviewItem {
    Q_OBJECT
public:
    static constexpr int kThumbnailSide = 240;
    ChatInputPreviewImage(const QPixmap& picture, std::string path, QWidget* parent);
    int Type() const override { return 0; }
    QSize sizeHint() const override;
    const std::string& Path() const { return m_path; }
    const QPixmap& Thumbnail() const { return m_thumbnail; }
    // The hint for a picture of this size.
    static QSize HintForPictureSize(QSize picture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize m_pictureSize;
    QPixmap m_thumbnail;
    QPixmap m_display;
    std::string m_path;
};

class ChatInputPreviewFile : public ChatInputPreviewItem {
    Q_OBJECT
public:
    explicit ChatInputPreviewFile(QWidget* parent);
    int Type() const override { return 1; }
    void SetFile(const std::string& path);
    const std::string& Path() const { return m_path; }
    QLabel* labFileExt = nullptr;
    QLabel* labFilename = nullptr;
    QLabel* labFileSize = nullptr;

private:
    std::string m_path;
};

// Shows text from other people: never fetches anything a text names.
class ChatReplyTextBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit ChatReplyTextBrowser(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;
};

class CImageWidget;
class CMessageContentImageImpl;

class ChatInputPreviewReplyMsg : public ChatInputPreviewItem {
    Q_OBJECT
public:
    // Brings a picture by its address and hands it to done, on any thread, at most once.
    using PictureFetch = std::function<void(const std::string& url, std::function<void(const QImage&)> done)>;
    // Tests replace the content fetcher; an empty function restores it.
    static void SetPictureFetch(PictureFetch fetch);

    explicit ChatInputPreviewReplyMsg(QWidget* parent);
    ~ChatInputPreviewReplyMsg() override;
    int Type() const override { return 2; }
    void SetSender(const std::string& text);
    void SetContent(const std::string& text);
    void SetKind(int kind);
    int Kind() const { return m_kind; }
    // Shows the thumbnail of the picture at url in replyImg.
    void SetPictureUrl(const std::string& url);
    const std::string& PictureUrl() const { return m_pictureUrl; }
    QLabel* displayname = nullptr;
    ChatReplyTextBrowser* contentText = nullptr;
    CImageWidget* replyImg = nullptr;
    QWidget* replyFile = nullptr;
    // Shows what replyImg holds and opens the full picture on a click.
    CMessageContentImageImpl* replyImagePart = nullptr;

private:
    std::string m_sender;
    std::string m_content;
    std::string m_pictureUrl;
    // Held while the thumbnail is on its way: the fetcher calls only monitors someone holds.
    std::shared_ptr<class CChatContentFetchMonitor> m_pictureMonitor;
    int m_kind = 0;
};

class ChatInputPreview : public QWidget {
    Q_OBJECT
public:
    explicit ChatInputPreview(QWidget* parent = nullptr);
    ~ChatInputPreview() override;
    using Entry = std::pair<QListWidgetItem*, ChatInputPreviewItem*>;

    // 0 nothing, 1 attachments, 2 reply.
    void SetMode(int mode);
    int Mode() const { return m_mode; }
    void AddImageItem(const QPixmap& picture, const std::string& path);
    void AddFileItem(const std::string& path);
    void ShowReplyMessage(int kind, const std::string& sender, const std::string& content,
                          const std::string& pictureUrl);
    void ClearItems();
    void ClearReplyMessage();
    const std::vector<Entry>& Entries() const { return m_entries; }

    QListWidget* listWidget = nullptr;
    ChatInputPreviewReplyMsg* replyMsgWidget = nullptr;
    QPushButton* btnClose = nullptr;

signals:
    void OnListEmpied();
    void OnHide();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void AddEntry(ChatInputPreviewItem* item);
    void RemoveEntry(ChatInputPreviewItem* item);
    void Close();

    int m_mode = 0;
    std::vector<Entry> m_entries;
};
