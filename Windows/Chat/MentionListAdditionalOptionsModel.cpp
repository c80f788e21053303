/*
 * Shows a source model with one extra row in front, so proxy row n stands for source row n - 1 and
 * row 0 has no source. Nothing is stored here: row counts and data are read from the source at
 * each call. The source's signals are passed on with rows moved by one, which keeps attached views
 * in step.
 */
#include "Windows/Chat/MentionListAdditionalOptionsModel.h"

void MentionListAdditionalOptionsModel::setSourceModel(QAbstractItemModel* model) {
    beginResetModel();
    // Has to run before the base call, while sourceModel() still names the old model. It also
    // keeps a model that is set twice from being connected twice, which would open every insertion
    // or removal two times.
    if (QAbstractItemModel* old = sourceModel()) disconnect(old, nullptr, this, nullptr);
    QAbstractProxyModel::setSourceModel(model);
    if (model) {
        connect(model, &QAbstractItemModel::dataChanged, this, &MentionListAdditionalOptionsModel::onSourceDataChanged);
        connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
                &MentionListAdditionalOptionsModel::onSourceRowsAboutToBeInserted);
        connect(model, &QAbstractItemModel::rowsInserted, this, &MentionListAdditionalOptionsModel::onSourceRowsInserted);
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                &MentionListAdditionalOptionsModel::onSourceRowsAboutToBeRemoved);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &MentionListAdditionalOptionsModel::onSourceRowsRemoved);
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this,
                &MentionListAdditionalOptionsModel::onSourceModelAboutToBeReset);
        connect(model, &QAbstractItemModel::modelReset, this, &MentionListAdditionalOptionsModel::onSourceModelReset);
    }
    endResetModel();
}

QModelIndex MentionListAdditionalOptionsModel::index(int row, int column, const QModelIndex& parent) const {
    // hasIndex checks the position against rowCount and columnCount, so the row just past the last
    // member gives an invalid index.
    return hasIndex(row, column, parent) ? createIndex(row, column) : QModelIndex();
}

QModelIndex MentionListAdditionalOptionsModel::parent(const QModelIndex&) const { return {}; }

int MentionListAdditionalOptionsModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    if (!sourceModel()) return 1;
    // Read live from the source, so the count changes at the moment the source changes, between
    // the begin and end signals passed on below.
    return sourceModel()->rowCount() + 1;
}

int MentionListAdditionalOptionsModel::columnCount(const QModelIndex& parent) const {
    if (!sourceModel()) return 0;
    // The invalid root index maps to the source's root, so this is the source's top-level column
    // count.
    return sourceModel()->columnCount(mapToSource(parent));
}

QVariant MentionListAdditionalOptionsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    // The extra row answers MentionOptionRole and no other role, not even the display role, so
    // whoever draws it must ask for that one. Other rows pass the role on unchanged;
    // MUCChatMemberListModel, for example, gives an invalid value for it.
    if (index.row() == 0)
        return role == MentionOptionRole ? QVariant::fromValue(MentionAll) : QVariant();
    if (!sourceModel()) return {};
    return sourceModel()->data(mapToSource(index), role);
}

Qt::ItemFlags MentionListAdditionalOptionsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // The extra row has no source index to ask, so its flags are fixed here to let it be chosen
    // like a member.
    if (index.row() == 0 || !sourceModel()) return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    return sourceModel()->flags(mapToSource(index));
}

// Proxy row 3 gives source row 2; row 0 gives an invalid index, so callers handle that row before
// mapping.
QModelIndex MentionListAdditionalOptionsModel::mapToSource(const QModelIndex& proxyIndex) const {
    if (!sourceModel() || !proxyIndex.isValid() || proxyIndex.row() == 0) return {};
    return sourceModel()->index(proxyIndex.row() - 1, proxyIndex.column());
}

// The reverse of mapToSource: source row 0 gives proxy row 1, and no source row maps to row 0.
QModelIndex MentionListAdditionalOptionsModel::mapFromSource(const QModelIndex& sourceIndex) const {
    if (!sourceModel() || !sourceIndex.isValid()) return {};
    return createIndex(sourceIndex.row() + 1, sourceIndex.column());
}

void MentionListAdditionalOptionsModel::onSourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                                            const QList<int>& roles) {
    emit dataChanged(mapFromSource(topLeft), mapFromSource(bottomRight), roles);
}

void MentionListAdditionalOptionsModel::onSourceRowsAboutToBeInserted(const QModelIndex&, int start, int end) {
    // Source rows 2 to 4 are announced as 3 to 5. Even an insertion at source row 0 lands at row
    // 1, below the extra row. The parent is ignored, as the rows are treated as a flat list.
    beginInsertRows({}, start + 1, end + 1);
}

void MentionListAdditionalOptionsModel::onSourceRowsInserted(const QModelIndex&, int, int) { endInsertRows(); }

void MentionListAdditionalOptionsModel::onSourceRowsAboutToBeRemoved(const QModelIndex&, int start, int end) {
    beginRemoveRows({}, start + 1, end + 1);
}

void MentionListAdditionalOptionsModel::onSourceRowsRemoved(const QModelIndex&, int, int) { endRemoveRows(); }

// The reset is passed on in two halves, so views drop their indexes before the source replaces its
// rows.
void MentionListAdditionalOptionsModel::onSourceModelAboutToBeReset() { beginResetModel(); }

void MentionListAdditionalOptionsModel::onSourceModelReset() { endResetModel(); }
