/*
 * Two small windows for getting into a meeting: one shows the dial-in number and PIN of the
 * meeting already running and turns computer audio off or on, the other takes a meeting id and
 * hands it out in a signal. The phone panel asks for the number whenever it is shown; replies are
 * queued to the Qt thread, checked against the current meeting, and reach the label through
 * SetDetails, which also refits the height. The services come from the registered hooks, and those
 * used here are tested for being set before the call. Both windows carry the UI theme as a dynamic
 * property that their style sheets select on.
 */
#include "Windows/meeting/MeetingJoinWidgets.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/dial_keypad_widget.h"
#include "Windows/meeting/MeetingAddParticipantWidget.h"

namespace {
// The result of ::tr is decoded as UTF-8, so accented or non-Latin translations survive only if
// they are stored that way.
QString JoinText(const char* text, const char* comment = "") { return QString::fromStdString(::tr(text, comment)); }

// Qt does not re-evaluate selectors such as [theme="darkBlue"] when a dynamic property changes;
// dropping and reapplying the style makes it match the rules again. Call it after setProperty, not
// before.
void Repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// Shared by the two audio buttons. It sets only background, colour and border; the radius, padding
// and hover colours still cascade from the sheet of the row that holds them. With a theme other
// than these two, neither theme rule matches and the row's green text and border remain.
const char kBlueButton[] = "QPushButton { background: transparent; }\n"
                           "QPushButton[theme=\"lightBlue\"] { color: #155197;  border: 1px solid  #155197;}\n"
                           "QPushButton[theme=\"darkBlue\"] { color: #6CACF6; border: 1px solid  #6CACF6; }";
}  // namespace

// --- join via phone -----------------------------------------------------------------------------

MeetingJoinViaPhoneWidget::MeetingJoinViaPhoneWidget(QWidget* parent) : QWidget(parent) {
    // Has to come first: it creates the labels and buttons that the rest of the constructor fills
    // and connects.
    p_BuildForm();
    labTitle->setText(JoinText("Join via Phone"));
    setWindowTitle(labTitle->text());
    btnDone->setText(JoinText("Done"));
    labInstructions->setText(
        JoinText("Join the call from your phone by dialing the following number:", "join via phone instructions"));
    labSuppressAudioInstruction->setText(
        JoinText("Once joined from phone, please disconnect your computer audio to prevent echo issues.",
                 "join via phone disconnect audio instruction"));
    labAudioDisconnected->setText(JoinText("Your audio has been disconnected.", "join computer audio"));
    btnDisconnectionComputerAudio->setText(JoinText("Disconnect Computer Audio", "disconnect computer audio"));
    btnJoinComputerAudio->setText(JoinText("Join Computer Audio.", "join computer audio"));
    // Qt::Dialog makes this a window of its own even when it has a parent. Being frameless it
    // shows no title bar, which is why the title is also drawn in labTitle.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    connect(btnDone, &QPushButton::clicked, this, &MeetingJoinViaPhoneWidget::p_OnBtnDone);
    connect(btnDisconnectionComputerAudio, &QPushButton::clicked, this, &MeetingJoinViaPhoneWidget::p_OnSuppressAudio);
    connect(btnJoinComputerAudio, &QPushButton::clicked, this, &MeetingJoinViaPhoneWidget::p_OnJoinComputerAudio);
    // The buttons received their style sheets in p_BuildForm, before the property existed, so each
    // is repolished once it is set.
    const QString theme = QString::fromStdString(UIThemeName());
    setProperty("theme", theme);
    for (QPushButton* button : {btnDone, btnDisconnectionComputerAudio, btnJoinComputerAudio}) {
        button->setProperty("theme", theme);
        Repolish(button);
    }
    // The starting state is computer audio in use: the disconnect button and its advice show, the
    // join button and the "disconnected" note do not. p_OnSuppressAudio and p_OnJoinComputerAudio
    // swap these two pairs, so exactly one pair is unhidden at a time.
    btnJoinComputerAudio->hide();
    labAudioDisconnected->hide();
}

