/*
 * Signs a user in through one panel that changes its look from step to step. The user name is
 * looked up first: type OIDC starts an OIDC flow, any other type leads to a password step that
 * ends in a StartLogin event. A press on the Google container takes a third route, through the
 * event filter. The steps share one set of widgets, and which of them are hidden is the state the
 * handlers test, so showing or hiding a field also changes what the next press does.
 * p_OnResetBtnPressed stops the flows and returns to the user name.
 */
#include "Windows/WelcomePanelLogin.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QVBoxLayout>
#include <mutex>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Windows/QtGUI/QtText.h"
#include "Windows/WelcomeLoading.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiMessageBox.h"
#include "Tools/Windows/ZumiOpenLink.h"
#include "Tools/dispatch/dispatch.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/login/Welcome/WelcomeEvents.h"
#include "Windows/login/Welcome/WelcomeHooks.h"
#include "Windows/login/Welcome/WelcomeSettings.h"

namespace {

// The radius of 16px is half the button's minimum height of 32, so at that height the ends are
// half circles.
const char* const kResetStyle =
    "QPushButton\n{\n\tbackground-color: #FBFBFB;\n\tborder-bottom-left-radius:16px;\n\tborder-bottom-right-radius:"
    "16px;\n\tborder-top-left-radius:16px;\n\tborder-top-right-radius:16px;\n\tborder: 1px solid #919191;\n\tcolor:#"
    "717171;\n}\n\nQPushButton[theme=\"darkBlue\"] { background-color: #404040; color: white; }";
const char* const kUsernameStyle = "background-color: rgba(255,255,255, 0.6);\nborder: none;\nfont-size: 10pt;";
const char* const kPasswordStyle = "background-color: rgba(255,255,255, 0.6);\nborder: none;\nfont-size:10pt;";
// The order of the rules matters. The theme, hover and disabled rules weigh the same, so the later
// one wins: disabled stands last to turn a themed button grey. Hover is repeated per theme with
// the theme's own colour, since the plain hover rule would otherwise turn a blue button green.
const char* const kLoginStyle =
    "QPushButton\n{\n\tborder: 0px;\n\tbackground-color: #86BF2E;\n\tcolor:#FFF;\n\tpadding:5 35 5 35;\n\tfont-weight: "
    "bold;\n}\n\nQPushButton[theme=\"lightBlue\"] { background-color: #2477BD; }\nQPushButton[theme=\"darkBlue\"] { "
    "background-color: #155197; }\n\nQPushButton:hover\n{\n\tbackground-color: #93CC33;\n}\n\nQPushButton:hover[theme="
    "\"lightBlue\"] { background-color: #2477BD; }\nQPushButton:hover[theme=\"darkBlue\"] { background-color: #155197; "
    "}\n\nQPushButton:pressed[theme=\"lightBlue\"] { background-color: #DDE8F4; }\nQPushButton:pressed[theme="
    "\"darkBlue\"] { background-color: #DDE8F4; }\n\nQPushButton:disabled\n{\n\tbackground-color: #999999;\n}";
// The indicator is drawn wholly from the tick pictures; border-image stretches them to its 20 by
// 20 pixels.
const char* const kCheckBoxStyle =
    "QCheckBox {\n    spacing: 5px;\n}\n\nQCheckBox::indicator {\n    background: transparent;\n    width: 20px;\n    "
    "height: 20px;\n    border-image: url(:/images/images/checkbox/tick_off.svg);\n}\n\nQCheckBox::indicator:unchecked:"
    "hover {\n    border-image: url(:/images/images/checkbox/tick_off.svg);\n}\n\nQCheckBox::indicator:checked {\n    "
    "border-image: url(:/images/images/checkbox/tick_on.svg);\n}";
const char* const kLinkStyle =
    "QPushButton\n{\n\tborder: 0px;\n\tbackground-color: transparent;\n\tcolor:#033352;\n}\n\nQPushButton:hover\n{\n\t"
    "text-decoration: underline;\n}\n\nQPushButton[theme=\"darkBlue\"] { color: #2477BD; }";
// The rules select by object name, so renaming containerSignInGoogle in setupUi would leave it
// unstyled. The id also keeps the border and background off the labels inside.
const char* const kGoogleStyle =
    "#containerSignInGoogle\n{\n\tbackground-color: #FBFBFB;\n\tborder-radius:16px;\n\tborder: 1px solid #919191;\n\t"
    "padding-left: 100px;\n}\n\n#containerSignInGoogle QLabel\n{\n\tcolor: #717171;\n}\n\n#containerSignInGoogle[theme="
    "\"darkBlue\"] { background-color: #404040; color: white; }";

using zumiqt::Q;

// Returns a new item on each call, because the layout it is added to takes ownership. One on
// either side of a widget centres it, as both take an equal share of the free width.
QSpacerItem* HSpacer() { return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum); }
QSpacerItem* VSpacer() { return new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding); }

