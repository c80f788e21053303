#include "Windows/settings/auto_accept_option_widget.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QVBoxLayout>
#include <mutex>

#include "ApplicationLayer/AddressBook/CAutoAcceptService.h"
#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "Tools/Debug/zumiLog.h"
#include "Windows/QtGUI/FlowLayout.h"

namespace {
const char kAutoAcceptStyle[] =
    "QLineEdit, QListWidget { background: white; border: 1px solid #CCCCCC; }\n"
    "QLineEdit:disabled, QListWidget:disabled { background: #F6F6F6; color: #B6AAB0; }\n"
    "QListWidget::item { color: black; }";

bool StoredAutoAccept() {
    ZumiConfigUser& user = ZumiConfigUser::Instance();
    std::lock_guard g(user.lock);
    return user.autoAccept;
}
bool StoredAutoAcceptAll() {
    ZumiConfigUser& user = ZumiConfigUser::Instance();
    std::lock_guard g(user.lock);
    return user.autoAcceptAll;
}
// Writes only a changed value, so that showing the page leaves the file as it was.
void SetAutoAccept(bool on) {
    ZumiConfigUser& user = ZumiConfigUser::Instance();
    std::lock_guard g(user.lock);
    if (user.autoAccept == on) return;
    user.autoAccept = on;
    user.Save();
}
void SetAutoAcceptAll(bool on) {
    ZumiConfigUser& user = ZumiConfigUser::Instance();
    std::lock_guard g(user.lock);
    if (user.autoAcceptAll == on) return;
    user.autoAcceptAll = on;
    user.Save();
}

QListWidgetItem* Row(const QString& text, const QString& name, const QString& account) {
    auto* item = new QListWidgetItem(text);
    item->setData(AutoAcceptOptionWidget::kRoleName, name);
    item->setData(AutoAcceptOptionWidget::kRoleAccount, account);
    return item;
}
}  // namespace

