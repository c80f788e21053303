#pragma once
// The client's own notification window: logo, close button, text, an optional picture and a
// row of buttons. Shown where no desktop notification server answers, or when a
// notification asks for it. Qt thread only.
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

#include "UIAbstraction/NotificationUI.h"

class QLabel;
class QPushButton;
class QHBoxLayout;

class NotificationPopUp : public QWidget {
    Q_OBJECT
public:
    // Runs a click's action list (the service's road, which also checks its owner).
    using RunActions = std::function<void(const CNotificationActionList& list)>;

    explicit NotificationPopUp(RunActions run, QWidget* parent = nullptr);

    // Renders the record; called at creation and on each update. A duration above 0
    // (re)starts the one close timer, any other value stops it.
    void SetInfo(const notificationUIItemInfo_t& info);
    const notificationUIItemInfo_t& Info() const { return info_; }

    // Longest side of a picture file that is read at all, and the height it is shown at most.
    static constexpr int kMaxPictureSide = 8192;
    static constexpr int kPictureHeight = 150;

    QLabel* MessageLabel() const { return label_; }
    QLabel* PictureLabel() const { return picture_; }
    QWidget* Frame() const { return frame_; }
    QWidget* ButtonRow() const { return buttonContainer_; }
    QPushButton* CloseButton() const { return close_; }
    const std::vector<QPushButton*>& Buttons() const { return buttons_; }
    bool CloseTimerActive() const { return closeTimer_.isActive(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void ShowPicture(const std::string& path);

    RunActions run_;
    notificationUIItemInfo_t info_;
    std::vector<QPushButton*> buttons_;
    QWidget* frame_ = nullptr;
    QLabel* label_ = nullptr;
    QLabel* picture_ = nullptr;
    QWidget* buttonContainer_ = nullptr;
    QHBoxLayout* buttonLayout_ = nullptr;
    QPushButton* close_ = nullptr;
    QTimer closeTimer_;
};

// The picture of `path` scaled to fit `maxHeight` (never enlarged), read through a bounded
// image reader; null when the file is missing, not a picture or too large.
QPixmap ReadNotificationPicture(const std::string& path, int maxHeight);
// The label text of a record: escaped title and text, a line break between them.
QString NotificationPopUpText(const notificationUIItemInfo_t& info);
