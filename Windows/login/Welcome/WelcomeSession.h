#pragma once
// The session loop's pass: one welcome machine from start to the end of its session, and
// the quit path's request to end it.
#include <functional>

class IWelcomeWindowFactory;

// The factory each pass hands to its machine (the GUI proxy's, registered at start-up).
// Without one a pass runs without a visible welcome window.
void SetWelcomeWindowFactoryCreator(std::function<IWelcomeWindowFactory*()> creator);

// One pass: starts a machine, waits until it finishes and, after a sign-in, until the
// session ends; quits the client (zumiQuitApp) when the pass asked to exit. Returns at once
// when gApplicationQuitting is already set.
void WelcomeSessionPass();

// Quit: ends the running machine's session (SignedOut) when it is signed in; a pass still
// signing in is ended as by the tray's Exit.
void WelcomeEndSession();

// Session start: marks the running machine's session as started and tells it.
void WelcomeSessionStarted();
// Restart: a running machine that has not finished is asked to exit (Cancel).
void WelcomeExitForRestart();
// The web page is ready: the running machine goes on to the sign-in (StartLogin).
void WelcomeStartLogin();

// Hands start-up, the session loop, quit and restart the calls above.
void RegisterWelcomeLifecycleHooks();