QPushButton* LinkButton(QWidget* parent, const char* name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setStyleSheet(kLinkStyle);
    return button;
}

// Qt hides the placeholder of a line edit with centred text while it has the focus, and the
// sign-in panel gives its field the focus at once: the field would be a blank band. This one
// keeps saying what goes into it until the user types.
class SignInLineEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    // The base class paints the frame, background and cursor first; the placeholder is then drawn
    // over them.
    void paintEvent(QPaintEvent* event) override {
        QLineEdit::paintEvent(event);
        // Draws only in the case the base class leaves out: an empty, centred field with the
        // focus. In the others the base has already drawn the text or placeholder, and a second
        // copy would lie over it.
        if (!text().isEmpty() || placeholderText().isEmpty() || !hasFocus() || !(alignment() & Qt::AlignHCenter))
            return;
        QStyleOptionFrame option;
        initStyleOption(&option);
        // The area the style leaves for text inside the frame, less the field's own text margins,
        // so the placeholder stays in the place typed text would take.
        const QRect area =
            style()->subElementRect(QStyle::SE_LineEditContents, &option, this).marginsRemoved(textMargins());
        QPainter painter(this);
        painter.setPen(palette().placeholderText().color());
        // A placeholder wider than the field, as a long translation may be, is cut at the right
        // with an ellipsis.
        painter.drawText(area, Qt::AlignCenter,
                         fontMetrics().elidedText(placeholderText(), Qt::ElideRight, area.width()));
    }
};

// Builds a centred field; the centring is what makes SignInLineEdit draw the placeholder itself.
// The parent owns the field. Typed or pasted text beyond maxLength is cut off.
QLineEdit* InputLine(QWidget* parent, const char* name, const char* style, int maxLength) {
    auto* edit = new SignInLineEdit(parent);
    edit->setObjectName(name);
    edit->setMinimumHeight(35);
    QFont font = edit->font();
    font.setPointSize(10);
    edit->setFont(font);
    edit->setStyleSheet(style);
    edit->setMaxLength(maxLength);
    edit->setAlignment(Qt::AlignCenter);
    return edit;
}

// Drops white space at both ends and keeps it inside: " a b " gives "a b".
std::string Trimmed(const QLineEdit* edit) { return edit->text().trimmed().toStdString(); }
}  // namespace

