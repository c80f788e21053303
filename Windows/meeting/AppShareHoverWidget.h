#pragma once
// The bar laid over a shared screen in the meeting window: the shared window's title on the
// left, a pop-out button on the right that takes the shared screen into a window of its own.
// It hides itself 3 s after it was last shown. Qt thread only.
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;

class AppShareHoverWidget : public QWidget {
    Q_OBJECT
public:
    explicit AppShareHoverWidget(QWidget* parent = nullptr);
    ~AppShareHoverWidget() override;

    // The shared-screen window the bar serves (null: none). Its title reaches the label a
    // second later and again on each change; the pop-out button undocks it through its
    // slot p_SetDocked(bool).
    void SetAppShareWindow(QWidget* window);
    QWidget* AppShareWindow() const { return m_window; }

    QLabel* SharedByLabel() const { return m_labSharedBy; }
    QPushButton* PopoutButton() const { return m_btnPopout; }
    QTimer* HideTimer() { return &m_hideTimer; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void p_OnBtnPopout();

private:
    void p_ShowTitle();

    QLabel* m_labSharedBy = nullptr;
    QPushButton* m_btnPopout = nullptr;
    QTimer m_hideTimer;
    QPointer<QWidget> m_window;
};
