/*
 * Shows the objects and variables of ZumiVarsService in two tables and lets the user set the
 * selected variable. A timer calls Refresh, which asks the service for an update and redraws only
 * what it reports as changed. Selections and new values go the other way, from the widgets'
 * signals straight to the service. OpenZumiVarsDialog creates the window on the application's
 * thread.
 */
#include "Windows/ZumiVarsDialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QGuiApplication>
#include <QTableWidget>
#include <QTimer>

#include "ApplicationLayer/zumiVarsService/zumiVarsService.h"

namespace {
// The table has no parent yet; adding it to the dialog's grid makes the dialog its owner.
QTableWidget* MakeVarsList(const QStringList& columns, const std::vector<int>& widths) {
    auto* list = new QTableWidget(0, columns.size());
    list->setHorizontalHeaderLabels(columns);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->verticalHeader()->hide();
    for (size_t i = 0; i < widths.size(); ++i) list->setColumnWidth(static_cast<int>(i), widths[i]);
    return list;
}

// Signals stay blocked while the rows change, because selectRow would otherwise emit
// itemSelectionChanged and send the service's own selection back to it as if the user had clicked.
// The row count is set first, since setItem needs an existing row; the table owns the items and
// deletes those it replaces.
void FillVarsList(QTableWidget* list, const std::vector<ZumiVarsService::Row>& rows) {
    const QSignalBlocker block(list);
    list->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        for (int c = 0; c < static_cast<int>(rows[r].columns.size()); ++c)
            list->setItem(r, c, new QTableWidgetItem(QString::fromStdString(rows[r].columns[c])));
        if (rows[r].selected) list->selectRow(r);
    }
}
}  // namespace

ZumiVarsDialog::ZumiVarsDialog() {
    setWindowTitle("Zumi Variables");
    objectList = MakeVarsList({"Class", "Name"}, {130, 160});
    variableList = MakeVarsList({"Variable", "Address", "Value"}, {160, 80, 118});
    interval = new QComboBox;
    interval->addItems({"100 ms", "1 sec", "stop update"});
    interval->setCurrentIndex(1);
    value = new QLineEdit;
    value->setMaxLength(255);
    auto* set = new QPushButton("Set");
    // The object list is as wide as its two columns; the rest goes to the variables, whose
    // last column (the value) takes what is left.
    objectList->setFixedWidth(130 + 160 + objectList->verticalScrollBar()->sizeHint().width() +
                              2 * objectList->frameWidth());
    variableList->horizontalHeader()->setStretchLastSection(true);
    auto* grid = new QGridLayout(this);
    grid->addWidget(objectList, 0, 0, 1, 1);
    grid->addWidget(variableList, 0, 1, 1, 3);
    grid->addWidget(new QLabel("Update interval"), 1, 0);
    grid->addWidget(new QLabel("Inspect or edit value:"), 1, 1);
    grid->addWidget(interval, 2, 0);
    grid->addWidget(value, 2, 1, 1, 2);
    grid->addWidget(set, 2, 3);
    grid->setColumnStretch(1, 1);
    resize(915, 520);
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { Refresh(); });
    connect(interval, &QComboBox::currentIndexChanged, this, [this](int index) { ApplyInterval(index); });
    // Shows the variables of the chosen object at once, without waiting for the next tick. With no
    // row selected the variable list stays as it is.
    connect(objectList, &QTableWidget::itemSelectionChanged, this, [this] {
        const auto rows = objectList->selectionModel()->selectedRows();
        if (rows.isEmpty()) return;
        const ZumiVarsService::Update update = ZumiVarsService::Instance()->SelectObjectRow(rows.first().row());
        if (update.variablesRebuilt) FillVarsList(variableList, update.variables);
    });
    // Row -1 tells the service that no variable is selected.
    connect(variableList, &QTableWidget::itemSelectionChanged, this, [this] {
        const auto rows = variableList->selectionModel()->selectedRows();
        ZumiVarsService::Instance()->SelectVariableRow(rows.isEmpty() ? -1 : rows.first().row());
    });
    // The extra Refresh shows the result at once, even when the interval is "stop update" and no
    // tick would follow.
    connect(set, &QPushButton::clicked, this, [this] {
        ZumiVarsService::Instance()->SetSelected(value->text().toStdString());
        Refresh();
    });
    // The combo box got its index before its signal was connected, so the timer has to be started
    // here.
    ApplyInterval(1);
}

// Index 0 gives 100 ms and 1 gives 1000 ms; any other index leaves the timer stopped.
void ZumiVarsDialog::ApplyInterval(int index) {
    timer_->stop();
    if (index == 0) timer_->start(100);
    if (index == 1) timer_->start(1000);
}

void ZumiVarsDialog::Refresh() {
    const ZumiVarsService::Update update = ZumiVarsService::Instance()->OnTimer();
    if (update.objectsRebuilt) FillVarsList(objectList, update.objects);
    // A rebuilt list may have other rows, so it is filled whole, names and selection included.
    if (update.variablesRebuilt) {
        FillVarsList(variableList, update.variables);
        return;
    }
    // With the rows unchanged only column 2, the value, is replaced, which leaves the user's
    // selection alone. Each row of the update needs at least three columns here.
    for (int r = 0; r < static_cast<int>(update.variables.size()) && r < variableList->rowCount(); ++r)
        variableList->setItem(r, 2, new QTableWidgetItem(QString::fromStdString(update.variables[r].columns[2])));
}

// An ignored close event keeps the window open, so the timer goes on updating it.
void ZumiVarsDialog::closeEvent(QCloseEvent* event) { event->ignore(); }

// The call is queued, so it can come from another thread and returns before the dialog exists. The
// application object must already exist, and each call creates a further dialog.
void OpenZumiVarsDialog() {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] {
        auto* dialog = new ZumiVarsDialog;  // lives to the end of the process
        // A tool beside the program, not in its way: at the screen's top left, beside the
        // centred welcome window where the screen has room, and never over it (it opens
        // without the keyboard and below the program's other windows).
        if (QScreen* screen = QGuiApplication::primaryScreen()) dialog->move(screen->availableGeometry().topLeft());
        dialog->setAttribute(Qt::WA_ShowWithoutActivating);
        dialog->show();
        dialog->lower();
        // Fills the tables now; the first tick comes only after a second.
        dialog->Refresh();
    }, Qt::QueuedConnection);
}