// Stacks three blocks: the input fields with the login button, the row with the check box and
// password link, and the area for account links, errors and Google. Both steps' widgets are
// created here together; the constructor then hides those the first step does not use.
void WelcomePanelLoginForm::setupUi(QWidget* panel) {
    panel->setObjectName("WelcomePanelLogin");
    panel->resize(527, 703);
    panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    panel->setMinimumWidth(350);
    panel->setWindowTitle("Form");

    verticalLayout = new QVBoxLayout(panel);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(1, 0, 1, 0);

    panelInput = new QWidget(panel);
    panelInput->setObjectName("panelInput");
    verticalLayout_2 = new QVBoxLayout(panelInput);
    verticalLayout_2->setObjectName("verticalLayout_2");
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    // With its partner at the end of this block it keeps the fields in the middle of the height,
    // whichever of them are hidden.
    verticalLayout_2->addItem(VSpacer());

    // Made without a parent: addLayout below hands it to the enclosing layout, which then owns it.
    horizontalLayout_8 = new QHBoxLayout();
    horizontalLayout_8->setObjectName("horizontalLayout_8");
    horizontalLayout_8->setContentsMargins(21, 10, 21, -1);
    btnReset = new QPushButton(panelInput);
    btnReset->setObjectName("btnReset");
    btnReset->setMinimumHeight(32);
    btnReset->setStyleSheet(kResetStyle);
    horizontalLayout_8->addWidget(btnReset);
    verticalLayout_2->addLayout(horizontalLayout_8);

    horizontalLayout_6 = new QHBoxLayout();
    horizontalLayout_6->setObjectName("horizontalLayout_6");
    horizontalLayout_6->setContentsMargins(-1, 10, -1, 10);
    horizontalLayout_6->addItem(HSpacer());
    labContinueWith = new QLabel(panelInput);
    labContinueWith->setObjectName("labContinueWith");
    // The text carries bold tags, so the label must read it as markup. That is why
    // p_ContinueWithText escapes the name.
    labContinueWith->setTextFormat(Qt::RichText);
    horizontalLayout_6->addWidget(labContinueWith);
    horizontalLayout_6->addItem(HSpacer());
    verticalLayout_2->addLayout(horizontalLayout_6);

    editUsername = InputLine(panelInput, "editUsername", kUsernameStyle, 200);
    verticalLayout_2->addWidget(editUsername);
    // A gap of one pixel between the two fields.
    verticalLayout_2->addItem(new QSpacerItem(20, 1, QSizePolicy::Minimum, QSizePolicy::Fixed));
    editPassword = InputLine(panelInput, "editPassword", kPasswordStyle, 100);
    editPassword->setEchoMode(QLineEdit::Password);
    verticalLayout_2->addWidget(editPassword);

    horizontalLayout_10 = new QHBoxLayout();
    horizontalLayout_10->setObjectName("horizontalLayout_10");
    horizontalLayout_10->setSpacing(7);
    horizontalLayout_10->setSizeConstraint(QLayout::SetMinimumSize);
    horizontalLayout_10->setContentsMargins(-1, 5, 7, -1);
    horizontalLayout_10->addItem(HSpacer());
    labLoading = new QLabel(panelInput);
    labLoading->setObjectName("labLoading");
    horizontalLayout_10->addWidget(labLoading);
    labLoggingIn = new QLabel(panelInput);
    labLoggingIn->setObjectName("labLoggingIn");
    horizontalLayout_10->addWidget(labLoggingIn);
    horizontalLayout_10->addItem(HSpacer());
    verticalLayout_2->addLayout(horizontalLayout_10);

    horizontalLayout_9 = new QHBoxLayout();
    horizontalLayout_9->setObjectName("horizontalLayout_9");
    horizontalLayout_9->setContentsMargins(-1, 10, -1, -1);
    horizontalLayout_9->addItem(HSpacer());
    btnLogin = new QPushButton(panelInput);
    btnLogin->setObjectName("btnLogin");
    btnLogin->setMinimumHeight(32);
    btnLogin->setStyleSheet(kLoginStyle);
    horizontalLayout_9->addWidget(btnLogin);
    horizontalLayout_9->addItem(HSpacer());
    verticalLayout_2->addLayout(horizontalLayout_9);
    verticalLayout_2->addItem(VSpacer());
    verticalLayout->addWidget(panelInput);

    widget = new QWidget(panel);
    widget->setObjectName("widget");
    horizontalLayout = new QHBoxLayout(widget);
    horizontalLayout->setObjectName("horizontalLayout");
    chkStaySignedIn = new QCheckBox(widget);
    chkStaySignedIn->setObjectName("chkStaySignedIn");
    chkStaySignedIn->setStyleSheet(kCheckBoxStyle);
    horizontalLayout->addWidget(chkStaySignedIn);
    horizontalLayout->addItem(HSpacer());
    btnForgotPassword = LinkButton(widget, "btnForgotPassword");
    btnForgotPassword->setCursor(Qt::PointingHandCursor);
    horizontalLayout->addWidget(btnForgotPassword);
    verticalLayout->addWidget(widget);

    widget_2 = new QWidget(panel);
    widget_2->setObjectName("widget_2");
    // Expanding lets this block take up height the window has to spare.
    widget_2->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    verticalLayout_3 = new QVBoxLayout(widget_2);
    verticalLayout_3->setObjectName("verticalLayout_3");

    widget_4 = new QWidget(widget_2);
    widget_4->setObjectName("widget_4");
    horizontalLayout_3 = new QHBoxLayout(widget_4);
    horizontalLayout_3->setObjectName("horizontalLayout_3");
    horizontalLayout_3->setSpacing(0);
    horizontalLayout_3->setContentsMargins(0, 0, 0, 0);
    horizontalLayout_3->addItem(HSpacer());
    btnCreateNewAccount = LinkButton(widget_4, "btnCreateNewAccount");
    btnCreateNewAccount->setCursor(Qt::PointingHandCursor);
    horizontalLayout_3->addWidget(btnCreateNewAccount);
    horizontalLayout_3->addItem(HSpacer());
    verticalLayout_3->addWidget(widget_4);

    horizontalLayout_7 = new QHBoxLayout();
    horizontalLayout_7->setObjectName("horizontalLayout_7");
    horizontalLayout_7->addItem(HSpacer());
    labError = new QLabel(widget_2);
    labError->setObjectName("labError");
    labError->setStyleSheet("color:#EE0000;\n");
    labError->setAlignment(Qt::AlignCenter);
    horizontalLayout_7->addWidget(labError);
    horizontalLayout_7->addItem(HSpacer());
    verticalLayout_3->addLayout(horizontalLayout_7);

    btnUpdatePassword = LinkButton(widget_2, "btnUpdatePassword");
    verticalLayout_3->addWidget(btnUpdatePassword);
    verticalLayout_3->addItem(VSpacer());

    horizontalLayout_5 = new QHBoxLayout();
    horizontalLayout_5->setObjectName("horizontalLayout_5");
    horizontalLayout_5->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    containerSignInGoogle = new QWidget(widget_2);
    containerSignInGoogle->setObjectName("containerSignInGoogle");
    // Twice the 16px corner radius in kGoogleStyle, so at full height the ends are round.
    containerSignInGoogle->setMaximumHeight(32);
    containerSignInGoogle->setCursor(Qt::PointingHandCursor);
    // Makes a plain QWidget paint the background and border of its style sheet.
    containerSignInGoogle->setAttribute(Qt::WA_StyledBackground);
    containerSignInGoogle->setStyleSheet(kGoogleStyle);
    horizontalLayout_4 = new QHBoxLayout(containerSignInGoogle);
    horizontalLayout_4->setObjectName("horizontalLayout_4");
    labGoogleSignInIcon = new QLabel(containerSignInGoogle);
    labGoogleSignInIcon->setObjectName("labGoogleSignInIcon");
    labGoogleSignInIcon->setFixedSize(16, 16);
    labGoogleSignInIcon->setPixmap(QPixmap(":/images/images/login/google_logo.png"));
    labGoogleSignInIcon->setScaledContents(true);
    horizontalLayout_4->addWidget(labGoogleSignInIcon);
    labGoogleSignIn = new QLabel(containerSignInGoogle);
    labGoogleSignIn->setObjectName("labGoogleSignIn");
    labGoogleSignIn->setAlignment(Qt::AlignCenter);
    labGoogleSignIn->setStyleSheet("QLabel[theme=\"darkBlue\"] { color: white; }");
    horizontalLayout_4->addWidget(labGoogleSignIn);
    horizontalLayout_5->addWidget(containerSignInGoogle);
    horizontalLayout_5->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    verticalLayout_3->addLayout(horizontalLayout_5);
    verticalLayout->addWidget(widget_2);
}

