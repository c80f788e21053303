#pragma once
// The welcome window's part of the program: its window, the session loop's passes, the user's
// "Try now" reaching the XMPP session and the sign-out reaching the welcome machine. Called
// once by the program before start-up.
void RegisterWelcomeWindow();
