#include "Windows/DialingWindow/DialingWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QMetaObject>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cctype>

#include "ApplicationLayer/AddressBook/CAddressBookChanges.h"
#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Mesh/DialingStatusService.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/zumiUICalls.h"
#include "Windows/QtGUI/QtGUIThread.h"

namespace {
constexpr int kDialingRowMinHeight = 130;
constexpr int kDialingRowMaxHeight = 500;

std::string FoldAccount(std::string account) {
    for (char& c : account) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return account;
}

QString DialingText(const char* text, const char* comment = "") { return QString::fromStdString(::tr(text, comment)); }

// Process-wide: the one window, where the last one closed, and whether the user ever moved one.
DialingWindow* gDialingWindow = nullptr;
QPoint gLastDialingPosition;
bool gDialingMovedByUser = false;
}  // namespace

// --- model -------------------------------------------------------------------------------------

namespace {
// The address book publishes from its own threads: the change is handed to the model on the
// GUI thread. The model detaches before it goes, and the detach waits for a report under way.
class DialingBookView : public DesignPatterns::MVC::CView<CAddressBookModel> {
public:
    explicit DialingBookView(DialingTableModel* model) : m_model(model) {
        SetChangeHandler(&DialingBookView::OnAdd);
        SetChangeHandler(&DialingBookView::OnModify);
    }

private:
    void Post(const std::string& account) {
        QMetaObject::invokeMethod(
            m_model, [model = m_model, account] { model->p_UpdateDisplayName(account); }, Qt::QueuedConnection);
    }
    void OnAdd(const CAddressBookChangeAddContact* change) { Post(change->accountName); }
    void OnModify(const CAddressBookChangeModifyContact* change) { Post(change->accountName); }

    DialingTableModel* const m_model;
};
}  // namespace

DialingTableModel::DialingTableModel() {
    if (const auto book = CAddressBookModel::Instance()) {
        auto view = std::make_shared<DialingBookView>(this);
        view->SetModel(book);
        m_bookView = view;
    }
}

DialingTableModel::~DialingTableModel() {
    if (m_bookView) m_bookView->DetachModel();
}

void DialingTableModel::p_UpdateDisplayName(const std::string& account) {
    const std::string key = FoldAccount(account);
    const auto it = m_entries.find(key);
    if (it == m_entries.end()) return;
    it->second.displayName = CallUIContactName(key);
    const auto at = std::find(m_order.begin(), m_order.end(), key);
    if (at == m_order.end()) return;
    const int row = static_cast<int>(at - m_order.begin());
    emit dataChanged(index(row, 0), index(row, 2));
}

int DialingTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_order.size());
}

int DialingTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant DialingTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(m_order.size())) return {};
    const std::string& account = m_order[static_cast<size_t>(index.row())];
    const auto it = m_entries.find(account);
    if (it == m_entries.end()) return {};
    if (role == kAccountRole) return QString::fromStdString(account);
    if (role != Qt::DisplayRole) return {};
    if (index.column() == 0) return QString::fromStdString(it->second.displayName);
    if (index.column() == 1) return QString::fromStdString(it->second.statusText);
    return {};
}

void DialingTableModel::AddOrUpdate(const std::string& account, const DialingEntry& entry) {
    const std::string key = FoldAccount(account);
    if (m_entries.count(key)) {
        Update(key, entry);
        return;
    }
    const int row = static_cast<int>(m_order.size());
    beginInsertRows({}, row, row);
    m_entries.emplace(key, entry);
    m_order.push_back(key);
    endInsertRows();
}

void DialingTableModel::Update(const std::string& account, const DialingEntry& entry) {
    const std::string key = FoldAccount(account);
    const auto at = std::find(m_order.begin(), m_order.end(), key);
    const auto it = m_entries.find(key);
    if (at == m_order.end() || it == m_entries.end()) return;
    it->second = entry;
    const int row = static_cast<int>(at - m_order.begin());
    emit dataChanged(index(row, 0), index(row, 2));
}

void DialingTableModel::Remove(const std::string& account) {
    const std::string key = FoldAccount(account);
    if (!m_entries.count(key)) return;
    const auto at = std::find(m_order.begin(), m_order.end(), key);
    const int row = static_cast<int>(at - m_order.begin());
    beginRemoveRows({}, row, row);
    m_entries.erase(key);
    m_order.erase(at);
    endRemoveRows();
}

bool DialingTableModel::HasConnectingCalls() const {
    return std::any_of(m_entries.begin(), m_entries.end(), [](const auto& e) { return e.second.connecting; });
}

