#pragma once
// Puts the "mention everybody" row in front of a room's members for the mention popup.
#include <QAbstractProxyModel>

enum MentionAdditionalOptions { MentionNone = 0, MentionAll = 1 };
Q_DECLARE_METATYPE(MentionAdditionalOptions)

constexpr int MentionOptionRole = Qt::UserRole + 10;

class MentionListAdditionalOptionsModel : public QAbstractProxyModel {
    Q_OBJECT
public:
    using QAbstractProxyModel::QAbstractProxyModel;

    void setSourceModel(QAbstractItemModel* model) override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;

public slots:
    void onSourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);
    // Views learn of a change before it happens (begin) and after (end), as Qt requires;
    // announcing both after the source changed leaves views reading rows that are gone.
    void onSourceRowsAboutToBeInserted(const QModelIndex& parent, int start, int end);
    void onSourceRowsInserted(const QModelIndex& parent, int start, int end);
    void onSourceRowsAboutToBeRemoved(const QModelIndex& parent, int start, int end);
    void onSourceRowsRemoved(const QModelIndex& parent, int start, int end);
    void onSourceModelAboutToBeReset();
    void onSourceModelReset();
};
