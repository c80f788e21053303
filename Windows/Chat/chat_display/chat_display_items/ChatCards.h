#pragma once
// The file card and the image card inside a bubble: they draw and report clicks; the
// bubble's parts feed them. Their state is written on the GUI thread only: the card's input
// signals queue when emitted elsewhere, and the image card's setters post themselves there.
#include <QLabel>
#include <QPoint>
#include <QWidget>
#include <cstdint>
#include <string>

class QPushButton;
class QProgressBar;

// "2KB", "1.5MB", "500B": divided by 1024 while at least 1024, one decimal from MB on.
QString FormatChatFileSize(int64_t bytes);

class CFileWidget : public QWidget {
    Q_OBJECT
public:
    explicit CFileWidget(QWidget* parent = nullptr);

    QLabel* labFileExt = nullptr;
    QLabel* labFilename = nullptr;
    QLabel* labFileSize = nullptr;
    QPushButton* btnOpenFolder = nullptr;
    QPushButton* btnOpen = nullptr;
    QPushButton* btnDownload = nullptr;
    QPushButton* btnDownloadAs = nullptr;
    QPushButton* btnCancel = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* labError = nullptr;  // why an own file was not sent; hidden while there is nothing to say

signals:
    void SetFileError(const QString& text);
    void SetFileContentState(int state);
    void SetLoadingPercentage(int nPercentage);
    void SetFileInfo(const std::string& strFilename, const std::string& strFileType, int64_t fileSize);
    void OnDoubleClick();
    void OnClick();
    void OnBtnOpenFolder();
    void OnBtnOpen();
    void OnBtnDownload();
    void OnBtnDownloadAs();
    void OnBtnCancel();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void p_SetFileContentState(int state);
    void p_SetLoadingPercentage(int nPercentage);
    void p_SetFileInfo(const std::string& name, const std::string& type, int64_t size);
    void p_SetFileError(const QString& text);
    void ElideFileName();

    QPoint m_pressPos;
    QString m_fullName;
};

class CImageWidget : public QLabel {
    Q_OBJECT
public:
    explicit CImageWidget(QWidget* parent = nullptr);
    // Any thread: a call off the GUI thread is posted to it.
    void SetProgressVisible(bool visible);
    void SetProgress(int percent);
    bool ProgressVisible() const { return m_progressVisible; }
    // The picture cannot be had (refused or failed): the card says so. Any thread, as above.
    void SetUnavailable(bool unavailable);
    bool Unavailable() const { return m_unavailable; }
    // Why the picture could not be sent, written over it; empty clears it. GUI thread.
    void SetFailureText(const QString& text);
    QString FailureText() const { return m_failureText; }
    int Progress() const { return m_progress; }

signals:
    void OnDoubleClick();
    void OnClick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool m_progressVisible = false;
    bool m_unavailable = false;
    QString m_failureText;
    int m_progress = 0;
    QPixmap m_placeholder;
    bool m_placeholderTried = false;
    QPoint m_pressPos;
};