// Builds and labels the widgets, connects them, then sets the look of the first step: the user
// name alone, with the login button disabled until something is typed.
WelcomePanelLogin::WelcomePanelLogin(QWidget* parent) : QWidget(parent), ui(new WelcomePanelLoginForm) {
    ui->setupUi(this);
    UpdateTexts();

    connect(ui->btnLogin, &QPushButton::clicked, this, &WelcomePanelLogin::p_OnLoginBtnPressed);
    connect(ui->btnReset, &QPushButton::clicked, this, &WelcomePanelLogin::p_OnResetBtnPressed);
    connect(ui->editUsername, &QLineEdit::textChanged, this, &WelcomePanelLogin::p_OnUsernameTextChanged);
    connect(ui->editPassword, &QLineEdit::textChanged, this, &WelcomePanelLogin::p_OnPasswordTextChanged);
    connect(ui->btnCreateNewAccount, &QPushButton::clicked, this, &WelcomePanelLogin::p_OnClickCreateNewAccount);
    connect(ui->btnForgotPassword, &QPushButton::clicked, this, &WelcomePanelLogin::p_OnClickForgotPassword);
    // Shares the handler of the forgotten password link, so both send the same event.
    connect(ui->btnUpdatePassword, &QPushButton::clicked, this, &WelcomePanelLogin::p_OnClickForgotPassword);
    // The toggled signal also comes when code changes the box, so setting it from outside saves
    // the setting too.
    connect(ui->chkStaySignedIn, &QCheckBox::toggled, this, &WelcomePanelLogin::p_OnStaySignedInToggled);
    // The Google button is a plain widget without a clicked signal, so eventFilter watches its
    // mouse presses. The two labels on top let the mouse through; otherwise presses on the text or
    // icon would go to them first.
    ui->containerSignInGoogle->installEventFilter(this);
    ui->labGoogleSignIn->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui->labGoogleSignInIcon->setAttribute(Qt::WA_TransparentForMouseEvents);

    accountOperationsDisabled = ZumiRuntimeSettings::Instance().disableAccountOperations;
    if (accountOperationsDisabled) ui->btnCreateNewAccount->hide();
    ui->btnForgotPassword->hide();
    // Keeps the button's place in the layout while it is hidden, so the widgets around it do not
    // move when it appears.
    QSizePolicy keepPlace = ui->btnUpdatePassword->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    ui->btnUpdatePassword->setSizePolicy(keepPlace);
    ui->btnUpdatePassword->hide();
    ui->editPassword->hide();
    ui->btnReset->hide();
    ui->labContinueWith->hide();
    ui->btnLogin->setEnabled(false);

    // The label owns the movie. It stays stopped until p_EnterBusyLook starts it.
    movie = new QMovie(kLoadingAnimation, QByteArray(), ui->labLoading);
    ui->labLoading->setMovie(movie);
    ui->labLoading->hide();
    ui->labLoggingIn->hide();

    if (!IsWebView2RuntimeInstalled()) ui->containerSignInGoogle->hide();
    ApplyTheme();
}

