#include "Windows/address_book/ContactsRecommendationWidget.h"

#include "Windows/address_book/ContactsTreeTypes.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

#include "ApplicationLayer/AddressBook/AddressBookSearch.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/ZumiUiSupport.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/QtGUI/QtText.h"

namespace {
const char kRecommendationAddStyle[] =
    "QPushButton { color: #3F98CF; background: transparent; border: none; padding: 0px; margin: 0px; }\n"
    "QPushButton:hover { color: #5BACE6; }\nQPushButton:pressed { color: #3888BA; }";
const char kRecommendationInviteStyle[] =
    "QPushButton { color: #6FA10E; background: transparent; border: none; padding: 0px; margin: 0px; }\n"
    "QPushButton:hover { color: #7AB40D; }\nQPushButton:pressed { color: #618D03; }";

QPushButton* RecommendationButton(const char* name, const char* style, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    QFont font("Arial", 8);
    font.setBold(true);
    font.setStyleStrategy(QFont::PreferAntialias);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setContextMenuPolicy(Qt::NoContextMenu);
    button->setFlat(true);
    button->setStyleSheet(style);
    return button;
}
}  // namespace

ContactsRecommendationWidget::ContactsRecommendationWidget() : QWidget(nullptr) {
    setObjectName("ContactsRecommendationWidget");
    resize(439, 20);
    auto* outer = new QHBoxLayout(this);
    outer->setObjectName("horizontalLayout_2");
    outer->setContentsMargins(24, 0, 0, 0);
    auto* box = new QWidget(this);
    box->setObjectName("widget");
    box->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    auto* inner = new QHBoxLayout(box);
    inner->setObjectName("horizontalLayout");
    inner->setContentsMargins(0, 0, 6, 0);
    labUserDisplayName = new QLabel(box);
    labUserDisplayName->setObjectName("labUserDisplayName");
    QFont font = labUserDisplayName->font();
    font.setPointSize(9);
    labUserDisplayName->setFont(font);
    labUserDisplayName->setTextFormat(Qt::PlainText);
    labUserDisplayName->setTextInteractionFlags(Qt::NoTextInteraction);
    inner->addWidget(labUserDisplayName);
    inner->addItem(new QSpacerItem(300, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnAdd = RecommendationButton("btnAdd", kRecommendationAddStyle, box);
    btnInvite = RecommendationButton("btnInvite", kRecommendationInviteStyle, box);
    inner->addWidget(btnAdd);
    inner->addWidget(btnInvite);
    outer->addWidget(box);
    outer->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnAdd->setText(zumiqt::Q(::tr("Add", "")));
    btnInvite->setText(zumiqt::Q(::tr("Invite", "verb")));
    connect(btnAdd, &QPushButton::clicked, this, &ContactsRecommendationWidget::p_OnClickAdd);
    connect(btnInvite, &QPushButton::clicked, this, &ContactsRecommendationWidget::p_OnClickInvite);
}

std::string ContactsRecommendationWidget::p_Account() const {
    const QModelIndex index = row_;
    if (!index.isValid() || !index.model()) return {};
    const contactInfoPtr_t info = index.data(ContactInfoRole).value<contactInfoPtr_t>();
    return info ? info->account : std::string();
}

void ContactsRecommendationWidget::p_OnClickAdd() {
    const std::string account = p_Account();
    if (account.empty()) return;
    AddressBookSearch::AddFoundUserToAddressBook(account);
    ReportUiClick("addbutton_searchresult", "added");
}

void ContactsRecommendationWidget::p_OnClickInvite() {
    const std::string account = p_Account();
    if (account.empty()) return;
    AddressBookSearch::inviteUser(ZumiRuntimeSettings::Instance().userName.get(), account, "WinAddressBookSearch");
    ReportUiClick("addbutton_searchresult", "invited");
}
