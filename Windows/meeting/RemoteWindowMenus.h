#pragma once
// The remote camera window's end-call button: what ending the call with one participant
// means with and without a meeting. Qt thread only.
#include <QString>

#include "ApplicationLayer/UID/UID.h"

class QMenu;
class QWidget;

// A one-to-one call (no meeting runs) hangs up every call of the participant; an ad-hoc
// meeting of two leaves at once; a larger or arranged meeting asks with a menu (leave the
// call, or remove the participant) opened under anchor. Returns that menu, else null.
// name is the participant's display name, shown as plain text.
QMenu* EndCallWithParticipant(QWidget* window, QWidget* anchor, const UID& user, const QString& name);
