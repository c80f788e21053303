#include "Windows/QtGUI/QtMultiSelectInput.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/QtGUI/PersistentEditors.h"

namespace {

QString MultiSelectTr(const char* key) { return QString::fromStdString(::tr(key, "")); }

void MultiSelectAlignForDirection(QTextEdit* editor, const QWidget* view) {
    if (view->layoutDirection() == Qt::RightToLeft) editor->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
}

}  // namespace

// ---- QtMultiSelectInput ----

QtMultiSelectInput::QtMultiSelectInput(QWidget* parent) : QListView(parent) {
    qRegisterMetaType<multiSelectInputLineEditInfoPtr_t>("multiSelectInputLineEditInfoPtr_t");
    qRegisterMetaType<multiSelectInputItemInfoPtr_t>("std::shared_ptr<multiSelectInputItemInfo_t>");
    m_delegate = new QtMultiSelectInputDelegate(this);
    m_model = new QtMultiSelectInputModel(this);
    connect(m_model, &QtMultiSelectInputModel::textChanged, this, &QtMultiSelectInput::textChanged);
    connect(m_delegate, &QtMultiSelectInputDelegate::OnLineEditFocusChange, this, &QtMultiSelectInput::FocusChange);
    installEventFilter(this);
    setSpacing(2);
    setFlow(QListView::LeftToRight);
    setWordWrap(true);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setModel(m_model);
    setItemDelegate(m_delegate);
}

QtMultiSelectInput::~QtMultiSelectInput() {
    // The editors go after this part of the view: their last focus change must not reach it.
    disconnect(m_delegate, nullptr, this, nullptr);
    disconnect(m_model, nullptr, this, nullptr);
}

void QtMultiSelectInput::AddItem(std::shared_ptr<multiSelectInputItemInfo_t> item) {
    m_model->AppendItem(std::move(item));
    updateGeometry();
    scrollToBottom();
}

std::vector<std::shared_ptr<multiSelectInputItemInfo_t>> QtMultiSelectInput::GetItems() const {
    return m_model->Items();
}

void QtMultiSelectInput::ClearText() {
    QTextEdit* editor = m_delegate->CurrentEditor();
    if (!editor) return;
    editor->setText(QString());
    MultiSelectAlignForDirection(editor, this);
}

void QtMultiSelectInput::SetPlaceholderText(const QString& text) { m_delegate->SetPlaceholderText(text); }

void QtMultiSelectInput::Clear() {
    m_model->ResetItems();
    ClearText();
    updateGeometry();
}

QString QtMultiSelectInput::Text() const { return m_model->LineEdit()->text; }

bool QtMultiSelectInput::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this && event->type() == QEvent::FocusIn) {
        m_delegate->OpenEditor(m_model->index(m_model->EditorRow(), 0));
        if (QTextEdit* editor = m_delegate->CurrentEditor()) editor->setFocus();
    }
    return QListView::eventFilter(watched, event);
}

QSize QtMultiSelectInput::sizeHint() const { return QSize(-1, contentsSize().height() + 10); }

// ---- QtMultiSelectInputModel ----

QtMultiSelectInputModel::QtMultiSelectInputModel(QObject* parent)
    : QAbstractItemModel(parent), m_lineEdit(std::make_shared<multiSelectInputLineEditInfo_t>()) {
    connect(this, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& top, const QModelIndex& bottom) {
        if (top.row() <= EditorRow() && bottom.row() >= EditorRow()) emit textChanged();
    });
}

int QtMultiSelectInputModel::rowCount(const QModelIndex&) const { return EditorRow() + 1; }

int QtMultiSelectInputModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QModelIndex QtMultiSelectInputModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || column != 0 || row < 0 || row > EditorRow()) return QModelIndex();
    return createIndex(row, column);
}

QModelIndex QtMultiSelectInputModel::parent(const QModelIndex&) const { return QModelIndex(); }

QVariant QtMultiSelectInputModel::data(const QModelIndex& index, int) const {
    if (!index.isValid() || !index.model()) return QVariant();
    if (index.row() == EditorRow()) return QVariant::fromValue(m_lineEdit);
    if (index.row() >= 0 && index.row() < EditorRow()) return QVariant::fromValue(m_items[index.row()]);
    return QVariant();
}