AutoAcceptOptionWidget::AutoAcceptOptionWidget(QWidget* parent) : QWidget(parent) {
    directory_ = std::make_unique<CDirectorySearch>([this](const CDirectorySearchCallbackData* data) {
        if (data) emit OnDirectorySearchResult(*data);
    });
    setObjectName("AutoAcceptOptionWidget");
    setStyleSheet(kAutoAcceptStyle);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 10, 0, 0);
    outer->addLayout(column);
    chkAutoAccept = new QCheckBox(this);
    chkAutoAccept->setObjectName("chkAutoAccept");
    QFont small = chkAutoAccept->font();
    small.setPointSize(9);
    chkAutoAccept->setFont(small);
    column->addWidget(chkAutoAccept);
    panelOptions = new QWidget(this);
    panelOptions->setObjectName("panelOptions");
    auto* options = new QVBoxLayout(panelOptions);
    options->setContentsMargins(20, 10, 0, 0);
    radioBtnAllUsers = new QRadioButton(panelOptions);
    radioBtnAllUsers->setObjectName("radioBtnAllUsers");
    radioBtnAllUsers->setStyleSheet("font-size:9pt;");
    radioBtnSelectedUsers = new QRadioButton(panelOptions);
    radioBtnSelectedUsers->setObjectName("radioBtnSelectedUsers");
    radioBtnSelectedUsers->setStyleSheet("font-size:9pt;");
    options->addWidget(radioBtnAllUsers);
    options->addWidget(radioBtnSelectedUsers);
    auto* panelUserList = new QWidget(panelOptions);
    panelUserList->setObjectName("panelUserList");
    auto* userList = new QVBoxLayout(panelUserList);
    userList->setContentsMargins(1, 1, 1, 1);
    editSearch = new QLineEdit(panelUserList);
    editSearch->setObjectName("editSearch");
    editSearch->setClearButtonEnabled(true);
    listUsers = new QListWidget(panelUserList);
    listUsers->setObjectName("listUsers");
    listUsers->setContextMenuPolicy(Qt::CustomContextMenu);
    listUsers->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listUsers->setMaximumHeight(120);
    userList->addWidget(editSearch);
    userList->addWidget(listUsers);
    options->addWidget(panelUserList);
    labRightClickDelete = new QLabel(panelOptions);
    labRightClickDelete->setObjectName("labRightClickDelete");
    options->addWidget(labRightClickDelete);
    column->addWidget(panelOptions);

    chkAutoAccept->setText(tr("Automatically accept calls from:", "automatically accept calls - settings option"));
    radioBtnAllUsers->setText(tr("all users", "all users suboption of auto accept calls - settings option"));
    radioBtnSelectedUsers->setText(
        tr("selected users", "selected users suboption of auto accept calls - settings option"));
    editSearch->setPlaceholderText(
        tr("Type to add a contact to list", "placeholder text of auto accept add contact line edit - settings option"));
    labRightClickDelete->setText(
        tr("right click to delete", "right click to delete text of auto accept list - settings option"));

    popup_ = new QListWidget(this);
    popup_->setObjectName("autoAcceptSuggestions");
    popup_->setMaximumHeight(150);
    popup_->hide();
    auto* popupWatch = new FocusWatcher(popup_);
    popup_->installEventFilter(popupWatch);
    auto* editWatch = new FocusWatcher(editSearch);
    editSearch->installEventFilter(editWatch);

    qRegisterMetaType<CDirectorySearchCallbackData>("CDirectorySearchCallbackData");
    connect(this, &AutoAcceptOptionWidget::OnDirectorySearchResult, this,
            &AutoAcceptOptionWidget::p_OnDirectorySearchResult, Qt::QueuedConnection);
    connect(chkAutoAccept, &QCheckBox::stateChanged, this, &AutoAcceptOptionWidget::p_OnChkAutoAcceptChange);
    connect(radioBtnAllUsers, &QRadioButton::toggled, this, &AutoAcceptOptionWidget::p_OnRadioButtonToggled);
    connect(editSearch, &QLineEdit::textChanged, this, &AutoAcceptOptionWidget::p_SearchTextChanged);
    connect(listUsers, &QListWidget::customContextMenuRequested, this, &AutoAcceptOptionWidget::p_OnUserListRightClick);
    connect(popup_, &QListWidget::itemClicked, this, &AutoAcceptOptionWidget::p_OnSearchItemClick);
    connect(popupWatch, &FocusWatcher::focusChanged, this, &AutoAcceptOptionWidget::p_OnSearchUIFocusChange);
    connect(editWatch, &FocusWatcher::focusChanged, this, &AutoAcceptOptionWidget::p_OnSearchUIFocusChange);
    if (layoutDirection() == Qt::RightToLeft) editSearch->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
}

// The worker goes first: its callback may not run once the page is half gone.
AutoAcceptOptionWidget::~AutoAcceptOptionWidget() { directory_.reset(); }

void AutoAcceptOptionWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const bool all = StoredAutoAcceptAll();
    const bool on = StoredAutoAccept();
    for (QWidget* w : std::initializer_list<QWidget*>{radioBtnAllUsers, radioBtnSelectedUsers, chkAutoAccept})
        w->blockSignals(true);
    radioBtnAllUsers->setChecked(all);
    radioBtnSelectedUsers->setChecked(!all);
    chkAutoAccept->setChecked(on);
    for (QWidget* w : std::initializer_list<QWidget*>{radioBtnAllUsers, radioBtnSelectedUsers, chkAutoAccept})
        w->blockSignals(false);
    p_OnRadioButtonToggled(all);
    panelOptions->setEnabled(on);
    SetAutoAccept(on);
    RefillUserList();
}

void AutoAcceptOptionWidget::p_OnChkAutoAcceptChange(int checkState) {
    panelOptions->setEnabled(checkState == Qt::Checked);
    SetAutoAccept(checkState == Qt::Checked);
    p_OnRadioButtonToggled(radioBtnAllUsers->isChecked());
}

void AutoAcceptOptionWidget::p_OnRadioButtonToggled(bool) {
    const bool all = radioBtnAllUsers->isChecked();
    SetAutoAcceptAll(all);
    const bool enabled = StoredAutoAccept() && !all;
    editSearch->setEnabled(enabled);
    listUsers->setEnabled(enabled);
    labRightClickDelete->setVisible(listUsers->isEnabled() && listUsers->count() > 0);
}

