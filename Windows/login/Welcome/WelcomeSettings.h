#pragma once
// Hosts and addresses the sign-in pages point users to. Each is an install value
// (Software\Zumi\Client) with a default; the pre-login parameter "userServicesUrl" replaces
// the user-services host.
#include <string>

// Registers for the server's "userServicesUrl"; call once at start.
void WelcomeSettingsRegister();

// "https://" + host + path; empty (and a log line) when the host is empty or names a
// scheme other than https.
std::string WelcomeUserServicesUrl(const std::string& path);
std::string WelcomeSupportUrl(const std::string& path);
std::string WelcomeSupportEmail();
// The help page: "-url_help" or the install value "URLHelp" when given, else the support page.
std::string WelcomeHelpUrl();
// True while the settings fetch before sign-in keeps failing (see getPreLoginParameters).
bool WelcomeServiceUnreachable();

// Tests: back to the install values and defaults.
void WelcomeSettingsResetForTesting();
