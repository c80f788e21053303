/*
 * Builds the bar that shows a pending contact request and carries out the user's answer to it.
 * Accept goes straight to the address book controller, while Decline and Mark as Spam both lead to
 * one confirmation box that differs in its texts and in what follows. The bar changes nothing
 * about its own visibility after an answer; it reports the outcome through its signals. The box is
 * not a child of the bar, so its handler is written to work even when the bar has been destroyed
 * meanwhile.
 */
#include "Windows/Chat/chat_widget/ContactRequestWidget.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/AddressBook/CAddressBookControllerGUI.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/ZumiMessageBox.h"
#include "Windows/main/CoverWidget.h"

namespace {

// Shared by the bar and its confirmation box. The [theme=...] rules match the dynamic property
// "theme", which has to be set on each widget they should reach; a theme name without rules here
// falls back to the plain ones.
const char* const kContactRequestStyle = R"(
QPushButton { border: 1px solid #7EA34A; border-radius: 5px; min-height: 25px; min-width: 80px;
  color: #7EA34A; background: white; padding-left: 10px; padding-right: 10px; }
QPushButton:hover { color: white; background: #7EA34A; }
QPushButton[theme="lightBlue"] { border-color: #155197; color: #155197; background: white; }
QPushButton[theme="lightBlue"]:hover { color: white; background: #155197; }
QPushButton[theme="darkBlue"] { border-color: white; color: white; background: #2477BD; }
QPushButton[theme="darkBlue"]:hover { color: #2477BD; background: white; }
QDialog { background: white; border: 1px solid #DDD; color: black; }
QDialog[theme="darkBlue"] { background: #202020; color: white; }
QDialog QLabel#qt_msgbox_title { min-height: 40px; font-weight: bold; background: transparent; }
QPushButton#btnCancel { background: white; color: green; border: 1px solid #CCC; }
QPushButton#btnCancel:hover { background: #EAEAEA; }
QPushButton#btnCaution { background: white; color: red; border: 1px solid #CCC; }
QPushButton#btnCaution:hover { background: #EAEAEA; }
QPushButton#btnCall { background: green; color: white; border: 1px solid #CCC; }
QPushButton#btnCall:hover { background: #009933; }
QPushButton#btnCancel[theme="darkBlue"] { background: #202020; color: #2477BD; }
QPushButton#btnCaution[theme="darkBlue"] { background: #202020; color: red; }
QPushButton#btnCall[theme="darkBlue"] { background: #2477BD; color: white; }
QPushButton#btnCancel[theme="darkBlue"]:hover, QPushButton#btnCaution[theme="darkBlue"]:hover,
QPushButton#btnCall[theme="darkBlue"]:hover { background: #EAEAEA; }
QPushButton#btnCancel[theme="lightBlue"] { color: #155197; }
QPushButton#btnCall[theme="lightBlue"] { background: #155197; color: white; }
)";

QString RequestTr(const char* text, const char* comment = "") { return QString::fromStdString(::tr(text, comment)); }

// Qt does not evaluate property selectors again when a dynamic property changes, so the widget is
// unpolished and polished to pick up the rules of its theme.
void ApplyTheme(QWidget* widget) {
    widget->setProperty("theme", QString::fromStdString(UIThemeName()));
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

}  // namespace

ContactRequestWidget::ContactRequestWidget(const UID& requester, QWidget* parent)
    : QWidget(parent), m_requester(requester) {
    setObjectName("ContactRequestWidget");
    resize(400, 97);
    setWindowTitle("Form");
    setStyleSheet(kContactRequestStyle);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout");
    labInfo = new QLabel(this);
    labInfo->setObjectName("labInfo");
    labInfo->setStyleSheet("color: #838383;");
    labInfo->setAlignment(Qt::AlignCenter);
    labInfo->setWordWrap(true);
    labInfo->setTextFormat(Qt::PlainText);
    // Replaced at the end of the constructor, when SetRequesterName puts in the real name.
    labInfo->setText("Someone has sent you a contact request");
    labMessage = new QLabel(this);
    labMessage->setObjectName("labMessage");
    labMessage->setStyleSheet("color: #838383;");
    labMessage->setAlignment(Qt::AlignCenter);
    // A stranger typed it: shown as text, never as markup.
    labMessage->setTextFormat(Qt::PlainText);
    labMessage->setText("message");
    auto* buttons = new QHBoxLayout();
    buttons->setObjectName("horizontalLayout");
    buttons->addStretch(1);
    btnAccept = new QPushButton(this);
    btnAccept->setObjectName("btnAccept");
    btnAccept->setMinimumSize(102, 27);
    QFont bold = btnAccept->font();
    bold.setBold(true);
    btnAccept->setFont(bold);
    btnDecline = new QPushButton(this);
    btnDecline->setObjectName("btnDecline");
    btnDecline->setMinimumSize(102, 27);
    btnMarkAsSpam = new QPushButton(this);
    btnMarkAsSpam->setObjectName("btnMarkAsSpam");
    btnMarkAsSpam->setMinimumSize(102, 27);
    buttons->addWidget(btnAccept);
    buttons->addWidget(btnDecline);
    buttons->addWidget(btnMarkAsSpam);
    buttons->addStretch(1);
    layout->addWidget(labInfo);
    layout->addWidget(labMessage);
    layout->addLayout(buttons);

    connect(btnAccept, &QPushButton::clicked, this, &ContactRequestWidget::p_OnBtnAccept);
    connect(btnDecline, &QPushButton::clicked, this, &ContactRequestWidget::p_OnBtnDecline);
    connect(btnMarkAsSpam, &QPushButton::clicked, this, &ContactRequestWidget::p_OnBtnMarkAsSpam);
    btnAccept->setText(RequestTr("Accept"));
    btnDecline->setText(RequestTr("Decline"));
    btnMarkAsSpam->setText(RequestTr("Mark as Spam"));
    SetRequesterName(p_DisplayName());
    // Comes after the style sheet and the object tree are in place, since the polish looks up the
    // rules that hold at that moment.
    for (QPushButton* b : {btnAccept, btnDecline, btnMarkAsSpam}) ApplyTheme(b);
}

ContactRequestWidget::~ContactRequestWidget() = default;

// Looked up anew at each call, so the confirmation box uses the name known when it opens, which
// may differ from the one last given to SetRequesterName.
std::string ContactRequestWidget::p_DisplayName() const {
    return GetUserDisplayName(m_requester, IsMyUID(m_requester), std::string());
}

// The name fills the %1% of the translated sentence: "Ann" gives "Ann has sent you a contact
// request."
void ContactRequestWidget::SetRequesterName(const std::string& displayName) {
    labInfo->setText(QString::fromStdString(
        (ZumiFormat(::tr("%1% has sent you a contact request.", "contact request")) % displayName).str()));
}

void ContactRequestWidget::SetMessage(const QString& message) {
    labMessage->setText(message);
    labMessage->setVisible(!message.isEmpty());
}

// Accepting needs no confirmation. OnAccepted goes out only after AddContact has returned true;
// without a controller the click has no effect.
void ContactRequestWidget::p_OnBtnAccept() {
    const auto controller = CAddressBookControllerGUI::Instance();
    // The controller refuses (and says so) while editing is disabled: then nothing was
    // added and the bar stays.
    if (!controller ||
        !controller->AddContact(m_requester.account_name(), m_requester.server(), ::tr("New Contacts", ""), ""))
        return;
    emit OnAccepted();
}

// The box is opened on the next turn of the event loop, after the button has finished handling its
// click. With this as the timer's context, the call is dropped if the bar is destroyed first.
void ContactRequestWidget::p_OnBtnDecline() {
    QTimer::singleShot(0, this, [this] { p_Confirm(false); });
}

void ContactRequestWidget::p_OnBtnMarkAsSpam() {
    QTimer::singleShot(0, this, [this] { p_Confirm(true); });
}

// Asks before the request is refused, and returns while the box is still open: the answer arrives
// later in the buttonClicked handler. Both cases refuse the request; spam also records the sender
// in the database.
void ContactRequestWidget::p_Confirm(bool spam) {
    // One box at a time. m_box is a QPointer, so it becomes null by itself once the box is deleted
    // and the next click can open a new one.
    if (m_box) return;
    const std::string name = p_DisplayName();
    const QString title = spam ? RequestTr("Mark as Spam") : RequestTr("Decline Request", "deline add contact request");
    const std::string text =
        spam ? (ZumiFormat(::tr("%1%'s request will be removed and they will not be able to send you any more requests.",
                                "mark as spam warning message")) %
                name)
                   .str()
             : (ZumiFormat(::tr("%1%'s request will be removed.", "decline add contact request confirm message")) %
                name)
                   .str();
    // The cover is made for the whole window and is the parent of the box, so the box's lifetime
    // is tied to the cover and not to this bar.
    QWidget* cover = CreateCoverWidget(window());
    auto* box = new QtFramelessMessageBox(cover);
    box->setObjectName(spam ? "confirmMarkAsSpam" : "confirmDecline");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    box->setProperty("theme", QString::fromStdString(UIThemeName()));
    box->setStyleSheet(kContactRequestStyle);
    box->setWindowTitle(title);
    // The text contains the requester's name, which must not be read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(text));
    QPushButton* cancel = box->addButton(RequestTr("Cancel"), QMessageBox::NoRole);
    QPushButton* confirm = spam ? box->addButton(RequestTr("Mark as Spam"), QMessageBox::YesRole)
                                : box->addButton(RequestTr("Delete Request", "confirm delete add contact request"),
                                                 QMessageBox::YesRole);
    // Escape then counts as Cancel, which leaves the request pending.
    box->setEscapeButton(cancel);
    cancel->setObjectName("btnCancel");
    // The object names select the #btnCancel and #btnCall rules of the style sheet; renaming a
    // button would lose its colours.
    confirm->setObjectName("btnCall");
    for (QPushButton* b : {cancel, confirm}) {
        // Set before the button's style sheet, so the rules are matched with the theme already
        // known and no separate repolish is needed.
        b->setProperty("theme", QString::fromStdString(UIThemeName()));
        b->setStyleSheet(kContactRequestStyle);
        if (!spam) {
            b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
            b->adjustSize();
        }
    }
    // The bar may go away while the box is open. The handler therefore holds a guarded pointer to
    // it and its own copy of the requester.
    QPointer<ContactRequestWidget> self(this);
    const UID requester = m_requester;
    // The box is the context object, so the connection lasts as long as the box, whatever happens
    // to the bar.
    connect(box, &QMessageBox::buttonClicked, box, [self, confirm, spam, requester](QAbstractButton* clicked) {
        // Cancel ends here: no reply is sent and no signal is emitted.
        if (clicked != confirm) return;
        if (const auto book = CAddressBookModel::Instance())
            book->ReplySubRequest(requester.account_name(), requester.server(), false);
        // Done in addition to the refusal above, under the bare address, so it covers the sender
        // whatever resource the request came from.
        if (spam) {
            if (const auto database = DatabaseService::Instance())
                database->AddSubscriptionRejectUser(BareAddressOf(requester));
            else
                zumiLog("Contact request marked as spam while the database is not running: the sender is not recorded",
                        1);
        }
        // Looked at only now: the refusal and the database entry must go through even without a
        // bar, while the signals need a living one.
        if (!self) return;
        if (spam)
            emit self->OnMarkedAsSpam();
        else
            emit self->OnDeclined();
    });
    // Whatever the answer, the end of the box removes the cover. deleteLater waits until the box
    // has finished its own signal handling, as deleting the cover deletes its children.
    connect(box, &QMessageBox::finished, cover, &QObject::deleteLater);
    m_box = box;
    if (!spam) box->resize(box->sizeHint());
    // Does not block, unlike exec(), so no nested event loop runs inside this method.
    box->open();
}
