/*
 * Presents the pins of a ChatMessageListModel as a flat, one-column list sorted by pin time.
 * m_pins holds the pins by id and m_order the ids by row; the two must hold the same ids and
 * change together, driven by the source's pin signals, while changes to the source's rows only
 * refresh what is shown. data, flags and setData first map the row to the loaded message and pass
 * the call on. If the message is not loaded, data answers from a placeholder built from the pin.
 */
#include "Windows/Chat/chat_display/PinnedChatProxyModel.h"

#include <algorithm>

#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"

PinnedChatProxyModel::PinnedChatProxyModel(QObject* parent) : QAbstractProxyModel(parent) {}

PinnedChatProxyModel::~PinnedChatProxyModel() = default;

void PinnedChatProxyModel::setSourceChatModel(ChatMessageListModel* model) {
    if (model == m_source) return;
    // Otherwise the old model's signals would keep changing this list.
    if (m_source) disconnect(m_source, nullptr, this, nullptr);
    m_source = model;
    QAbstractProxyModel::setSourceModel(model);
    if (model) {
        connect(model, &ChatMessageListModel::pinnedMessagesReset, this, &PinnedChatProxyModel::onPinsReset);
        connect(model, &ChatMessageListModel::pinnedMessageAddedOrUpdated, this,
                &PinnedChatProxyModel::onPinAddedOrUpdated);
        connect(model, &ChatMessageListModel::pinnedMessageRemoved, this, &PinnedChatProxyModel::onPinRemoved);
        connect(model, &QAbstractItemModel::modelReset, this, &PinnedChatProxyModel::onSourceModelReset);
        connect(model, &QAbstractItemModel::rowsInserted, this, &PinnedChatProxyModel::onSourceRowsInserted);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &PinnedChatProxyModel::onSourceRowsRemoved);
        connect(model, &QAbstractItemModel::dataChanged, this, &PinnedChatProxyModel::onSourceDataChanged);
    }
    beginResetModel();
    // Cleared here too because p_RebuildPins returns at once without a source, and a null model
    // must leave the list empty.
    m_pins.clear();
    m_order.clear();
    m_placeholders.clear();
    p_RebuildPins();
    endResetModel();
}

std::vector<pinnedMessage> PinnedChatProxyModel::pinnedMessages() const {
    std::vector<pinnedMessage> pins;
    pins.reserve(m_pins.size());
    // The pins come in the map's order, not in that of the rows.
    for (const auto& [id, pin] : m_pins) pins.push_back(pin);
    return pins;
}

void PinnedChatProxyModel::p_RebuildPins() {
    if (!m_source) return;
    const auto pins = m_source->PinnedMessages();
    m_pins.clear();
    m_order.clear();
    // Placeholders carry content copied from the old pins, so they go with them.
    m_placeholders.clear();
    m_pins.reserve(pins.size());
    m_order.reserve(pins.size());
    for (const auto& [id, pin] : pins) {
        if (pin.msgId.empty()) continue;
        m_pins[pin.msgId] = pin;
        m_order.push_back(pin.msgId);
    }
    p_SortPins();
}

void PinnedChatProxyModel::p_SortPins() {
    // Equal pin times order by id, so the rows never depend on hash order.
    std::sort(m_order.begin(), m_order.end(), [this](const std::string& a, const std::string& b) {
        // at() throws for an id without a pin, so m_pins must be filled before the sort.
        const QDateTime& at = m_pins.at(a).pinnedAt;
        const QDateTime& bt = m_pins.at(b).pinnedAt;
        if (at != bt) return at < bt;
        return a < b;
    });
}

void PinnedChatProxyModel::onPinsReset() {
    beginResetModel();
    p_RebuildPins();
    endResetModel();
}

void PinnedChatProxyModel::onPinAddedOrUpdated(pinnedMessage pin) {
    if (pin.msgId.empty()) return;
    // A reset rather than a signal for one row: a changed pinnedAt can move the row, and a new pin
    // can land anywhere in the order.
    beginResetModel();
    // Copied first, because pin is moved from on the next line and the id is needed after that.
    const std::string id = pin.msgId;
    m_pins[id] = std::move(pin);
    if (std::find(m_order.begin(), m_order.end(), id) == m_order.end()) m_order.push_back(id);
    p_SortPins();
    m_placeholders.erase(id);
    endResetModel();
}

