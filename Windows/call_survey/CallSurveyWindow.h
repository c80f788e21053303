#pragma once
// The window that asks, after some calls, how the call was: one to five stars, a comment and
// whether to attach the log. Everything here runs on the Qt thread.
#include <QMainWindow>
#include <QPushButton>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QTextEdit;

class CallSurveyStar : public QPushButton {
    Q_OBJECT
public:
    explicit CallSurveyStar(QWidget* parent);

signals:
    void OnClick();
    void OnMouseEnter();
    void OnMouseLeave();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

class CallSurveyRating : public QWidget {
    Q_OBJECT
public:
    explicit CallSurveyRating(QWidget* parent);
    void Init();

    std::vector<CallSurveyStar*> stars;
    int selected = -1;

signals:
    void OnRatingSelected();

private:
    void p_Click(int index, int count);
    void p_Hover(int index);
    void p_Unhover(int index);
};

class CallSurveyWindow : public QMainWindow {
    Q_OBJECT
public:
    CallSurveyWindow();

    int rating = 0;
    CallSurveyRating* widgetRating = nullptr;
    QTextEdit* editFeedback = nullptr;
    QCheckBox* chkSendLog = nullptr;
    QPushButton* btnSendFeedback = nullptr;
    QPushButton* btnClose = nullptr;
    QLabel* labThankFeedback = nullptr;
    QLabel* labDevBuildInfo = nullptr;

signals:
    void OnClose();

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void p_BtnSendFeedback();
};

// Opens the survey window, or brings the open one forward; with the internal-survey flag its
// developer line shows devText.
void createCallSurveyWindow(bool internalSurvey, const std::string& devText);
// The open survey window; null when none.
CallSurveyWindow* OpenCallSurveyWindow();
// Puts the window and the upload-failure box behind the call-quality side's requests.
void RegisterCallSurveyUi();
