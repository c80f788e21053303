#pragma once
// The About window: the program's name and version, the operator's contact line and, on
// request, the notices of the open-source software this build links. One at a time.
#include <QMainWindow>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

class AboutWindow : public QMainWindow {
    Q_OBJECT
public:
    AboutWindow();

    QPushButton* AcknowledgementButton() const { return btnAcknowledgement; }
    QPushButton* CloseButton() const { return btnClose; }
    QWidget* AcknowledgementsPanel() const { return panelAcknowledgements; }
    QPlainTextEdit* Acknowledgements() const { return txtAcknowledgements; }

    // The text of the acknowledgements panel.
    static QString AcknowledgementsText();

signals:
    void OnClose();

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private slots:
    void p_OnBtnAcknowledgements();
    void p_AdjustSize();

private:
    QWidget* centralwidget = nullptr;
    QLabel* labTitle = nullptr;
    QPushButton* btnClose = nullptr;
    QLabel* labVersion = nullptr;
    QLabel* labContacts = nullptr;
    QPushButton* btnAcknowledgement = nullptr;
    QWidget* panelAcknowledgements = nullptr;
    QPlainTextEdit* txtAcknowledgements = nullptr;
};

// Any thread: opens the About window, or brings the open one to the front.
bool aboutCreateWindow();
// Qt thread: the open About window, or null.
AboutWindow* OpenAboutWindow();
