/*
 * Builds the keypad panel in code from one key table and turns clicks and typed characters into
 * tones. Both inputs meet in p_OnBtnKeypad, which plays the tone locally, extends the display line
 * and then passes the character to the hooks in PhonePanelServices. The text of the display label
 * is itself the record of what was pressed, and it starts empty on each show. The form has to be
 * built before the rest of the constructor runs, because the texts, connections and sizes refer to
 * its widgets. Nothing here watches the audio state, so the owner calls UpdateAudioWarning when it
 * changes.
 */
#include "Windows/dial_keypad_widget.h"

#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "Tools/Localization/CLocalizedStringManager.h"
#include "UIAbstraction/zumiUIAlerts.h"
#include "Windows/QtGUI/QtGUI.h"

namespace {
QString KeypadText(const char* text, const char* comment = "") {
    return QString::fromStdString(::tr(text, comment));
}

// A key's place in the grid and its character. Columns run from 1 to 3 because columns 0 and 4
// hold the stretching spacers that centre the keys. The name doubles as the button's object name,
// by which Key() finds it again, so it must be unique.
struct KeyPlace {
    const char* name;
    int row, column;
    char key;
    const char* picture;
};
constexpr KeyPlace kKeys[] = {
    {"btnKeypad_1", 0, 1, '1', "keypad_1"}, {"btnKeypad_2", 0, 2, '2', "keypad_2"},
    {"btnKeypad_3", 0, 3, '3', "keypad_3"}, {"btnKeypad_4", 1, 1, '4', "keypad_4"},
    {"btnKeypad_5", 1, 2, '5', "keypad_5"}, {"btnKeypad_6", 1, 3, '6', "keypad_6"},
    {"btnKeypad_7", 2, 1, '7', "keypad_7"}, {"btnKeypad_8", 2, 2, '8', "keypad_8"},
    {"btnKeypad_9", 2, 3, '9', "keypad_9"}, {"btnKeypad_star", 3, 1, '*', "keypad_star"},
    {"btnKeypad_0", 3, 2, '0', "keypad_0"}, {"btnKeypad_pound", 3, 3, '#', "keypad_pound"},
};

// Counts keys alone; the three dots put before a shortened line come on top of it.
constexpr int kShownKeys = 16;

const char kPanelStyle[] =
    "*\n{\n\tfont-size: 8pt;\n}\n"
    "QPushButton { border: none; background: transparent; padding: 6px; padding-left: 15px; padding-right: 15px; "
    "color: #70953C; }\n"
    "QPushButton:hover { background: #EAEAEA; }\nQPushButton:pressed { background: #E5E5E5; }\n"
    "QPushButton:disabled { color: #444444; }\n";
}  // namespace

// Going through window() lets the panel be a child as well as a window. windowHandle() is null
// until the native window exists, and then the press moves nothing.
void StartPanelDrag(QWidget* panel) {
    // The panel has no frame to hold; the window system moves it as it would by a title bar.
    if (QWindow* window = panel->window()->windowHandle()) window->startSystemMove();
}

DialKeypadWidget::DialKeypadWidget(QWidget* parent) : QWidget(parent) {
    p_BuildForm();
    labTitle->setText(KeypadText("Dial Keypad"));
    setWindowTitle(labTitle->text());
    btnClose->setText(KeypadText("Close"));
    const QString theme = QString::fromStdString(UIThemeName());
    setProperty("theme", theme);
    btnClose->setProperty("theme", theme);
    // A changed dynamic property does not by itself make Qt evaluate the [theme=...] selectors
    // again; unpolishing and polishing the button does.
    btnClose->style()->unpolish(btnClose);
    btnClose->style()->polish(btnClose);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    connect(btnClose, &QPushButton::clicked, this, &DialKeypadWidget::p_OnBtnClose);
    for (const KeyPlace& place : kKeys) {
        // Captured by value in the lambda, since the click comes long after the loop has ended.
        const QChar key = QLatin1Char(place.key);
        connect(Key(key), &QToolButton::clicked, this, [this, key] { p_OnBtnKeypad(key); });
    }
    // An empty space as wide as the Close button on the other side keeps the title centred. It is
    // measured after the translated text is set, because the width depends on the language. A
    // spacer resized this way takes effect once the layout is invalidated.
    m_titleBalance->changeSize(btnClose->sizeHint().width(), 1, QSizePolicy::Minimum, QSizePolicy::Minimum);
    layout()->invalidate();
    // The width is frozen while the warning label is still empty, so the long warning wraps inside
    // the panel instead of widening it.
    setFixedWidth(sizeHint().width());
    UpdateAudioWarning();
}