bool QtMultiSelectInputModel::removeRows(int row, int count, const QModelIndex&) {
    // The editor row is never removed.
    if (count <= 0 || row < 0 || row >= EditorRow() || row + count - 1 >= EditorRow()) return false;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    m_items.erase(m_items.begin() + row, m_items.begin() + row + count);
    endRemoveRows();
    return true;
}

void QtMultiSelectInputModel::AppendItem(std::shared_ptr<multiSelectInputItemInfo_t> item) {
    const int row = EditorRow();
    beginInsertRows(QModelIndex(), row, row);
    m_items.push_back(std::move(item));
    endInsertRows();
}

void QtMultiSelectInputModel::ResetItems() {
    beginResetModel();
    m_items.clear();
    endResetModel();
}

// ---- QtMultiSelectInputDelegate ----

QtMultiSelectInputDelegate::QtMultiSelectInputDelegate(QListView* view)
    : QAbstractItemDelegate(view), m_view(view), m_placeholder("Search") {
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setInterval(0);
    connect(m_timer, &QTimer::timeout, this, &QtMultiSelectInputDelegate::p_OnClearNonVisibleEditors);
}

QtMultiSelectInputDelegate::~QtMultiSelectInputDelegate() = default;

void QtMultiSelectInputDelegate::OpenEditor(const QModelIndex& index) const {
    if (!m_view || !index.isValid()) return;
    m_view->openPersistentEditor(index);
    m_openEditors.insert(QPersistentModelIndex(index));
}

void QtMultiSelectInputDelegate::paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex& index) const {
    OpenEditor(index);
    m_timer->start();
}

void QtMultiSelectInputDelegate::p_OnClearNonVisibleEditors() { CloseEditorsOutsideViewport(m_view, m_openEditors); }

QWidget* QtMultiSelectInputDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                                  const QModelIndex& index) const {
    const QVariant value = index.data();
    if (const auto item = value.value<multiSelectInputItemInfoPtr_t>()) {
        auto* chip = new QtMultiSelectInputItem(qobject_cast<QtMultiSelectInput*>(m_view), parent);
        chip->SetIndex(index);
        chip->SetText(QString::fromStdString(item->displayName));
        return chip;
    }
    const auto record = value.value<multiSelectInputLineEditInfoPtr_t>();
    if (!record) return nullptr;
    auto* editor = new QTextEdit(parent);
    editor->installEventFilter(const_cast<QtMultiSelectInputDelegate*>(this));
    editor->setPlaceholderText(m_placeholder);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // What the user typed, as typed: setText would take text that looks like markup for
    // markup, and the plain text read back from it would replace the owner's search.
    editor->setPlainText(record->text);
    editor->setStyleSheet("background:transparent;");
    if (m_view) MultiSelectAlignForDirection(editor, m_view);
    QPersistentModelIndex row(index);
    std::weak_ptr<multiSelectInputLineEditInfo_t> weak = record;
    connect(editor, &QTextEdit::textChanged, editor, [editor, row, weak] {
        const auto lineEdit = weak.lock();
        // Format-only changes (alignment) also report here; the owner hears of text changes only.
        if (!lineEdit || !row.isValid() || lineEdit->text == editor->toPlainText()) return;
        lineEdit->text = editor->toPlainText();
        auto* model = const_cast<QAbstractItemModel*>(row.model());
        const QModelIndex at = model->index(row.row(), 0);
        emit model->dataChanged(at, at);
    });
    m_editor = editor;
    return editor;
}

QTextEdit* QtMultiSelectInputDelegate::MeasuringEditor() const {
    if (!m_measure) {
        m_measure = std::make_unique<QTextEdit>();
        m_measure->hide();
    }
    return m_measure.get();
}

