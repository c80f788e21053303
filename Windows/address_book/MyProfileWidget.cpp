/*
 * Builds two stacked labels inside transparent spacer widgets and fills them through two setters.
 * The constructor creates both labels with placeholder text, so the setters can be called at once
 * and in either order. Each setter shortens its text with the same helper, and nothing keeps the
 * full string.
 */
#include "Windows/address_book/MyProfileWidget.h"

#include <QFontMetrics>
#include <QLabel>
#include <QVBoxLayout>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"

namespace {
constexpr int kProfileElideWidth = 400;

// Serves both as an empty spacer and as a container: the constructor also uses one as the body
// that holds the labels. The height is a minimum, so a layout may stretch it.
QWidget* ProfileGap(QWidget* parent, const char* name, int height) {
    auto* gap = new QWidget(parent);
    gap->setObjectName(name);
    gap->setMinimumHeight(height);
    gap->setStyleSheet("background: transparent;");
    return gap;
}

// The plain text format keeps markup literal: a name like <b>Ann</b> shows with its brackets.
QLabel* ProfileLabel(QWidget* parent, const char* name, const char* style, const char* placeholder) {
    auto* label = new QLabel(placeholder, parent);
    label->setObjectName(name);
    label->setStyleSheet(style);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// Measures with the font the label has at the time of the call, so a later font change needs the
// setter called again. Text that fits comes back unchanged.
QString ProfileElided(const QLabel* label, const std::string& text) {
    return QFontMetrics(label->font()).elidedText(QString::fromStdString(text), Qt::ElideRight, kProfileElideWidth);
}
}  // namespace

MyProfileWidget::MyProfileWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("MyProfileWidget");
    setWindowTitle("Form");
    resize(337, 112);
    setMinimumWidth(200);
    setStyleSheet("QWidget { background: transparent; }");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* body = ProfileGap(this, "widget", 20);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(20, 0, 20, 0);
    bodyLayout->setSpacing(0);
    labDisplayName = ProfileLabel(body, "labDisplayName", "QLabel { \nfont-size: 11pt;\nbackground: transparent;\n}",
                                  "fistname lastname");
    labUsername = ProfileLabel(body, "labUsername", "QLabel { \ncolor:#808080;\nbackground: transparent;\n}\n\n",
                               "username / email");
    bodyLayout->addWidget(ProfileGap(body, "widget_3", 1));
    bodyLayout->addWidget(labDisplayName);
    bodyLayout->addWidget(ProfileGap(body, "widget_5", 4));
    bodyLayout->addWidget(labUsername);
    bodyLayout->addWidget(ProfileGap(body, "widget_4", 1));
    layout->addWidget(ProfileGap(this, "widget_2", 20));
    layout->addWidget(body);
    // The direction is read once, here. AlignAbsolute stops Qt from mirroring AlignRight back to
    // the left in a right-to-left layout.
    if (layoutDirection() == Qt::RightToLeft) {
        labDisplayName->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
        labUsername->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
    }
}

void MyProfileWidget::SetDisplayName(const std::string& name) {
    labDisplayName->setVisible(!name.empty());
    labDisplayName->setText(ProfileElided(labDisplayName, name));
}

// The setting is read on each call, so a change shows only after the next one. Unlike an empty
// display name, a withheld account name leaves its label visible.
void MyProfileWidget::SetUsername(const std::string& account) {
    const bool webControlled = ZumiRuntimeSettings::Instance().apiLogin;
    labUsername->setText(webControlled ? QString() : ProfileElided(labUsername, account));
}