void AutoAcceptOptionWidget::RefillUserList() {
    listUsers->clear();
    if (auto service = ZumiService<CAutoAcceptService>::Instance())
        for (const auto& [key, entry] : service->GetList()) {
            const QString name = QString::fromStdString(entry.displayName.empty() ? entry.userId : entry.displayName);
            const QString account = QString::fromStdString(entry.userId);
            listUsers->addItem(Row(name + " (" + account + ")", name, account));
        }
    labRightClickDelete->setVisible(listUsers->isEnabled() && listUsers->count() > 0);
}

void AutoAcceptOptionWidget::p_SearchTextChanged(QString newSearch) {
    const QString t = newSearch.trimmed();
    const QString previous = search_;
    search_ = t;
    if (t.isEmpty()) {
        directory_->SetQuery(std::string());
        popup_->clear();
        popup_->hide();
        return;
    }
    if (t == previous) return;
    zumiLog("UpdateSearchQuery " + t.toStdString(), 2);
    directory_->SetQuery(t.toStdString());
}

void AutoAcceptOptionWidget::p_OnDirectorySearchResult(CDirectorySearchCallbackData data) {
    const QString query = QString::fromStdString(data.query);
    if (query != search_) return;
    CAutoAcceptService::List listed;
    if (auto service = ZumiService<CAutoAcceptService>::Instance()) listed = service->GetList();
    popup_->clear();
    bool exact = false;
    for (size_t i = 0; i < data.accountNames.size(); ++i) {
        const std::string& account = data.accountNames[i];
        if (listed.count(CAutoAcceptService::Key(account))) continue;
        const std::string first = i < data.firstNames.size() ? data.firstNames[i] : std::string();
        const std::string last = i < data.lastNames.size() ? data.lastNames[i] : std::string();
        const std::string name = !first.empty() ? first + " " + last : !last.empty() ? last : account;
        const QString qAccount = QString::fromStdString(account);
        const QString qName = QString::fromStdString(name);
        popup_->addItem(Row(qName + " (" + qAccount + ")", qName, qAccount));
        if (qAccount.compare(query, Qt::CaseInsensitive) == 0) exact = true;
    }
    if (!exact) popup_->insertItem(0, Row(query, query, query));
    PlacePopup();
}

void AutoAcceptOptionWidget::PlacePopup() {
    const QPoint below = editSearch->mapTo(this, QPoint(0, editSearch->height()));
    popup_->move(below);
    popup_->setFixedWidth(editSearch->width());
    popup_->adjustSize();
    popup_->show();
    popup_->raise();
}

void AutoAcceptOptionWidget::p_OnSearchUIFocusChange(bool) {
    if (!editSearch->hasFocus() && !popup_->hasFocus()) {
        popup_->hide();
        return;
    }
    if (popup_->count() > 0) PlacePopup();
}

void AutoAcceptOptionWidget::p_OnSearchItemClick(QListWidgetItem* item) {
    if (!item) return;
    const std::string account = item->data(kRoleAccount).toString().toStdString();
    const std::string name = item->data(kRoleName).toString().toStdString();
    // Nothing longer than a list field holds is stored; the user's text stays for a correction.
    if (account.size() > CAutoAcceptService::kMaxText || name.size() > CAutoAcceptService::kMaxText) {
        zumiLog("Auto accept: an entry over 255 characters is refused", 1);
        return;
    }
    if (auto service = ZumiService<CAutoAcceptService>::Instance()) service->AddEntry(account, name);
    popup_->hide();
    RefillUserList();
}

void AutoAcceptOptionWidget::p_OnUserListRightClick(QPoint pos) {
    if (QListWidgetItem* item = listUsers->itemAt(pos))
        if (auto service = ZumiService<CAutoAcceptService>::Instance()) {
            const std::string key = CAutoAcceptService::Key(item->data(kRoleAccount).toString().toStdString());
            std::lock_guard g(service->Lock());
            if (service->GetList().count(key)) service->RemoveEntry(key);
        }
    RefillUserList();
}
