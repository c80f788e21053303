#pragma once
// The clinic client's place in the program: the XMPP session's sign-ins, the account's
// sign-out, the peer calls' question before a call, the address book for the patients.
void RegisterClinic();

// The "upload_file" button of a saved file's notification: the file goes to the record of the
// visit its metadata names, on a worker (the upload blocks). RegisterClinic registers it too.
void RegisterClinicNotificationActions();

// A patient's client that refused the move into the provider's meeting: the pending move ends
// as failed and the provider is told by name. RegisterClinic registers it too.
void RegisterClinicMoveAnswers();