// --- cancel button ----------------------------------------------------------------------------

DialingItemCancelBtn::DialingItemCancelBtn(const std::string& account, QWidget* parent)
    : QWidget(parent), m_account(account) {
    // A name given before (a style sheet may select it) stays.
    if (objectName().isEmpty()) setObjectName("DialingItemCancelBtn");
    resize(92, 25);
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setObjectName("horizontalLayout");
    layout->setContentsMargins(0, 0, 0, 0);
    m_btnCancel = new QToolButton(this);
    m_btnCancel->setObjectName("btnCancel");
    m_btnCancel->setCursor(Qt::PointingHandCursor);
    m_btnCancel->setStyleSheet(
        "QToolButton\n{\n\tborder:none;\n\tmargin:0px;\n \tpadding:3px;\n\tbackground-image:none;\n}\n\n"
        "QToolButton:hover\n{\n\tbackground-color:#D8D8D8;\n}\n");
    QIcon icon;
    icon.addFile(":/images/images/dialing_window/cancelUser.png", {}, QIcon::Normal, QIcon::Off);
    icon.addFile(":/images/images/dialing_window/cancelUserPressed.png", {}, QIcon::Active, QIcon::Off);
    m_btnCancel->setIcon(icon);
    m_btnCancel->setAutoRaise(true);
    layout->addWidget(m_btnCancel);
    setWindowTitle(QCoreApplication::translate("DialingItemCancelBtn", "Form"));
    // Icon only (the tool button's default style): the text never shows.
    m_btnCancel->setText(QCoreApplication::translate("DialingItemCancelBtn", "..."));
    QMetaObject::connectSlotsByName(this);
    connect(m_btnCancel, &QToolButton::clicked, this, &DialingItemCancelBtn::p_OnBtnCancel);
}

void DialingItemCancelBtn::p_OnBtnCancel() {
    zumiLog((ZumiFormat("Dialing window: cancel %1%") % m_account).str(), 2);
    zumiHangUpAccountCalls(m_account);
}

// --- delegate ---------------------------------------------------------------------------------

CDialingTableItemDelegate::CDialingTableItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {
    m_view = qobject_cast<QTableView*>(parent);
    if (!m_view) return;
    m_view->setAttribute(Qt::WA_MouseTracking);
    m_view->setMouseTracking(true);
    connect(m_view, &QAbstractItemView::entered, this, &CDialingTableItemDelegate::cellEntered);
    m_picture = new DialingItemCancelBtn(std::string(), m_view);
    m_picture->hide();
}

void CDialingTableItemDelegate::cellEntered(const QModelIndex& index) {
    if (!m_view || index.column() != 2) return;
    if (m_bEditorOpen && QModelIndex(m_openIndex) == index) return;
    const QPersistentModelIndex previous = m_openIndex;
    const bool wasOpen = m_bEditorOpen;
    m_openIndex = QPersistentModelIndex(index);
    m_bEditorOpen = true;
    if (wasOpen && previous.isValid()) m_view->closePersistentEditor(previous);
    m_view->openPersistentEditor(index);
}

QWidget* CDialingTableItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                                 const QModelIndex& index) const {
    if (index.column() != 2 || QModelIndex(m_openIndex) != index) return nullptr;
    return new DialingItemCancelBtn(index.data(DialingTableModel::kAccountRole).toString().toStdString(), parent);
}

void CDialingTableItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                     const QModelIndex&) const {
    editor->setGeometry(option.rect);
}

QSize CDialingTableItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const int width = index.column() == 1 ? 150 : index.column() == 2 ? 32 : 0;
    return {width, 23};
}

void CDialingTableItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
    if (m_bEditorOpen && QModelIndex(m_openIndex) == index) return;
    const QRect cell = option.rect;
    if (index.column() <= 1) {
        // Names and statuses come from peers and servers: drawn as plain text.
        QString text = index.data(Qt::DisplayRole).toString();
        const QFontMetrics metrics = painter->fontMetrics();
        const int line = metrics.lineSpacing();
        if (metrics.horizontalAdvance(text) >= cell.width() - 16)
            text = metrics.elidedText(text, Qt::ElideRight, cell.width() - 16);
        painter->drawText(cell.left() + 8, cell.top() + (cell.height() - line) / 2 + line, text);
        return;
    }
    if (!m_picture) return;
    painter->save();
    m_picture->resize(cell.size());
    painter->translate(cell.topLeft());
    m_picture->render(painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter->restore();
}

// --- window -----------------------------------------------------------------------------------

