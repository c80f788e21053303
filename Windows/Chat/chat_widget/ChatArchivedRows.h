#pragma once
// The row content of a stored message, as the conversation widgets show history pages.
#include <memory>

#include "ApplicationLayer/zumiMessageArchiveService/ArchivedContent.h"
#include "Windows/Chat/chat_display/ChatItemData.h"

std::shared_ptr<MessageContent> ArchivedRowContent(const ResultChatMessage& record);
