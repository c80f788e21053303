#pragma once
// What every HTTP transfer of the client shares: the common libcurl settings and user
// agent, the proxy for an address (from the proxy environment variables or the desktop's
// proxy settings, configuration scripts included) and the process-wide store of the proxy
// credentials the user typed.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "Tools/Events/EventSignal.h"
#include "Tools/URL/zumiProxyRules.h"

// The only key of the credentials store.
inline constexpr const char* kProxyCredentialsKey = "Zumi";
// Longest proxy host or bypass list accepted.
inline constexpr size_t kProxyTextMax = 4095;

struct ProxyCredentials {
    std::string user;
    std::string password;
};

// Asks the user for proxy credentials (key, text) and blocks until the answer; none when
// the user gives none. The application shell registers its sign-in prompt here; while
// nothing is registered, a proxy that demands credentials is answered with none.
using ProxyCredentialsProvider =
    std::function<std::optional<ProxyCredentials>(const std::string& key, const std::string& text)>;
void SetProxyCredentialsProvider(ProxyCredentialsProvider provider);
// The application shell's proxy sign-in prompt (createProxyAuthWindow): shows the dialog, or
// reuses the one pending for the key, and answers through the future.
using ProxyAuthWindowFactory = std::function<std::shared_future<std::optional<ProxyCredentials>>(
    const std::string& key, const std::string& text)>;
// Why a wait for the prompt's answer must end with none (empty: it may go on waiting); asked
// before the prompt opens and while the answer is awaited.
using ProxyPromptWaitEnd = std::function<std::string()>;
// Makes the provider that prompt, waiting on its answer; null unbinds it.
void SetCreateProxyAuthWindow(ProxyAuthWindowFactory createProxyAuthWindow, ProxyPromptWaitEnd waitEnd = {});

// Guards the store; callers of EraseProxyCredentials hold it.
std::mutex& ProxyCredentialsMutex();
std::optional<ProxyCredentials> FindProxyCredentials(const std::string& key);
// The same, and the count of answers stored so far read with it.
std::optional<ProxyCredentials> FindProxyCredentials(const std::string& key, uint64_t& answers);
// How many answers of the user to the proxy prompt were stored so far.
uint64_t ProxyCredentialsAnswers();
// Emitted after an answer of the user was stored (on the thread that asked him), for a
// transport waiting to retry with it.
EventSignal<>& ProxyCredentialsAnsweredSignal();
// The stored credentials, or the provider's answer, which is then stored.
std::optional<ProxyCredentials> GetProxyCredentials(const std::string& text);
// Removes the entries of key; the caller holds ProxyCredentialsMutex().
size_t EraseProxyCredentials(const std::string& key);
// For a request the proxy refused with 407 when it offered `refused` (none: it offered none):
// the stored credentials go when they are the refused ones; others stay, for they were stored
// after that request began (the user answered meanwhile) and are still to be tried. Returns
// whether credentials are stored now. The caller holds ProxyCredentialsMutex().
bool EraseRefusedProxyCredentials(const std::optional<ProxyCredentials>& refused);
// For a transport that cannot wait for the user (the XMPP connection, which the proxy refused
// with 407 on an attempt that offered `refused`, none when it offered none): stored credentials
// that are the refused ones go and the user is asked on a worker (one prompt at a time); what he
// gives is stored for the transport's next attempt. Credentials stored after the attempt began
// (the user answered meanwhile) stay and nobody is asked. Returns at once.
void RequestProxyCredentials(const std::string& text, const std::optional<ProxyCredentials>& refused);

// Certificate and host checks (against the CA bundle named by $ZUMI_CA_BUNDLE when set),
// authentication methods for server and proxy, user agent.
void SetCurlCommonOptions(CURL* handle);
// The common options plus the proxy for the handle's address.
bool SetCurlSystemProxy(CURL* handle);

// The proxy for url from the system's settings (SystemProxySettings): host (empty: direct),
// port (0: none) and a comma-separated bypass list. With a configuration script, the script's
// answer decides (its first PROXY entry; DIRECT only: direct, true); a script that cannot be
// run or answers nothing usable falls back to the fixed list. False when no proxy is
// configured for the address's scheme or the setting is unusable.
bool GetProxyForUrl(const std::string& url, std::string& host, int& port, std::string& bypass);
// The proxy environment variables when any proxy variable is set, else the desktop's proxy
// settings (a configuration script, automatic detection, or a fixed list with its ignored
// hosts).
ProxySettingsInput SystemProxySettings();
// https_proxy (else HTTPS_PROXY) and http_proxy as scheme entries, no_proxy (else NO_PROXY)
// as the bypass list.
ProxySettingsInput ProxySettingsFromEnvironment();
// "host:port" or "[v6]:port" into its parts; a port that is not a number up to 65535 leaves
// port unchanged.
void SplitHostPort(const std::string& text, std::string& host, int& port);

// "<app id>/<version> <system> <platform>" without any ":".
const std::string& GetUserAgent();
std::string BuildUserAgent(const std::string& appId, const std::string& version, const std::string& system,
                           const std::string& platform);
