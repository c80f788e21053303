#pragma once
// The row of a shared file: the type label on a file icon, the name and the size. A click
// downloads the file into a private folder (emptied at sign-out) and hands it to the
// desktop when that is safe, else shows it in its folder; a thin bar shows the progress.
// GUI thread only; the download monitor is called on the fetcher's threads.
#include <QLabel>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Windows/Chat/ChatContentFetcher.h"

class ChatSharedContentFileItemWidget;

class SharedContentOpenMonitor : public CChatFileFetchMonitor {
public:
    SharedContentOpenMonitor(const std::shared_ptr<CChatContentFetcher>& fetcher, const std::string& url,
                             const std::string& targetPath, ChatSharedContentFileItemWidget* row);
    void OnProgress(int64_t total, int64_t received) override;
    void OnFetchFailed() override;
    void OnFileFetched(const std::string& path) override;
    // The row stops caring (GUI thread).
    void DetachRow();

private:
    // Posts f to the row's thread, dropped when the row is gone by then.
    void PostToRow(std::function<void(ChatSharedContentFileItemWidget*)> f);

    const std::string m_targetPath;
    std::mutex m_lock;
    QPointer<ChatSharedContentFileItemWidget> m_row;
};

class ChatSharedContentFileItemWidget : public QWidget {
    Q_OBJECT
public:
    explicit ChatSharedContentFileItemWidget(QWidget* parent = nullptr);
    ~ChatSharedContentFileItemWidget() override;

    void setFromIndex(const QModelIndex& index);
    void setProgress(int percent);
    void cancelDownload();
    void updateElidedName();

    int progress() const { return m_progress; }
    bool downloading() const { return m_monitor != nullptr; }
    QLabel* fileNameLabel() const { return m_labFileName; }
    QLabel* fileSizeLabel() const { return m_labFileSize; }
    QLabel* fileExtLabel() const { return m_labFileExt; }

    // Tests: the fetcher the shared files and pictures come through (null: the process's).
    static void setFetcherForTesting(std::shared_ptr<CChatContentFetcher> fetcher);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class SharedContentOpenMonitor;
    void downloadEnded(bool completed, const std::string& path);

    QLabel* m_labFileExt = nullptr;
    QLabel* m_labFileName = nullptr;
    QLabel* m_labFileSize = nullptr;
    std::shared_ptr<SharedContentOpenMonitor> m_monitor;
    int m_progress = -1;
    QPersistentModelIndex m_index;
    QString m_url, m_fileName, m_fileSize, m_fileType;
};

// The fetcher of the shared-content cells.
std::shared_ptr<CChatContentFetcher> SharedContentFetcher();

// The private folder shared files are downloaded into for opening: "shared-files" in the
// private temporary folder, 0700. Empty when it cannot be had.
std::string SharedFilesFolder();
// Removes every file in it (at sign-out).
void ClearSharedFiles();