// Frees the struct of pointers; the widgets are children of the panel and go with the QWidget
// destructor.
WelcomePanelLogin::~WelcomePanelLogin() { delete ui; }

// Reads the field at the time of the call and does not follow later changes, so the password step
// calls it again. A name typed as "a<b" becomes "a&lt;b" and is shown as typed, in bold.
QString WelcomePanelLogin::p_ContinueWithText() const {
    // The name is typed by the user and shown as rich text: escape it.
    const std::string name = ui->editUsername->text().trimmed().toHtmlEscaped().toStdString();
    return Q((ZumiFormat(::tr("Continue with <b>%1%</b>", "Continue logging in with username")) % name).str());
}

void WelcomePanelLogin::UpdateTexts() {
    ui->editUsername->setPlaceholderText(
        Q(::tr("Username (usually your email)", "username placeholder text - login screen")));
    ui->editPassword->setPlaceholderText(Q(::tr("Password", "password placeholder text - login screen")));
    ui->chkStaySignedIn->setText(Q(::tr("Stay signed in", "stay signed in option - login screen")));
    ui->btnForgotPassword->setText(Q(::tr("Forgot password?", "forgot password button text - login screen")));
    ui->btnLogin->setText(Q(::tr("Continue", "")));
    ui->btnUpdatePassword->setText(Q(::tr("Update Password", "update password button text - login screen")));
    ui->labGoogleSignIn->setText(Q(::tr("Sign in With Google", "sign in with google label - login screen")));
    ui->btnReset->setText(Q(::tr("Sign in using a different account", "")));
    ui->labLoggingIn->setText(Q(::tr("Logging In", "")));
    ui->btnCreateNewAccount->setText(Q(::tr("Create New Account", "")));
    ui->labContinueWith->setText(p_ContinueWithText());
}

