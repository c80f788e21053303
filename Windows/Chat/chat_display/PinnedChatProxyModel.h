#pragma once
// The pinned messages of one conversation as a flat list: a pin whose message is loaded
// shows the conversation's row, any other a placeholder built from the pin record.
#include <QAbstractProxyModel>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Windows/Chat/chat_display/ChatMessageListModel.h"

class PinnedChatProxyModel : public QAbstractProxyModel {
    Q_OBJECT
public:
    explicit PinnedChatProxyModel(QObject* parent = nullptr);
    ~PinnedChatProxyModel() override;

    void setSourceChatModel(ChatMessageListModel* model);
    std::vector<pinnedMessage> pinnedMessages() const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // The base asks the source, which may hold none of the pinned messages.
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;

public slots:
    void onPinsReset();
    void onPinAddedOrUpdated(pinnedMessage pin);
    void onPinRemoved(std::string msgId);
    void onSourceModelReset();
    void onSourceRowsInserted(const QModelIndex& parent, int first, int last);
    void onSourceRowsRemoved(const QModelIndex& parent, int first, int last);
    void onSourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);

private:
    void p_RebuildPins();
    void p_SortPins();
    void p_RefreshAllRows();
    std::shared_ptr<ChatMessageData> p_Placeholder(const std::string& msgId) const;

    ChatMessageListModel* m_source = nullptr;
    std::unordered_map<std::string, pinnedMessage> m_pins;
    std::vector<std::string> m_order;
    mutable std::unordered_map<std::string, std::shared_ptr<ChatMessageData>> m_placeholders;
};