// Nothing to delete by hand: the child widgets belong to their Qt parents and the spacers to their
// layouts.
MeetingJoinViaPhoneWidget::~MeetingJoinViaPhoneWidget() = default;

// Builds the panel from top to bottom: title row with Done, instructions and number, a separator
// line, the audio advice or note, and the audio buttons. Texts and connections are left to the
// constructor.
void MeetingJoinViaPhoneWidget::p_BuildForm() {
    setObjectName("MeetingJoinViaPhoneWidget");
    resize(414, 301);
    // A QWidget subclass does not paint a style sheet background without this attribute, so the
    // white or dark fill depends on it.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("* { font-size: 8pt; }\n"
                  "QPushButton { border: none; background: transparent; padding: 6px; padding-left: 15px; "
                  "padding-right: 15px; color: #70953C; }\n"
                  "QPushButton:hover { background: #EAEAEA; }\nQPushButton:pressed { background: #E5E5E5; }\n"
                  "QPushButton:disabled { color: #444444; }\n"
                  "QWidget { background: white; }\nQWidget[theme=\"darkBlue\"] { background: #202020; }");
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName("verticalLayout_2");
    auto* top = new QHBoxLayout();
    top->setObjectName("horizontalLayout");
    top->setContentsMargins(0, 10, 0, top->contentsMargins().bottom());
    // The fixed 75 pixels on the left offset the Done button on the right, so the title between
    // the two stretching spacers sits near the middle.
    top->addItem(new QSpacerItem(75, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    top->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    labTitle = new QLabel(this);
    labTitle->setObjectName("labTitle");
    labTitle->setStyleSheet("QLabel { font-size: 11pt; background: transparent; }");
    QFont titleFont = labTitle->font();
    titleFont.setBold(true);
    labTitle->setFont(titleFont);
    labTitle->setAlignment(Qt::AlignCenter);
    top->addWidget(labTitle);
    top->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnDone = new QPushButton(this);
    btnDone->setObjectName("btnDone");
    btnDone->setStyleSheet("QPushButton { background: transparent; }\n"
                           "QPushButton[theme=\"lightBlue\"] { color: #155197; }\n"
                           "QPushButton[theme=\"darkBlue\"] { color: #6CACF6; }");
    top->addWidget(btnDone);
    outer->addLayout(top);
    auto* body = new QWidget(this);
    body->setObjectName("widget");
    body->setStyleSheet("background: transparent;");
    body->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setObjectName("verticalLayout");
    // Only the sides and the bottom are overridden; the top margin stays what the platform style
    // gives. The button row below keeps its style margins the same way, except for the bottom.
    const QMargins m = bodyLayout->contentsMargins();
    bodyLayout->setContentsMargins(15, m.top(), 15, 10);
    labInstructions = new QLabel(body);
    labInstructions->setObjectName("labInstructions");
    labInstructions->setStyleSheet("background: transparent;");
    labInstructions->setAlignment(Qt::AlignCenter);
    bodyLayout->addWidget(labInstructions);
    labDetails = new QLabel(body);
    labDetails->setObjectName("labDetails");
    labDetails->setStyleSheet("QLabel { font-size: 10pt; background: transparent; }");
    QFont detailsFont = labDetails->font();
    detailsFont.setBold(true);
    labDetails->setFont(detailsFont);
    labDetails->setAlignment(Qt::AlignCenter);
    // The number and PIN come from the server: shown as they are, never read as markup.
    labDetails->setTextFormat(Qt::PlainText);
    labDetails->setText("TextLabel");
    bodyLayout->addWidget(labDetails);
    outer->addWidget(body);
    auto* separator = new QWidget(this);
    separator->setObjectName("separator");
    separator->setFixedHeight(1);
    separator->setAttribute(Qt::WA_StyledBackground);
    separator->setStyleSheet("QWidget\n{\n\tbackground-color: #EEE;\n}");
    outer->addWidget(separator);
    outer->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    labSuppressAudioInstruction = new QLabel(this);
    labSuppressAudioInstruction->setObjectName("labSuppressAudioInstruction");
    labSuppressAudioInstruction->setStyleSheet(
        "QLabel { padding-left: 15px;  padding-right: 15px; background: transparent; }");
    labSuppressAudioInstruction->setAlignment(Qt::AlignCenter);
    // A wrapped label's height depends on its width and on the translation's length, one reason
    // the window height is worked out at run time in FitHeightSoon.
    labSuppressAudioInstruction->setWordWrap(true);
    outer->addWidget(labSuppressAudioInstruction);
    labAudioDisconnected = new QLabel(this);
    labAudioDisconnected->setObjectName("labAudioDisconnected");
    labAudioDisconnected->setStyleSheet("background: transparent;");
    labAudioDisconnected->setAlignment(Qt::AlignCenter);
    labAudioDisconnected->setWordWrap(true);
    outer->addWidget(labAudioDisconnected);
    auto* buttons = new QWidget(this);
    buttons->setObjectName("widget_2");
    buttons->setStyleSheet("QPushButton { border: 1px solid #70953C; border-radius: 5px; color: #70953C; padding: 6px; "
                           "padding-left: 15px; padding-right: 15px; background: transparent; }\n"
                           "QPushButton:hover { background: #EAEAEA; }\nQPushButton:pressed { background: #E5E5E5; }\n"
                           "QPushButton:disabled { color: #444444; }");
    auto* row = new QHBoxLayout(buttons);
    row->setObjectName("horizontalLayout_2");
    const QMargins r = row->contentsMargins();
    row->setContentsMargins(r.left(), r.top(), r.right(), 30);
    row->addStretch();
    btnDisconnectionComputerAudio = new QPushButton(buttons);
    btnDisconnectionComputerAudio->setObjectName("btnDisconnectionComputerAudio");
    btnDisconnectionComputerAudio->setStyleSheet(kBlueButton);
    row->addWidget(btnDisconnectionComputerAudio);
    btnJoinComputerAudio = new QPushButton(buttons);
    btnJoinComputerAudio->setObjectName("btnJoinComputerAudio");
    btnJoinComputerAudio->setStyleSheet(kBlueButton);
    row->addWidget(btnJoinComputerAudio);
    row->addStretch();
    outer->addWidget(buttons);
}

// Hides the panel without destroying it, so it can be shown again, and showEvent then asks for the
// number afresh.
void MeetingJoinViaPhoneWidget::p_OnBtnDone() {
    emit OnHide();
    hide();
}

// The hook is copied and tested first because an empty std::function throws when called. The
// buttons swap either way, without waiting for any result from the audio side.
void MeetingJoinViaPhoneWidget::p_OnSuppressAudio() {
    if (const auto suppress = PhonePanelServices::Get().setSuppressAudio) suppress(true);
    btnDisconnectionComputerAudio->hide();
    labSuppressAudioInstruction->hide();
    btnJoinComputerAudio->show();
    labAudioDisconnected->show();
}

// The exact reverse of p_OnSuppressAudio; a widget added to one of them must be handled in the
// other too.
void MeetingJoinViaPhoneWidget::p_OnJoinComputerAudio() {
    if (const auto suppress = PhonePanelServices::Get().setSuppressAudio) suppress(false);
    btnDisconnectionComputerAudio->show();
    labSuppressAudioInstruction->show();
    btnJoinComputerAudio->hide();
    labAudioDisconnected->hide();
}

// Waits 10 ms so that the layout has taken in new text or visibility before sizeHint is read. The
// width is kept and only the height changes. The timer is bound to this widget, so it is dropped
// if the widget is destroyed first, and overlapping calls do no harm, since each reads the hint
// anew.
void MeetingJoinViaPhoneWidget::FitHeightSoon() {
    QTimer::singleShot(10, this, [this] { resize(width(), sizeHint().height()); });
}

// Loading text, answer and failure all pass through here, because a label text with a different
// number of lines needs a new window height.
void MeetingJoinViaPhoneWidget::SetDetails(const QString& text) {
    labDetails->setText(text);
    FitHeightSoon();
}

// Shows the loading text, then requests the dial-in details for the current meeting. The request
// is repeated on each show, so a number from an earlier meeting is replaced.
void MeetingJoinViaPhoneWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const auto services = AddParticipantServices::Get();
    const std::string room = services.meetingJid ? services.meetingJid() : std::string();
    // Without a meeting nothing is requested and the label keeps its text. The translated string
    // holds "<br/>", which a plain text label would show literally, so it is turned into a
    // newline: an empty first line, then "Loading dial in number...".
    if (!room.empty()) {
        // The line break before the loading text keeps the panel's height as the two lines
        // of the answer will.
        SetDetails(JoinText("<br/>Loading dial in number...", "Loading meeting dial number")
                       .replace(QLatin1String("<br/>"), QLatin1String("\n")));
        if (services.getPhoneBridgeInfo) {
            // The panel may be destroyed before the answer comes. The callbacks therefore hold a
            // QPointer, which turns null on destruction, and not a bare this.
            QPointer<MeetingJoinViaPhoneWidget> self(this);
            services.getPhoneBridgeInfo(
                [self](std::string replyRoom, std::string phone, std::string pin) {
                    // The callback may be on another thread, so it touches no widget: it only
                    // posts to qApp, which outlives the panel, and self is tested there on the Qt
                    // thread. Queuing also means that an answer given at once is handled only
                    // after showEvent has returned.
                    QMetaObject::invokeMethod(
                        qApp, [self, replyRoom, phone, pin] {
                            if (self) self->OnPhoneBridgeInfo(replyRoom, phone, pin);
                        },
                        Qt::QueuedConnection);
                },
                [self, room](std::string error) {
                    // The error callback does not say which meeting it is about, so the room asked
                    // for is captured and sent along for the check in OnPhoneBridgeFailed.
                    QMetaObject::invokeMethod(
                        qApp, [self, room, error] {
                            if (self) self->OnPhoneBridgeFailed(room, error);
                        },
                        Qt::QueuedConnection);
                });
        }
    }
    // Also needed when there is no meeting, as SetDetails has not run then.
    FitHeightSoon();
}