// May run again after a theme change. The new property alone would not alter the look: Qt matches
// property selectors when a widget is polished, hence the unpolish and polish.
void WelcomePanelLogin::ApplyTheme() {
    const QString theme = Q(UIThemeName());
    for (QWidget* widget : {static_cast<QWidget*>(ui->btnLogin), static_cast<QWidget*>(ui->btnCreateNewAccount),
                            static_cast<QWidget*>(ui->btnForgotPassword), static_cast<QWidget*>(ui->btnUpdatePassword),
                            static_cast<QWidget*>(ui->btnReset), ui->containerSignInGoogle,
                            static_cast<QWidget*>(ui->labGoogleSignIn)}) {
        widget->setProperty("theme", theme);
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
}

// This and the password handler drive the same button, so it follows whichever field changed last.
// Only one field is in use at each step. Clearing a field that holds text disables the button;
// clearing an empty one sends no signal.
void WelcomePanelLogin::p_OnUsernameTextChanged(const QString& text) { ui->btnLogin->setEnabled(!text.isEmpty()); }

void WelcomePanelLogin::p_OnPasswordTextChanged(const QString& text) { ui->btnLogin->setEnabled(!text.isEmpty()); }

// The comparison is exact, case included. Any other type, an empty one too, leads to the password
// step.
bool WelcomePanelLogin::p_CanLoginWithOIDC(LoginService::OrgInfo orgInfo) { return orgInfo.type == "OIDC"; }

// Serves both steps with one button. For a user whose type is not OIDC, the first press swaps the
// name field for the password field and the second one signs in. An OIDC user goes to p_DoLogin at
// the first press.
void WelcomePanelLogin::p_OnLoginBtnPressed() {
    // Blocks the Qt thread for the web request; the window does not repaint meanwhile.
    const LoginService::OrgInfo orgInfo = LoginService::OrgInfoForUser(Trimmed(ui->editUsername));
    // A hidden name field marks the password step. isHidden tells whether the field itself was
    // hidden; a test of isVisible would also fail while only the window is hidden.
    if (ui->editUsername->isHidden() || p_CanLoginWithOIDC(orgInfo)) {
        p_DoLogin(orgInfo);
        return;
    }
    ui->editUsername->hide();
    // Hidden, the field gives up the focus also while the window is not the active one (keys
    // reach a window the pointer is over without it): the letters typed next would go into it,
    // where nobody sees them. The window's key handling then leads them to the visible field.
    ui->editUsername->clearFocus();
    ui->editPassword->show();
    ui->btnReset->show();
    ui->labContinueWith->setText(p_ContinueWithText());
    ui->labContinueWith->show();
    ui->btnLogin->setText(Q(::tr("Sign in", "")));
    // No password has been typed yet; p_OnPasswordTextChanged enables the button at the first
    // character.
    ui->btnLogin->setEnabled(false);
    ui->btnLogin->show();
    if (!ZumiRuntimeSettings::Instance().disableAccountOperations) ui->btnForgotPassword->show();
    // Must come after the password field is shown, since the helper looks for a visible field.
    p_TrySetFocusToLineEdit();
    zumiLog("Welcome window: password step shown", 2);
}

// Common to the OIDC and Google flows. The visible spinner is also the mark by which eventFilter
// knows that a flow is running. The name field is hidden but keeps its text, and the reset button
// is shown as the way back.
void WelcomePanelLogin::p_EnterBusyLook() {
    ui->editUsername->hide();
    ui->btnLogin->hide();
    ui->labError->hide();
    ui->labLoading->show();
    ui->labLoggingIn->show();
    movie->start();
    ui->btnReset->show();
}

// Takes one of two routes. OIDC uses only the user name and reports through callbacks; otherwise
// name, password and the stay signed in choice go out together in one event.
void WelcomePanelLogin::p_DoLogin(LoginService::OrgInfo orgInfo) {
    EventDataStartConnecting data;
    data.username = Trimmed(ui->editUsername);
    data.password = Trimmed(ui->editPassword);
    data.staySignedIn = ui->chkStaySignedIn->isChecked();

    if (p_CanLoginWithOIDC(orgInfo)) {
        // Tested before the busy look is set, so a refusal leaves the panel at its present step.
        if (!IsWebView2RuntimeInstalled()) {
            ShowUnsupportedWindowsMessage();
            return;
        }
        p_EnterBusyLook();
        // The callbacks may come on the flow's threads, after this panel is gone.
        QPointer<WelcomePanelLogin> self(this);
        StartOIDCLogin(
            data.username, orgInfo, std::string(), [] { zumiLog("[OIDC Login] Login successful.", 2); },
            [self](const std::string& error) {
                // The closure copies the error text, because the reference it came by need not
                // outlive the callback.
                zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "OIDC login error box").submit([error] {
                    ShowMessageBox(nullptr, error, "OIDC Login Failed", 0);
                });
                zumiLog((ZumiFormat("[OIDC Login] Error: %1%") % error).str(), 0);
                // Widgets may be touched only on the Qt thread, so the reset is posted there. The
                // pointer is tested inside the posted closure: the panel is destroyed on that same
                // thread, so it cannot vanish between the test and the call.
                QtGUIThread::PostEvent([self] {
                    if (self) self->p_OnResetBtnPressed();
                });
            });
        return;
    }
    // The event gets a pointer to a local, which is valid only until this function returns.
    DispatchWelcomeEvent(WelcomeEvent::StartLogin, &data);
    // The event data holds its own copy. Emptying the field also disables the login button through
    // the text handler, so another attempt needs a newly typed password.
    ui->editPassword->clear();
}