void PinnedChatProxyModel::onPinRemoved(std::string msgId) {
    if (msgId.empty()) return;
    const auto found = std::find(m_order.begin(), m_order.end(), msgId);
    if (found == m_order.end()) return;
    // The row number is taken before anything is erased, since beginRemoveRows must be told of the
    // row while it is still there. An id that is not listed sends no signal.
    const int row = static_cast<int>(found - m_order.begin());
    beginRemoveRows(QModelIndex(), row, row);
    m_order.erase(found);
    m_pins.erase(msgId);
    m_placeholders.erase(msgId);
    endRemoveRows();
}

// When a message is loaded or unloaded, its pin changes between placeholder and live row, so every
// row is announced. The number of rows depends on the pins alone, so no insert or remove signal is
// needed.
void PinnedChatProxyModel::p_RefreshAllRows() {
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {});
}

// Even a source reset keeps the rows here, because the pins are copies and are not taken from the
// source's rows.
void PinnedChatProxyModel::onSourceModelReset() { p_RefreshAllRows(); }
void PinnedChatProxyModel::onSourceRowsInserted(const QModelIndex&, int, int) { p_RefreshAllRows(); }
void PinnedChatProxyModel::onSourceRowsRemoved(const QModelIndex&, int, int) { p_RefreshAllRows(); }
void PinnedChatProxyModel::onSourceDataChanged(const QModelIndex&, const QModelIndex&, const QList<int>&) {
    p_RefreshAllRows();
}

QModelIndex PinnedChatProxyModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || column != 0 || row < 0 || row >= rowCount()) return QModelIndex();
    return createIndex(row, 0);
}

QModelIndex PinnedChatProxyModel::parent(const QModelIndex&) const { return QModelIndex(); }

int PinnedChatProxyModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_order.size());
}

bool PinnedChatProxyModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

int PinnedChatProxyModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

// An invalid result for a valid index means that the pinned message is not loaded; data then turns
// to the placeholder.
QModelIndex PinnedChatProxyModel::mapToSource(const QModelIndex& proxyIndex) const {
    if (!m_source || !proxyIndex.isValid() || proxyIndex.row() >= static_cast<int>(m_order.size()))
        return QModelIndex();
    const auto& pin = m_pins.at(m_order[static_cast<size_t>(proxyIndex.row())]);
    // Ids are the sender's choice: with the sender known, only its message is the pinned one.
    if (!pin.msgSender.empty())
        return m_source->IndexOfMessage(UIDBare(pin.msgSender, GetDefaultUserDomain()), pin.msgId);
    return m_source->IndexOfMessage(pin.msgId);
}

QModelIndex PinnedChatProxyModel::mapFromSource(const QModelIndex& sourceIndex) const {
    if (!m_source || !sourceIndex.isValid()) return QModelIndex();
    const auto row = sourceIndex.data(kChatRoleMessage).value<std::shared_ptr<ChatMessageData>>();
    if (!row || row->msgId.empty()) return QModelIndex();
    const auto found = std::find(m_order.begin(), m_order.end(), row->msgId);
    if (found == m_order.end()) return QModelIndex();
    const QModelIndex candidate = index(static_cast<int>(found - m_order.begin()), 0);
    // The id may also belong to another sender's message, so the candidate is mapped back and must
    // land on the same index. With message 7 of user A pinned, message 7 of user B gives no row.
    return mapToSource(candidate) == sourceIndex ? candidate : QModelIndex();
}

Qt::ItemFlags PinnedChatProxyModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const QModelIndex source = mapToSource(index);
    if (source.isValid()) return m_source->flags(source);
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

bool PinnedChatProxyModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid()) return false;
    const QModelIndex source = mapToSource(index);
    if (!source.isValid()) return false;
    return m_source->setData(source, value, role);
}

