#pragma once
// The quick start guide: a small frameless window with two picture pages, how to make a call
// and how to share the screen. One at a time; opening it again brings it to the front on the
// page asked for.
#include <QMainWindow>
#include <string>

class QLabel;
class QPushButton;
class QTabWidget;

enum EQuickStartupGuideTab { kGuideMakeACall = 0, kGuideShareScreen = 1 };

class QuickStartupGuide : public QMainWindow {
    Q_OBJECT
public:
    QuickStartupGuide();
    ~QuickStartupGuide() override;

    QWidget* centralwidget = nullptr;
    QWidget* widget = nullptr;
    QTabWidget* tabWidget = nullptr;
    QWidget* tabMakeACall = nullptr;
    QWidget* tabShareScreen = nullptr;
    QLabel* imgMakeACall = nullptr;
    QLabel* imgShareScreen = nullptr;
    QPushButton* btnClose = nullptr;
    QWidget* panelBottom = nullptr;
    QPushButton* btnBack = nullptr;
    QPushButton* btnNext = nullptr;
    QPushButton* btnDone = nullptr;

signals:
    void OnClose();

public slots:
    void setForeground();
    void p_OnBtnNext();
    void p_OnBtnBack();
    void p_TabIndexChanged(int nIndex);
    void p_InitButtonForTab(EQuickStartupGuideTab tab);
    void p_LocalizeUIString();
    void p_SetTheme();

protected:
    void closeEvent(QCloseEvent* event) override;
};

// From any thread: opens (or brings forward) the guide on the Qt thread, without waiting.
// "share" selects the screen-sharing page, anything else the call page.
void openStartupGuide(const std::string& tab);
// The open guide, null when none is open (Qt thread).
QuickStartupGuide* OpenStartupGuide();