DialKeypadWidget::~DialKeypadWidget() = default;

void DialKeypadWidget::p_BuildForm() {
    // The background rules below select the panel by this object name.
    if (objectName().isEmpty()) setObjectName("DialKeypadWidget");
    resize(317, 401);
    // A QWidget subclass does not paint its style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString::fromLatin1(kPanelStyle) +
                  "#DialKeypadWidget { \tbackground:white; }\n"
                  "#DialKeypadWidget[theme=\"darkBlue\"] { background: #202020; }");
    auto* vertical = new QVBoxLayout(this);
    vertical->setObjectName("verticalLayout");
    vertical->setSpacing(0);
    vertical->setContentsMargins(0, 0, 0, 0);
    auto* title = new QHBoxLayout();
    title->setObjectName("horizontalLayoutTitle");
    title->setSpacing(0);
    title->setSizeConstraint(QLayout::SetNoConstraint);
    title->setContentsMargins(10, 16, 10, 0);
    btnClose = new QPushButton(this);
    btnClose->setObjectName("btnClose");
    btnClose->setMinimumSize(60, 0);
    btnClose->setStyleSheet("QPushButton[theme=\"lightBlue\"] { color: #155197; }\n"
                            "QPushButton[theme=\"darkBlue\"] { color: #6CACF6; }");
    title->addWidget(btnClose);
    title->addItem(new QSpacerItem(40, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    labTitle = new QLabel(this);
    labTitle->setObjectName("labTitle");
    labTitle->setAlignment(Qt::AlignCenter);
    labTitle->setStyleSheet("QLabel {\n\tbackground: transparent;\n\tfont-size: 10pt;\n\tfont-weight: bold;\n}\n");
    title->addWidget(labTitle);
    title->addItem(new QSpacerItem(40, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // The layout owns the spacer; the member is a borrowed pointer for the constructor's later
    // resize.
    m_titleBalance = new QSpacerItem(60, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    title->addItem(m_titleBalance);
    vertical->addLayout(title);
    vertical->addItem(new QSpacerItem(20, 15, QSizePolicy::Minimum, QSizePolicy::Fixed));
    labError = new QLabel(this);
    labError->setObjectName("labError");
    labError->setFrameShadow(QFrame::Plain);
    labError->setTextFormat(Qt::PlainText);
    labError->setAlignment(Qt::AlignCenter);
    labError->setWordWrap(true);
    labError->setStyleSheet("QLabel\n{\n\tfont-size: 10pt;\n\tbackground: transparent;\n    color: #DD0000;\n"
                            "    padding-left: 10px;\n    padding-right: 10px;\n}");
    vertical->addWidget(labError);
    labKeysPressed = new QLabel(this);
    labKeysPressed->setObjectName("labKeysPressed");
    labKeysPressed->setMinimumHeight(30);
    labKeysPressed->setTextFormat(Qt::PlainText);
    labKeysPressed->setAlignment(Qt::AlignCenter);
    labKeysPressed->setStyleSheet("QLabel\n{\n\tfont-size: 14pt;\n\tbackground: transparent;\n}");
    vertical->addWidget(labKeysPressed);
    vertical->addItem(new QSpacerItem(20, 15, QSizePolicy::Minimum, QSizePolicy::Fixed));
    auto* keys = new QHBoxLayout();
    keys->setObjectName("horizontalLayoutKeys");
    auto* grid = new QGridLayout();
    grid->setObjectName("gridLayout_3");
    grid->setSpacing(16);
    for (const KeyPlace& place : kKeys) {
        auto* button = new QToolButton(this);
        button->setObjectName(place.name);
        // The radius of 26 in the style below is half of this side, which makes the key a circle.
        // Change both together.
        button->setFixedSize(52, 52);
        const QString picture = QString::fromLatin1(place.picture);
        const QString image = QString(":/dialout/images/dialout/%1.svg").arg(picture);
        // Without the key's picture the key shows its character, so it is never a blank disc.
        const bool pictured = QFile::exists(image);
        if (!pictured) button->setText(QString(QLatin1Char(place.key)));
        // %1 is filled for the normal state and %2 for the pressed one. With its picture present,
        // key 5 gets keypad_5.svg and, while pressed, keypad_5_pressed.svg. Without a picture both
        // are replaced by nothing, so no placeholder stays in the style.
        QString style = "QToolButton { font-size: 14pt; color: #212121; background: #F8F8F8; margin: 0; padding: 0; "
                        "border: 0; border-radius: 26px; %1 }\n"
                        "QToolButton:hover { background: #EAEAEA; }\n"
                        "QToolButton:pressed { %2 background: #1A82EF; color: #FFFFFF; }";
        if (pictured)
            style = style.replace("font-size: 14pt", "font-size: 7pt")
                        .arg(QString("border-image: url(%1);").arg(image),
                             QString("border-image: url(:/dialout/images/dialout/%1_pressed.svg);").arg(picture));
        else
            style = style.arg(QString(), QString());
        button->setStyleSheet(style);
        grid->addWidget(button, place.row, place.column);
    }
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 0);
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 4);
    keys->addLayout(grid);
    vertical->addLayout(keys);
    vertical->addItem(new QSpacerItem(20, 15, QSizePolicy::Minimum, QSizePolicy::Fixed));
}

// Returns null for a character outside the table. The lookup works by object name among the
// panel's children, so it needs the form to be built.
QToolButton* DialKeypadWidget::Key(QChar key) const {
    for (const KeyPlace& place : kKeys)
        if (QLatin1Char(place.key) == key) return findChild<QToolButton*>(place.name);
    return nullptr;
}

// Relies on the ten digit alerts having consecutive values: '7' gives kAlertDialpad0 + 7.
int DialKeypadWidget::ToneOf(QChar key) {
    if (key >= QLatin1Char('0') && key <= QLatin1Char('9')) return zumiUI::kAlertDialpad0 + (key.unicode() - '0');
    if (key == QLatin1Char('*')) return zumiUI::kAlertDialpadStar;
    if (key == QLatin1Char('#')) return zumiUI::kAlertDialpadPound;
    return -1;
}

// With 1234567890123456 shown, pressing 7 makes 17 characters; the last 16 are kept and padded on
// the left to 19, giving ...2345678901234567. The next key makes 20 characters, and taking the
// last 16 drops the old dots together with the oldest digit, so dots never pile up.
QString DialKeypadWidget::AppendKey(const QString& shown, QChar key) {
    QString text = shown + key;
    if (text.size() > kShownKeys) text = text.right(kShownKeys).rightJustified(kShownKeys + 3, QLatin1Char('.'));
    return text;
}

// The slot is public and accepts any character, so one without a tone is dropped before it can
// sound, show or be sent. Past that check the key is a digit, star or pound, which makes the
// Latin-1 conversion at the end lossless. A missing audioSuppressed hook counts as connected
// audio.
void DialKeypadWidget::p_OnBtnKeypad(QChar key) {
    const int tone = ToneOf(key);
    if (tone < 0) return;
    zumiUI::PlayAlert(tone, -1);
    labKeysPressed->setText(AppendKey(labKeysPressed->text(), key));
    const auto services = PhonePanelServices::Get();
    // Tones ride on the computer audio: while it is disconnected they would reach nobody, and
    // the warning tells the user so.
    if (services.audioSuppressed && services.audioSuppressed()) return;
    // The bridge takes its own default length for a duration of 0.
    if (services.insertDTMF) services.insertDTMF(std::string(1, key.toLatin1()), 0, 0);
}

// Hiding keeps the panel and its connections for the next show, and hideEvent then reports it
// through OnHide.
void DialKeypadWidget::p_OnBtnClose() { hide(); }

// Exactly one of the two labels is left visible. The keys stay enabled under the warning: a press
// still sounds locally and extends the hidden line, but p_OnBtnKeypad stops before sending it.
void DialKeypadWidget::UpdateAudioWarning() {
    const auto suppressed = PhonePanelServices::Get().audioSuppressed;
    if (suppressed && suppressed()) {
        labError->setText(KeypadText("Please rejoin computer audio for dial key to work."));
        labError->show();
        labKeysPressed->hide();
    } else {
        labError->hide();
        labKeysPressed->show();
    }
}

// The key and Close buttons take their own presses, so a drag starts from the space around them.
void DialKeypadWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) StartPanelDrag(this);
    QWidget::mousePressEvent(event);
}

void DialKeypadWidget::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || key == Qt::Key_Asterisk || key == Qt::Key_NumberSign) {
        // Qt's codes for these keys equal their character codes (Key_5 is 0x35, '5'), so the code
        // converts straight to the character the slot expects.
        p_OnBtnKeypad(QChar(key));
        return;
    }
    QWidget::keyPressEvent(event);
}

void DialKeypadWidget::showEvent(QShowEvent* event) {
    // A new showing starts a new number; the keys of the previous one are not kept.
    labKeysPressed->clear();
    QWidget::showEvent(event);
}

void DialKeypadWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Sent however the panel came to be hidden, not just through the Close button, and after the
    // base class has handled the event.
    emit OnHide();
}