// Makes a message row from the pin alone and caches it by id, so repeated data calls return the
// same object. Whoever changes a pin must drop its entry, as onPinAddedOrUpdated does, or the old
// content stays. An id without a pin gives null.
std::shared_ptr<ChatMessageData> PinnedChatProxyModel::p_Placeholder(const std::string& msgId) const {
    if (auto cached = m_placeholders.find(msgId); cached != m_placeholders.end()) return cached->second;
    const auto found = m_pins.find(msgId);
    if (found == m_pins.end()) return nullptr;
    const pinnedMessage& pin = found->second;
    const UIDBare sender = pin.msgSender.empty() ? UIDBare() : UIDBare(pin.msgSender, GetDefaultUserDomain());
    const bool own = IsMyUID(sender);
    const ItemKey key{sender, pin.msgId};
    std::shared_ptr<ChatMessageData> row;
    if (pin.msgType == kPinnedImage) {
        // Generic because the own and remote classes differ; row then holds whichever was made
        // through its base class.
        auto made = [&](auto image) {
            image->url = pin.msgThumb;
            row = image;
        };
        own ? made(std::make_shared<ImageMessageFromSelfData>(key)) : made(std::make_shared<ImageMessageFromRemoteData>(key));
    } else if (pin.msgType == kPinnedFile) {
        auto made = [&](auto file) {
            file->fileName = pin.msgPreview;
            row = file;
        };
        own ? made(std::make_shared<FileMessageFromSelfData>(key)) : made(std::make_shared<FileMessageFromRemoteData>(key));
    } else {
        auto made = [&](auto text) {
            text->body = pin.msgPreview;
            // The conversion escapes the preview, so markup in it shows as text; addresses are
            // linked and no mentions are passed.
            text->html = ConvertToHtml(pin.msgPreview, {}, true, false);
            row = text;
        };
        own ? made(std::make_shared<MessageFromSelfData>(key)) : made(std::make_shared<MessageFromRemoteData>(key));
    }
    row->msgId = pin.msgId;
    row->sender = sender;
    row->time = pin.msgAt;
    row->showTime = row->showName = true;
    row->markerVisible = false;
    row->deliveryState = kDeliveryNone;
    row->messageStyle = messageStyle_t{true, true, own ? 1 : 0, 0, 0};
    m_placeholders[msgId] = row;
    return row;
}

QVariant PinnedChatProxyModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return QVariant();
    const QModelIndex source = mapToSource(index);
    if (source.isValid()) return m_source->data(source, role);
    // mapToSource gives an invalid index for a row past the end as well, so the row is checked
    // again before m_order is read.
    if (index.row() >= static_cast<int>(m_order.size())) return QVariant();
    const auto row = p_Placeholder(m_order[static_cast<size_t>(index.row())]);
    if (!row) return QVariant();
    switch (role) {
        case kChatRoleKind:
            return QVariant::fromValue(row->Type());
        case kChatRoleRow:
            // Readers such as FillReplyReference ask the variant for a pointer to the concrete
            // class, and a pointer to the base would not match. The casts are unchecked, so Type()
            // must agree with the class p_Placeholder made.
            switch (row->Type()) {
                case kChatItemOwnText: return QVariant::fromValue(std::static_pointer_cast<MessageFromSelfData>(row));
                case kChatItemRemoteText: return QVariant::fromValue(std::static_pointer_cast<MessageFromRemoteData>(row));
                case kChatItemOwnImage: return QVariant::fromValue(std::static_pointer_cast<ImageMessageFromSelfData>(row));
                case kChatItemRemoteImage:
                    return QVariant::fromValue(std::static_pointer_cast<ImageMessageFromRemoteData>(row));
                case kChatItemOwnFile: return QVariant::fromValue(std::static_pointer_cast<FileMessageFromSelfData>(row));
                case kChatItemRemoteFile:
                    return QVariant::fromValue(std::static_pointer_cast<FileMessageFromRemoteData>(row));
                default: return QVariant();
            }
        case kChatRoleMessage:
            return QVariant::fromValue(row);
        case kChatRoleFlash:
            return 0.0;
        default:
            return QVariant();
    }
}
