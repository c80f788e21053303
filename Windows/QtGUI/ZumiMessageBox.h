#pragma once
// Themed message boxes of the client, and the Qt box behind the program's flag-word
// message box (zplat::MessageBox, whose flag constants and mapping it uses).
#include <QDialog>
#include <QMessageBox>
#include <QPixmap>
#include <QPoint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class FlowLayout;
class QLabel;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;
class QHBoxLayout;

// Widgets of the "MessageBox" form.
struct MessageBoxForm {
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* widget = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* labIcon = nullptr;
    QLabel* labTitle = nullptr;
    QLabel* labDescription = nullptr;
    QSpacerItem* verticalSpacer = nullptr;

    void setupUi(QDialog* dialog);
};

class QtMessageBox : public QDialog {
    Q_OBJECT
public:
    // Role 0 confirms, role 1 cancels; both close the box. Other roles only report the click.
    enum { kRoleConfirm = 0, kRoleCancel = 1 };

    QtMessageBox(const QPixmap& icon, const QString& title, const QString& description, QWidget* parent = nullptr);
    ~QtMessageBox() override;

    QPushButton* p_CreateButton(const QString& text, int role);
    void SetEnterButton(QPushButton* button);
    QAbstractButton* ClickedButton() const { return m_clickedButton; }
    FlowLayout* ButtonRow() const { return m_buttonRow; }
    const MessageBoxForm& Form() const { return *m_ui; }

    int exec() override;

signals:
    void buttonClicked(QAbstractButton* button);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Hands the move to the window system; returns whether it took it.
    virtual bool p_BeginSystemMove();

private:
    void p_OnButtonClicked(QPushButton* button);

    std::unique_ptr<MessageBoxForm> m_ui;
    FlowLayout* m_buttonRow = nullptr;
    std::map<QPushButton*, int> m_buttonRoles;
    QPushButton* m_enterButton = nullptr;
    QAbstractButton* m_clickedButton = nullptr;
    bool m_dragging = false;
    QPoint m_pressPosition;
};

// A QMessageBox that paints its own title bar, for frameless windows.
class QtFramelessMessageBox : public QMessageBox {
    Q_OBJECT
public:
    explicit QtFramelessMessageBox(QWidget* parent = nullptr) : QMessageBox(parent) {}
    ~QtFramelessMessageBox() override = default;

    // The rectangle the title text is drawn in, for a title bar of the given height.
    QRect TitleTextRect(int titleBarHeight) const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Builds the box for a flag word; null when the combination of button bits names no
// button set (such a box cannot be shown).
std::unique_ptr<QMessageBox> BuildFlagMessageBox(unsigned flags, const std::string& text, const std::string& caption,
                                                 QWidget* parent = nullptr);
// The program's answer code (zplat::MessageBoxAnswer) for a standard button; none for others.
int MessageBoxAnswerFor(QMessageBox::StandardButton button);
// Shows the box modally on the calling (Qt) thread and returns the answer code;
// kAnswerNone when it cannot be shown.
int ShowFlagMessageBox(unsigned flags, const std::string& text, const std::string& caption, QWidget* parent = nullptr);

// For tests: called with each flag-word box from inside its modal loop, to answer it.
using FlagMessageBoxHook = std::function<void(QMessageBox& box)>;
void SetFlagMessageBoxHook(FlagMessageBoxHook hook);

// The presenter the Qt thread service installs for zplat::MessageBox: shows the box on the
// Qt thread and waits for the answer; kAnswerNone when no box could be shown.
// The program is ending: every flag-word box still open closes unanswered (any thread).
void CloseOpenFlagMessageBoxes();
int PresentMessageBoxOnQtThread(unsigned flags, const std::string& text, const std::string& caption);
// The same for a box that names its window: the owner lookup runs on the Qt thread and gives a
// QWidget (or null); the box stands over that widget's window and keeps input from it.
int PresentOwnedMessageBoxOnQtThread(unsigned flags, const std::string& text, const std::string& caption,
                                     const std::function<void*()>& owner);