// Tells listeners about hides that did not start with the Done button as well, such as hide()
// called from outside.
void MeetingJoinViaPhoneWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    emit OnHide();
}

// Puts the number and PIN on two lines: phone "555 0100" and pin "42" give "Phone Number: 555
// 0100" above "PIN: 42".
void MeetingJoinViaPhoneWidget::OnPhoneBridgeInfo(const std::string& room, const std::string& phone,
                                                  const std::string& pin) {
    const auto meetingJid = AddParticipantServices::Get().meetingJid;
    // The meeting may have changed while the request was under way. If A was asked for and
    // meetingJid() now returns B, A's number is dropped and the panel keeps what it shows for B.
    if (!meetingJid || room != meetingJid()) return;
    SetDetails(QString::fromStdString((ZumiFormat(::tr("Phone Number: %1%\nPIN: %2%", "join via phone details")) %
                                       phone % pin)
                                          .str()));
}

// The error text goes after the translated message unchanged; the label's plain text format keeps
// any markup in it from being interpreted.
void MeetingJoinViaPhoneWidget::OnPhoneBridgeFailed(const std::string& askedRoom, const std::string& error) {
    // A failure that comes after the meeting was left (or another one joined) is not this
    // meeting's: the details shown stay.
    const auto meetingJid = AddParticipantServices::Get().meetingJid;
    if (!meetingJid || askedRoom != meetingJid()) return;
    SetDetails(QString::fromStdString(
        (ZumiFormat(::tr("Failed to load phone number information. %1%", "failed to load phone number info")) % error)
            .str()));
}