QSize QtMultiSelectInputDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QVariant value = index.data();
    if (const auto item = value.value<multiSelectInputItemInfoPtr_t>()) {
        const QtMultiSelectInputItem measure(nullptr);
        const QFontMetrics metrics(measure.Label()->font());
        const int textWidth = metrics.horizontalAdvance(QString::fromStdString(item->displayName));
        // Views lay rows out before they have a width; the chip then wraps at the view's width.
        const int rowWidth = option.rect.width() > 49 ? option.rect.width() : (m_view ? m_view->viewport()->width() : 0);
        const int avail = std::max(1, rowWidth - 49);
        const int lines = std::max(1, static_cast<int>(std::ceil(static_cast<float>(textWidth) / static_cast<float>(avail))));
        return QSize(std::min(textWidth, avail) + 49, lines * 30);
    }
    if (const auto record = value.value<multiSelectInputLineEditInfoPtr_t>()) {
        const int lineWidth = (m_view ? m_view->width() : option.rect.width()) - 20;
        QTextDocument document;
        document.setDefaultFont(MeasuringEditor()->font());
        // Measured as the editor shows it, as plain text: laid out as markup it measures
        // another text, and an image tag in it makes the line layout crash (the inline
        // object has no document layout to size it here).
        document.setPlainText(record->text);
        QTextLayout* layout = document.firstBlock().layout();
        QTextOption wrap = layout->textOption();
        wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout->setTextOption(wrap);
        layout->setFont(MeasuringEditor()->font());
        const QFontMetrics metrics(MeasuringEditor()->font());
        int height = 0;
        qreal widest = 0;
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(lineWidth);
            height += metrics.leading() + metrics.height() + 1;
            widest = std::max(widest, line.naturalTextWidth());
        }
        layout->endLayout();
        const int width = std::max(lineWidth - option.rect.left(), static_cast<int>(std::ceil(widest)));
        return QSize(width, height > 0 ? height + 10 : 40);
    }
    return option.rect.size();
}

bool QtMultiSelectInputDelegate::eventFilter(QObject* watched, QEvent* event) {
    // Only the text editors have this filter; an editor being destroyed is no QTextEdit any more.
    if (qobject_cast<QTextEdit*>(watched)) {
        if (event->type() == QEvent::FocusIn) emit OnLineEditFocusChange(true);
        else if (event->type() == QEvent::FocusOut) emit OnLineEditFocusChange(false);
    }
    return false;
}

void QtMultiSelectInputDelegate::SetPlaceholderText(const QString& text) {
    m_placeholder = text;
    if (m_editor) m_editor->setPlaceholderText(text);
}

// ---- QtMultiSelectInputItem ----

QtMultiSelectInputItem::QtMultiSelectInputItem(QtMultiSelectInput* input, QWidget* parent)
    : QWidget(parent), m_input(input) {
    setAttribute(Qt::WA_StyledBackground);
    setObjectName("QtMultiSelectInputItem");
    resize(165, 24);
    setStyleSheet("#QtMultiSelectInputItem\n{\nbackground-color: #F8F8F8;\nborder: 1px solid #E4E4E4;\n"
                  "border-radius: 6px;\n}");
    setWindowTitle(MultiSelectTr("Form"));
    horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setSpacing(3);
    horizontalLayout->setContentsMargins(10, 3, 6, 3);
    label = new QLabel(this);
    label->setObjectName("label");
    label->setStyleSheet("QLabel { background:transparent; color: black; }\n");
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setText(MultiSelectTr("Displayname"));
    horizontalLayout->addWidget(label);
    btnRemove = new QPushButton(this);
    btnRemove->setObjectName("btnRemove");
    btnRemove->setStyleSheet("QPushButton\n{\n\tborder:none;\n\tmargin:0px;\n \tpadding:4px;\n\tbackground-image:none;\n"
                             "\tbackground: transparent;\n}\n\nQPushButton:hover\n{\n\tbackground-color:#D8D8D8;\n}\n\n"
                             "QPushButton:pressed\n{\n}");
    btnRemove->setIcon(QIcon(":/images/images/close@3x.png"));
    btnRemove->setIconSize(QSize(10, 10));
    btnRemove->setShortcut(QKeySequence(MultiSelectTr("Ctrl+S")));
    horizontalLayout->addWidget(btnRemove);
    connect(btnRemove, &QPushButton::clicked, this, &QtMultiSelectInputItem::p_OnClickClose);
}

void QtMultiSelectInputItem::SetText(const QString& text) { label->setText(text); }

void QtMultiSelectInputItem::p_OnClickClose() {
    // Removing the row releases this chip (deleted later), so everything needed is taken first.
    QPointer<QtMultiSelectInput> input = m_input;
    if (!input || !m_index.isValid()) return;
    auto* model = input->Model();
    const int row = m_index.row();
    const auto item = model->data(model->index(row, 0)).value<multiSelectInputItemInfoPtr_t>();
    if (!model->removeRows(row, 1)) return;
    input->updateGeometry();
    emit input->OnItemRemoved(item);
}

void QtMultiSelectInputItem::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The button keeps its place after the list moves the chip.
    btnRemove->hide();
    btnRemove->show();
}
