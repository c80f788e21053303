#pragma once
// The pages of the main window, one sidebar entry each, plus the entry of the more-options menu.
#include <QMetaType>

enum class SidebarItemType { Chats = 0, Contacts = 1, RecentCalls = 2, Settings = 3, Clinic = 4, MoreOptions = 5 };

Q_DECLARE_METATYPE(SidebarItemType)