// --- join a meeting by id ---------------------------------------------------------------------

MeetingJoinWidget::MeetingJoinWidget(QWidget* parent) : QWidget(parent) {
    // The style sheet below picks out this window by this object name to draw its border; renaming
    // one without the other loses the border. The same goes for lineEditMeetingId.
    setObjectName("MeetingJoinWidget");
    resize(400, 168);
    setStyleSheet("#MeetingJoinWidget {\nborder: 1px solid #BDBDBD;\n}\n\nQWidget { background: white; }\n"
                  "QWidget[theme=\"darkBlue\"] { background: #202020; }");
    auto* vertical = new QVBoxLayout(this);
    vertical->setObjectName("verticalLayout");
    vertical->setSpacing(16);
    vertical->setContentsMargins(20, 20, 20, 20);
    lineEditMeetingId = new QLineEdit(this);
    lineEditMeetingId->setObjectName("lineEditMeetingId");
    lineEditMeetingId->setStyleSheet("#lineEditMeetingId\n{\n\tbackground: #FFFFFF;\n\tborder:1px solid #F3F3F3;\n"
                                     "\tborder-radius: 10px;\n\tpadding:10px;\n}\n\nQWidget { background: white; }");
    QFont entryFont = lineEditMeetingId->font();
    entryFont.setPointSize(10);
    lineEditMeetingId->setFont(entryFont);
    vertical->addWidget(lineEditMeetingId);
    labErrMsg = new QLabel(this);
    labErrMsg->setObjectName("labErrMsg");
    labErrMsg->setStyleSheet("QLabel { color: red; background: transparent; }");
    vertical->addWidget(labErrMsg);
    auto* row = new QHBoxLayout();
    row->setObjectName("horizontalLayout");
    row->addStretch();
    // Order matters here: a theme selector and a state selector weigh the same in Qt style sheets,
    // so the later rule wins. That is why :disabled, coming last, greys a themed button too, and
    // why the themes need hover rules of their own to beat the plain green one.
    const char* buttonStyle =
        "QPushButton { background: #4E9600; border: none; color: white; font-size: 10pt; padding: 6px; "
        "padding-left: 35px; padding-right: 35px; }\n"
        "QPushButton[theme=\"lightBlue\"] { background: #155197; }\nQPushButton[theme=\"darkBlue\"] { background: "
        "#2477BD; }\n"
        "QPushButton:hover { background: #58A500; }\nQPushButton[theme=\"lightBlue\"]:hover { background: #2477BD; }\n"
        "QPushButton[theme=\"darkBlue\"]:hover { background: #155197; }\n"
        "QPushButton:pressed { background: #498900; }\nQPushButton[theme=\"lightBlue\"]:pressed, "
        "QPushButton[theme=\"darkBlue\"]:pressed { background: #50AFF7; }\n"
        "QPushButton:disabled { background: #AAAAAA; }";
    btnJoin = new QPushButton(this);
    btnJoin->setObjectName("btnJoin");
    btnJoin->setStyleSheet(buttonStyle);
    row->addWidget(btnJoin);
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setStyleSheet(buttonStyle);
    row->addWidget(btnCancel);
    vertical->addLayout(row);

    const QString theme = QString::fromStdString(UIThemeName());
    setProperty("theme", theme);
    for (QPushButton* button : {btnCancel, btnJoin}) {
        button->setProperty("theme", theme);
        Repolish(button);
    }
    setWindowTitle(JoinText("Join Meeting"));
    setAttribute(Qt::WA_StyledBackground);
    // Hidden before the resize below, because a layout leaves hidden widgets out of sizeHint; the
    // window then opens without a gap for the error line.
    labErrMsg->hide();
    resize(width(), sizeHint().height());
    lineEditMeetingId->setPlaceholderText(JoinText("Meeting Id", "meeting id input placeholder"));
    btnJoin->setText(JoinText("Join", "join meeting button"));
    btnCancel->setText(JoinText("Cancel"));
    if (QGuiApplication::layoutDirection() == Qt::RightToLeft) lineEditMeetingId->setAlignment(Qt::AlignRight);
    // The text is passed on as typed, in UTF-8, with no trimming and no check for an empty field,
    // so the receiver has to validate it. The window does not hide itself here.
    connect(btnJoin, &QPushButton::clicked, this,
            [this] { emit OnJoinMeeting(lineEditMeetingId->text().toUtf8().toStdString()); });
    // Connected signal to signal: Cancel is only passed on, and closing the window is up to
    // whoever listens.
    connect(btnCancel, &QPushButton::clicked, this, &MeetingJoinWidget::OnCancel);
}

MeetingJoinWidget::~MeetingJoinWidget() = default;

// Puts the cursor in the id field on every show, so the user can type without clicking first.
void MeetingJoinWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    lineEditMeetingId->setFocus();
}