void WelcomePanelLogin::ShowUnsupportedWindowsMessage() {
    ShowMessageBox(nullptr,
                   ::tr("Due to the security requirements of your organization, sign in for this account is only "
                      "supported with the embedded sign-in browser, which is not installed.",
                      ""),
                   ::tr("Login failed", ""), 0);
}

// Brings the panel back to the user name from any step. It runs on a press of the reset button and
// after a failed OIDC login. Both flows are stopped first, whichever was started.
void WelcomePanelLogin::p_OnResetBtnPressed() {
    StopGoogleLoginAuthenticationTokenFlow();
    StopOIDCLogin();
    ui->btnReset->hide();
    ui->labContinueWith->hide();
    ui->editPassword->hide();
    ui->editPassword->clearFocus();  // as the user-name field at the password step
    // Both fields are emptied so that the next account starts blank; this disables the login
    // button if either held text.
    ui->editPassword->clear();
    ui->editUsername->clear();
    // Comes before the focus call, which passes over hidden fields.
    ui->editUsername->show();
    ui->btnLogin->setText(Q(::tr("Continue", "")));
    p_TrySetFocusToLineEdit();
    ui->btnForgotPassword->hide();
    ui->labError->show();
    ui->labLoading->hide();
    ui->labLoggingIn->hide();
    ui->editUsername->setEnabled(true);
    ui->btnLogin->show();
    movie->stop();
    p_TrySetFocusToLineEdit();
}

