#pragma once
// What the session reads of the client's settings, in one place: the XMPP domain and the
// address override, the transports, the certificate authorities and the status check.
#include <cstdint>
#include <string>

namespace XMPP {

// The XMPP domain: the name the server's certificate must carry.
std::string XmppDomain();
// "-xmpp_server_address": where to connect instead of the domain; empty host for none.
struct ServerAddress {
    std::string host;
    int port = -1;  // -1: the transport's default
};
ServerAddress ServerAddressOverride();
// The host the transports connect to: the override, else the domain.
std::string ConnectHost();

bool PreferBosh();  // "-xmpp_bosh"
// TLS on the TCP transport: required unless "-no_require_tls" was given for a loopback server,
// the only case where a server may be reached without it.
bool TcpTlsRequired();
bool IsLoopbackHost(const std::string& host);

// The PEM bundle of the certificate authorities the XMPP transports trust: the setting (tests,
// a private deployment through $ZUMI_CA_BUNDLE), else the system bundle.
std::string CaBundle();
void SetCaBundle(const std::string& path);  // empty restores the default

// BOSH runs over HTTPS on port 443 unless a setting names another port (the install value
// "XMPPBoshPort", or the setter).
int BoshPort();
void SetBoshPort(int port);  // 0 restores 443
// Whether BOSH has somewhere to go: always for the service's own server; for a server given by
// address (host and port) only when a setting names its BOSH port, since port 443 of that host
// is nothing anyone gave.
bool BoshEndpointKnown();

// The XMPP status endpoint; used only over https.
std::string StatusUrl();
void SetStatusUrl(const std::string& url);
// Registers the server-parameter target that delivers the status URL (once per process).
void RegisterSettingTargets();

}  // namespace XMPP
