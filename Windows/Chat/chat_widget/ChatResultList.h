#pragma once
// A page of archived messages as the conversation widgets pass it through queued signals.
#include <QMetaType>
#include <vector>

#include "ApplicationLayer/zumiMessageArchiveService/ArchivedContent.h"

using resultChatMessageList_t = std::vector<ResultChatMessage>;
Q_DECLARE_METATYPE(resultChatMessageList_t)