// The name field keeps its text while hidden, so the name is at hand at the password step too.
void WelcomePanelLogin::p_OnClickForgotPassword() {
    EventDataForgotPassword data;
    data.username = ui->editUsername->text().toStdString();
    DispatchWelcomeEvent(WelcomeEvent::ForgotPassword, &data);
}

void WelcomePanelLogin::p_OnClickCreateNewAccount() {
    const std::string url = WelcomeUserServicesUrl("/createaccount");
    // An empty address means there is no page to show, and the press does nothing.
    if (!url.empty()) OpenLink(url);
}

void WelcomePanelLogin::p_OnStaySignedInToggled(bool checked) {
    ZumiConfig& config = ZumiConfig::Instance();
    {
        // The lock covers only the change of the field and is released at the end of the block,
        // before Save is called.
        std::lock_guard<std::recursive_mutex> guard(config.lock);
        config.staySignedin = checked;
    }
    config.Save();
}

// Takes keys that reached the window rather than a field. Enter acts as the login button, but only
// while that is enabled, so an empty field cannot be submitted.
void WelcomePanelLogin::HandleWindowKeyPress(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (ui->btnLogin->isEnabled()) p_OnLoginBtnPressed();
        return;
    }
    const QString text = event->text().trimmed();
    // Keys that give no text, such as Shift, and white space are ignored.
    if (text.isEmpty()) return;
    for (QLineEdit* edit : {ui->editUsername, ui->editPassword}) {
        // The key that brought the focus would be lost, so its text is appended by hand: with "ab"
        // in the field, typing c gives "abc". Later keys go straight to the field, which now has
        // the focus. A hidden field is skipped, so the text lands in the current step's field.
        if (edit->isVisible() && !edit->hasFocus()) {
            edit->setFocus();
            edit->setText(edit->text() + text);
            return;
        }
    }
}

void WelcomePanelLogin::p_TrySetFocusToLineEdit() {
    // Does nothing while another window is active. The field is chosen by visibility, the user
    // name before the password, and one that already has the focus is left alone, with its cursor
    // and selection.
    if (!window()->isActiveWindow()) return;
    if (ui->editUsername->isVisible() && !ui->editUsername->hasFocus())
        ui->editUsername->setFocus();
    else if (ui->editPassword->isVisible() && !ui->editPassword->hasFocus())
        ui->editPassword->setFocus();
}

// Turns a mouse press on the Google container into a sign-in. Returning true ends the handling of
// the press; other events and other objects go on to the base class.
bool WelcomePanelLogin::eventFilter(QObject* watched, QEvent* event) {
    if (watched != ui->containerSignInGoogle || event->type() != QEvent::MouseButtonPress)
        return QWidget::eventFilter(watched, event);
    // A visible spinner means a flow is already under way, so a second press is swallowed and
    // starts nothing.
    if (ui->labLoading->isVisible()) return true;
    if (!IsWebView2RuntimeInstalled()) {
        ShowUnsupportedWindowsMessage();
        return true;
    }
    p_EnterBusyLook();
    StartGoogleLoginAuthenticationTokenFlow();
    return true;
}

void WelcomePanelLogin::showEvent(QShowEvent* event) {
    // Waits 2000 ms, because the window need not be active yet when the panel is shown and the
    // helper would then do nothing. With this as the context object, Qt drops the call if the
    // panel is destroyed first.
    QTimer::singleShot(2000, this, &WelcomePanelLogin::p_TrySetFocusToLineEdit);
    QWidget::showEvent(event);
}