DialingWindow::DialingWindow() {
    if (objectName().isEmpty()) setObjectName("DialingWindow");
    resize(335, 208);
    setMinimumWidth(335);
    setMaximumWidth(335);
    setStyleSheet("*\n{\n\tfont-family:Arial, \"Microsoft YaHei\";\n\tfont-size:9pt;\n}");
    auto* central = new QWidget(this);
    central->setObjectName("centralwidget");
    central->setStyleSheet("#centralwidget\n{\n\tborder:1px solid #B2B2B2;\n\tbackground-color:white;\n}");
    auto* vertical = new QVBoxLayout(central);
    vertical->setObjectName("verticalLayout");
    vertical->setSpacing(0);
    vertical->setContentsMargins(1, 0, 1, 0);

    auto* tab = new QWidget(central);
    tab->setObjectName("panelTabBackground");
    tab->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    tab->setFixedHeight(29);
    tab->setStyleSheet("#panelTabBackground\n{\n\tbackground:#C0C0C0;\n}");
    auto* tabLayout = new QHBoxLayout(tab);
    tabLayout->setObjectName("horizontalLayout_7");
    tabLayout->setSpacing(0);
    tabLayout->setContentsMargins(10, 0, 1, 0);
    m_labTitle = new QLabel(tab);
    m_labTitle->setObjectName("labTitle");
    m_labTitle->setTextFormat(Qt::PlainText);
    QFont titleFont("Arial");
    titleFont.setPointSize(9);
    m_labTitle->setFont(titleFont);
    tabLayout->addWidget(m_labTitle);
    tabLayout->addSpacerItem(new QSpacerItem(50, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    m_btnClose = new QPushButton(tab);
    m_btnClose->setObjectName("btnClose");
    m_btnClose->setFixedSize(25, 25);
    m_btnClose->setStyleSheet(
        "QPushButton{border-image:url(:/images/images/buttons/close-normal.svg);}"
        "QPushButton:hover{border-image:url(:/images/images/buttons/close-pressed.svg); background:#D8D8D8;}"
        "QPushButton:pressed{border-image:url(:/images/images/buttons/close-normal.svg);}");
    tabLayout->addWidget(m_btnClose);
    vertical->addWidget(tab);

    m_tableView = new QTableView(central);
    m_tableView->setObjectName("tableView");
    m_tableView->setStyleSheet(
        "QTableView\n{\n\tbackground-color:transparent;\n\tborder:none;\n\tpadding-left:5px;\n\tpadding-right:5px;\n}"
        "QTableView::item{border:0px; padding:0px; margin:0px;}");
    m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setTabKeyNavigation(false);
    m_tableView->setDragDropOverwriteMode(false);
    m_tableView->setProperty("showDropIndicator", false);
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setShowGrid(false);
    m_tableView->setWordWrap(false);
    m_tableView->setCornerButtonEnabled(false);
    m_tableView->horizontalHeader()->setVisible(false);
    m_tableView->horizontalHeader()->setMinimumSectionSize(32);
    m_tableView->horizontalHeader()->setHighlightSections(false);
    m_tableView->verticalHeader()->setVisible(false);
    vertical->addWidget(m_tableView);

    auto* cancelPanel = new QWidget(central);
    cancelPanel->setObjectName("panelCancelCalls");
    auto* cancelLayout = new QHBoxLayout(cancelPanel);
    cancelLayout->setObjectName("horizontalLayout");
    QMargins margins = cancelLayout->contentsMargins();
    margins.setBottom(15);
    cancelLayout->setContentsMargins(margins);
    cancelLayout->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_btnCancelCalls = new QPushButton(cancelPanel);
    m_btnCancelCalls->setObjectName("btnCancelCalls");
    m_btnCancelCalls->setCursor(Qt::PointingHandCursor);
    m_btnCancelCalls->setStyleSheet(
        "QPushButton\n{\n\tborder: 0px;\n\tbackground-color: #AF0000;\n\tcolor:#FFF;\n\tpadding:5 15 5 15;\n"
        "\tfont-weight: bold;\n\tfont-size:9pt;\n}\nQPushButton:hover\n{\n\tbackground-color: #C60000;\n}");
    cancelLayout->addWidget(m_btnCancelCalls);
    cancelLayout->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    vertical->addWidget(cancelPanel);
    setCentralWidget(central);

    m_btnClose->setAccessibleName(DialingText("Close Dialing Window", "[Screen reader] Close Dialing Window"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);

    m_model = std::make_shared<DialingTableModel>();
    m_tableView->setModel(m_model.get());
    m_delegate = new CDialingTableItemDelegate(m_tableView);
    m_tableView->setItemDelegate(m_delegate);

    connect(m_btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(m_btnCancelCalls, &QPushButton::clicked, this, &DialingWindow::p_OnBtnCancelCalls);

    m_labTitle->setText(DialingText("Video Calling..."));
    setWindowTitle(m_labTitle->text());
    m_btnCancelCalls->setText(DialingText("Cancel Calls"));

    m_tableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tableView->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_tableView->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
}

DialingWindow::~DialingWindow() {
    // The view lets go of the model before the model goes.
    m_tableView->setModel(nullptr);
    if (gDialingWindow == this) gDialingWindow = nullptr;
}

void DialingWindow::UpdateDialingStatus(const std::string& statusText, const std::string& displayName,
                                        bool connecting, const std::string& account) {
    m_model->AddOrUpdate(account, DialingEntry{displayName, statusText, connecting});
    p_Refresh();
}

void DialingWindow::RemoveDialingRow(const std::string& account) {
    m_model->Remove(account);
    if (m_model->rowCount() > 0)
        p_Refresh();
    else
        close();
}

void DialingWindow::p_Refresh() {
    const bool connecting = m_model->HasConnectingCalls();
    m_btnCancelCalls->setVisible(connecting);
    m_btnClose->setVisible(!connecting);
    const int rows = m_model->rowCount();
    const int h = std::max(std::min(rows * m_tableView->verticalHeader()->defaultSectionSize(), kDialingRowMaxHeight),
                           kDialingRowMinHeight);
    m_tableView->setMinimumHeight(h);
    m_tableView->setMaximumHeight(h);
    QTimer::singleShot(0, this, &DialingWindow::p_AdjustSize);
}

void DialingWindow::p_AdjustSize() {
    adjustSize();
    QScreen* screen = QGuiApplication::screenAt(geometry().topLeft());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect frame = frameGeometry();
    if (frame.bottom() > area.bottom()) move(x(), y() - (frame.bottom() - area.bottom()));
}

void DialingWindow::p_OnBtnCancelCalls() {
    for (const auto& [account, entry] : m_model->Entries())
        if (entry.connecting) {
            zumiLog((ZumiFormat("Dialing window: cancel calls, %1%") % account).str(), 2);
            zumiHangUpAccountCalls(account);
        }
}

void DialingWindow::mousePressEvent(QMouseEvent* event) {
    // The window has no title bar: a press anywhere no child takes moves it, as the window
    // system moves a window by its caption.
    if (event->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
    emit UserMovedWindow();
}

void DialingWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    emit OnClose();
    deleteLater();
}

// --- instance ---------------------------------------------------------------------------------

DialingWindow* CreateDialingWindowIfNotExist() {
    ZUMI_ASSERT(IS_IN_QT_THREAD());
    if (gDialingWindow) return gDialingWindow;
    auto* window = new DialingWindow();
    gDialingWindow = window;
    if (gDialingMovedByUser) {
        window->move(gLastDialingPosition);
    } else {
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen && !QGuiApplication::screens().isEmpty()) screen = QGuiApplication::screens().first();
        if (screen) {
            const QRect area = screen->availableGeometry();
            window->move(area.right() - window->width(), area.bottom() - window->height());
        }
    }
    QObject::connect(window, &DialingWindow::OnClose, [window] {
        gLastDialingPosition = window->pos();
        if (gDialingWindow == window) gDialingWindow = nullptr;
    });
    QObject::connect(window, &DialingWindow::UserMovedWindow, [] { gDialingMovedByUser = true; });
    window->show();
    // Shown without taking the focus from whatever the user works in.
    window->raise();
    return window;
}

DialingWindow* GetDialingWindow() {
    ZUMI_ASSERT(IS_IN_QT_THREAD());
    return gDialingWindow;
}

void RegisterDialingWindow() {
    // The video windows registered their part of these calls before.
    zumiUI::DialingCalls hooks = zumiUI::DialingCalls::Get();
    hooks.dialingStatus = [](const std::string& account, int code, const std::string& displayName,
                             const std::string& text) {
        zumiLog((ZumiFormat("Dialing window: %1% status %2%") % account % code).str(), 2);
        if (code != 1) {
            CreateDialingWindowIfNotExist()->UpdateDialingStatus(text, displayName, code == 4, account);
            return;
        }
        if (DialingWindow* window = GetDialingWindow()) window->RemoveDialingRow(account);
    };
    zumiUI::DialingCalls::Set(std::move(hooks));
}
