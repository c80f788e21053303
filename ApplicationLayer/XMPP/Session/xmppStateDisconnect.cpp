// The connection listener: connects, disconnects and their classification, the server's
// certificate, stream resumption; and the library's log and ping answers.
#include <gloox/error.h>
#include <gloox/event.h>
#include <gloox/jid.h>
#include <gloox/stanza.h>
#include <gloox/tag.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/ZodeZU.h"
#include "ApplicationLayer/Login/LoginService.h"
#include "ApplicationLayer/Login/LoginSettingsStore.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/XMPP/Extensions/UnreadCountDebounce.h"
#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "ApplicationLayer/XMPP/Session/xmppClientObjects.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionSettings.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionUi.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/TextEscape.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiClock.h"

namespace XMPP {

// Turns what the gloox client reports about its connection into session state, events and
// follow-up work. A lost stream enters through onDisconnect, which settles under the session mutex
// whether the stream may be resumed, reports the loss, and posts the stopping and restarting of
// workers to run outside the callback. Certificate checks, resumption results and session errors
// arrive through their own callbacks and share the same state, so that a later connect knows
// whether it continues the old stream. The library's log passes through the redaction helpers
// before it is written, and ping answers refresh the time of the last pong.
Json::Value DisconnectEventExtra(int streamError, const std::string& streamErrorText, const gloox::StatisticsStruct& stats) {
    Json::Value extra(Json::objectValue);
    extra["streamError"] = streamError;
    extra["streamErrorText"] = streamErrorText;
    const auto number = [&](const char* key, long value) {
        // The gloox counters are long while the JSON field is an int, so a value out of range is
        // pinned to the nearest limit instead of wrapping. Where long has 64 bits, 3000000000
        // bytes are sent as 2147483647.
        extra[key] = static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
    };
    number("totalStanzasSent", stats.totalStanzasSent);
    number("totalStanzasReceived", stats.totalStanzasReceived);
    number("totalBytesSent", stats.totalBytesSent);
    number("totalBytesReceived", stats.totalBytesReceived);
    number("compressedBytesSent", stats.compressedBytesSent);
    number("compressedBytesReceived", stats.compressedBytesReceived);
    number("uncompressedBytesSent", stats.uncompressedBytesSent);
    number("uncompressedBytesReceived", stats.uncompressedBytesReceived);
    number("iqStanzasSent", stats.iqStanzasSent);
    number("iqStanzasReceived", stats.iqStanzasReceived);
    number("messageStanzasSent", stats.messageStanzasSent);
    number("messageStanzasReceived", stats.messageStanzasReceived);
    number("presenceStanzasSent", stats.presenceStanzasSent);
    number("presenceStanzasReceived", stats.presenceStanzasReceived);
    number("s10nStanzasSent", stats.s10nStanzasSent);
    number("s10nStanzasReceived", stats.s10nStanzasReceived);
    // Desktop notifications are always allowed on this platform.
    extra["notificationsAllowed"] = true;
    return extra;
}

namespace {

// Shown once until a certificate is accepted again.
std::atomic<bool> gMismatchAlertShown{false};

// Converts seconds since the epoch, as gloox gives certificate dates, into local time for the log;
// a failed conversion gives an empty string.
std::string LocalTimeText(int when) {
    const time_t t = when;
    // ctime_r needs room for at least 26 characters, so this buffer must not be made smaller than
    // that.
    char text[32] = "";
    if (!ctime_r(&t, text)) return std::string();
    std::string s(text);
    // ctime_r ends its text with a line feed, which would split the log line it is put into.
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// The areas are bit flags, but the switch compares whole values: a combination other than the
// listed groups comes out as "unknown".
const char* AreaName(gloox::LogArea area) {
    switch (area) {
        case gloox::LogAreaClassParser: return "parser";
        case gloox::LogAreaClassConnectionTCPBase: return "tcp";
        case gloox::LogAreaClassClient: return "client";
        case gloox::LogAreaClassClientbase: return "client base";
        case gloox::LogAreaClassComponent: return "component";
        case gloox::LogAreaClassDns: return "dns";
        case gloox::LogAreaClassConnectionHTTPProxy: return "http proxy";
        case gloox::LogAreaClassConnectionSOCKS5Proxy: return "socks proxy";
        case gloox::LogAreaClassConnectionTCPClient: return "tcp client";
        case gloox::LogAreaClassConnectionTCPServer: return "tcp server";
        case gloox::LogAreaClassS5BManager: return "socks manager";
        case gloox::LogAreaClassSOCKS5Bytestream: return "socks bytestream";
        case gloox::LogAreaClassConnectionBOSH: return "bosh";
        case gloox::LogAreaClassConnectionTLS: return "tls";
        case gloox::LogAreaLinkLocalManager: return "link local";
        case gloox::LogAreaAllClasses: return "classes";
        case gloox::LogAreaXmlIncoming: return "receive";
        case gloox::LogAreaXmlOutgoing: return "send";
        case gloox::LogAreaUser: return "user";
        case gloox::LogAreaAll: return "all";
        default: return "unknown";
    }
}

// The text of these elements never reaches the log: message texts (plain and XHTML), SASL
// exchanges, sign-in tokens, keys and secrets.
const char* const kSecretElements[] = {"body", "html", "subject", "auth", "response", "challenge", "success",
                                       "token", "series", "key", "secret", "password", "value"};

}  // namespace

// Matches the exact tag "<body>" and keeps the tags, so "a<body>hi</body>b" becomes
// "a<body>[Redacted]</body>b". RedactSecrets covers tags with attributes and further elements.
std::string RedactMessageBodies(const std::string& text) {
    static const std::string open = "<body>", close = "</body>", redacted = "<body>[Redacted]</body>";
    std::string out;
    size_t from = 0;
    for (;;) {
        const size_t start = text.find(open, from);
        // With no opening tag, end takes the same npos as start, so the one test below ends the
        // loop for a missing opening tag and a missing closing tag alike.
        const size_t end = start == std::string::npos ? start : text.find(close, start + open.size());
        if (end == std::string::npos) break;
        out.append(text, from, start - from).append(redacted);
        // The search goes on behind the closing tag, so text that was already replaced is not
        // looked at again.
        from = end + close.size();
    }
    return out.append(text, from, std::string::npos);
}

// Runs inside gloox's disconnect, possibly on the thread that receives. The reconnect decision is
// made first, then the roster is stored and the cause classified; stopping workers is left to a
// posted task.
void State::onDisconnect(gloox::ConnectionError e) {
    SetConnected(false);
    // Unread counts asked while the link was up are asked again after the next sign-in.
    ClearDebouncedUnreadCountRequests();
    // Called before this method takes the session mutex, so the hook does not run under a lock
    // taken here.
    if (const auto lost = SessionHooks::Get().connectionLost) lost();
    // Read once, so that the decision, the log line and the posted follow-up all rest on the same
    // value even if another thread changes the flag meanwhile.
    const bool receiving = receiving_;
    // Refused credentials are not tried again by themselves, since the same ones would be refused
    // again; any other error leads to a reconnect if the session was receiving and has
    // credentials.
    const bool reconnect = receiving && e != gloox::ConnAuthenticationFailed && HaveCredentials();
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    // Zero means "not disconnected", so a clock reading of 0 is stored as 1. Only the first loss
    // sets the time: failed attempts after it keep the start of the outage until onConnect sets it
    // back to 0.
    if (disconnectTime_ == 0) disconnectTime_ = std::max<uint32_t>(zplat::MonotonicMs32(), 1);
    zumiLog((ZumiFormat("State::onDisconnect should reconnect %1% %2% %3%") % reconnect % static_cast<int>(e) % receiving)
                .str(),
            2);
    // The follow-up stops the send and receive workers, which must not happen from within a
    // callback that one of them may be running.
    if (receiving) Post("XMPP::State::onDisconnect", [this, reconnect] { DisconnectFollowUp(reconnect); });
    // The roster as this stream left it: a change whose storing did not take is stored now,
    // before the next sign-in asks the server for the changes since the stored version.
    if (objects_)
        if (const auto database = AccountDatabase()) {
            const RosterManager& roster = objects_->roster;
            // An empty version means there is no roster state worth keeping, and an equal one
            // means the database already has it; only a differing version is written.
            if (!roster.Version().empty() && database->RosterVersion() != roster.Version())
                database->SaveRoster(roster.Version(), roster.Roster());
        }
    // initialConnectPending_ is cleared by the first successful connect. After that a TLS failure
    // counts as a local close and ends here, with no disconnection event or statistics; the
    // follow-up posted above still runs. During the first connect it goes on to the switch.
    if (e == gloox::ConnTlsFailed && !initialConnectPending_) {
        zumiLog("XMPP: disconnected from server due to local close", 2);
        return;
    }
    zumiLog((ZumiFormat("XMPP: disconnected from server with error: %d") % static_cast<int>(e)).str(), 2);
    // These defaults stand when the client is already gone, so the report below goes out with
    // zeros and an empty text.
    int streamError = 0;
    std::string streamErrorText;
    gloox::StatisticsStruct stats{};
    if (client_) {
        streamError = client_->streamError();
        streamErrorText = client_->streamErrorText("default");
        stats = client_->getStatistics();
    }
    switch (e) {
        // These three leave resume_ and resumed_ alone: the link broke, but the server may still
        // hold the stream, so the next connect can try to resume it. The default branch, in
        // contrast, clears both.
        case gloox::ConnIoError:
        case gloox::ConnDnsError:
        case gloox::ConnTlsFailed:
            zumiLog((ZumiFormat("XMPP: disconnected, can resume; total sent stanzas:%1%, total recv stanzas:%2%") %
                     stats.totalStanzasSent % stats.totalStanzasReceived)
                        .str(),
                    1);
            break;
        case gloox::ConnUserDisconnected:
            // Replaces gloox's text, so the event sent at the end names the user's own disconnect.
            streamErrorText = "User disconnected";
            zumiLog((ZumiFormat("XMPP: user disconnected from server; total sent stanzas:%1%, total recv stanzas:%2%") %
                     stats.totalStanzasSent % stats.totalStanzasReceived)
                        .str(),
                    2);
            break;
        case gloox::ConnAuthenticationFailed: {
            const int authError = client_ ? client_->authError() : 0;
            zumiLog((ZumiFormat("XMPP: authentication failed; reason: %d") % authError).str(), 0);
            // The SASL condition separates an expired password from a wrong one, which decides
            // both the event's reason and the message the login gets.
            const bool expired = client_ && client_->SaslFailureCondition() == "credentials-expired";
            uint32_t eventReason = expired ? kDisconnectCredentialsExpired : kDisconnectAuthFailed;
            LoginEvents::FailedReason loginReason =
                expired ? LoginEvents::FailedReason::PasswordExpired : LoginEvents::FailedReason::IncorrectCredentials;
            using Key = LoginSettingsStore::Key;
            const std::string remembered = LoginSettingsStore::Read(Key::RememberedUsername);
            // The saved sign-in is dropped only if the user chose to stay signed in, a name is
            // remembered and at least one half of the token pair is stored. An expired password
            // keeps it, as the account data itself was not called wrong.
            if (!expired && LoginSettingsStore::ReadStaySignedIn() && !remembered.empty() &&
                (!LoginSettingsStore::Read(Key::AuthToken).empty() || !LoginSettingsStore::Read(Key::AuthSeries).empty())) {
                // The server refused the saved sign-in: the next start asks for it again.
                zumiLog((ZumiFormat("XMPP: clearing saved credentials for user %1%") % remembered).str(), 2);
                for (Key key : {Key::RememberedUsername, Key::RestoredUsername, Key::AuthToken, Key::AuthSeries})
                    LoginSettingsStore::Write(key, std::string());
                // The copies in memory go with the stored ones; otherwise a later connect of this
                // process would offer the refused credentials again.
                password_.clear();
                tokenSignIn_ = false;
                if (client_) client_->setPassword(std::string());
                loginReason = LoginEvents::FailedReason::BadAuthenticationTokens;
            }
            events_.Push(DisconnectionEvent{eventReason});
            // exchange lets just one caller report the result of a sign-in: ReportSignIn and
            // DatabaseKeyFailed clear the same flag. An authentication failure on a later
            // reconnect finds it false and does not reach the login service.
            if (loginResultPending_.exchange(false)) {
                if (auto login = LoginService::Instance()) login->OnFailed(loginReason);
                ReportConnection("authentication failure", 0);
            }
            break;
        }
        default:
            // Stream errors and the remaining causes end the stream for good, so the next connect
            // must open a new one rather than ask to resume.
            resume_ = false;
            resumed_ = false;
            zumiLog((ZumiFormat("XMPP stream error %1% text \"%2%\" total sent stanzas:%3%, total recv stanzas:%4%") %
                     streamError % streamErrorText % stats.totalStanzasSent % stats.totalStanzasReceived)
                        .str(),
                    0);
            break;
    }
    PushDisconnectionEvent(e);
    VavaSendEvent(DisconnectEventExtra(streamError, streamErrorText, stats), "zodezu_event_disconnected_event");
}

// Called by onDisconnect with the session mutex held, which keeps client_ in place while its error
// is read. A cause not singled out here, such as an I/O error, goes out as kDisconnectOther.
void State::PushDisconnectionEvent(gloox::ConnectionError e) {
    uint32_t reason = kDisconnectOther;
    const gloox::StreamError streamError = client_ ? client_->streamError() : gloox::StreamErrorUndefined;
    const std::string text = client_ ? client_->streamErrorText("default") : std::string();
    if (e == gloox::ConnStreamError && streamError == gloox::StreamErrorConflict) {
        const char* report = "stream conflict";
        // One stream error, conflict, covers several causes, and only the server's text tells them
        // apart. The comparison is exact, so a server that words it differently ends in the last
        // branch as kDisconnectOtherConflict.
        if (text == "User removed") {
            zumiLog("User account deleted on server.", 0);
            report = "user removed";
            reason = kDisconnectUserRemoved;
        } else if (text == "Replaced by new connection") {
            zumiLog((ZumiFormat("XMPP Multiple Login Detected %d") % static_cast<int>(streamError)).str(), 0);
            report = "multiple login";
            reason = kDisconnectMultipleLogin;
        } else if (text == "Replaced by new connection due to max sessions") {
            zumiLog((ZumiFormat("XMPP Max number of Sessions Exceeded %d") % static_cast<int>(streamError)).str(), 0);
            report = "excess login";
            reason = kDisconnectTooManySessions;
        } else if (text == "has been kicked") {
            zumiLog("User kicked from server due to policy violation!", 0);
            report = "policy violation";
            reason = kDisconnectPolicyViolation;
        } else {
            zumiLog((ZumiFormat("Unrecognized stream conflict: %1%") % text).str(), 0);
            reason = kDisconnectOtherConflict;
        }
        ReportConnection(report, 0);
    } else if (e == gloox::ConnUserDisconnected) {
        reason = kDisconnectUser;
    } else if (e == gloox::ConnStreamError && streamError == gloox::StreamErrorSystemShutdown) {
        zumiLog("XMPP server shutdown detected", 2);
        // A shutdown sets only this flag; the event's reason stays kDisconnectOther.
        serverShuttingDown_ = true;
    }
    events_.Push(DisconnectionEvent{reason});
}

// The old reconnect worker is stopped first, so that it does not start a connect while the send
// and receive workers are taken down; a new one starts only after both steps.
void State::DisconnectFollowUp(bool reconnect) {
    StopReconnectWorker();
    StopSendRecvWorkers();
    if (reconnect) StartReconnectWorker();
}

// Returning false makes gloox drop the connection with ConnTlsFailed. On the BOSH transport
// gloox's own TLS is switched off in PrepareTransport, so this decision belongs to the TCP
// transport.
bool State::onTLSConnect(const gloox::CertInfo& info) {
    const std::string domain = XmppDomain();
    zumiLog((ZumiFormat("XMPP onTLSConnect -- Certificate: status: %d, issuer: %s, peer: %s, protocol: %s, mac: %s, "
                        "cipher: %s, compression: %sfrom: %s, to: %s") %
             info.status % info.issuer % info.server % info.protocol % info.mac % info.cipher % info.compression %
             LocalTimeText(info.date_from) % LocalTimeText(info.date_to))
                .str(),
            2);
    // The TLS layer checked the chain against the configured authorities, the validity
    // dates and the name (subject alternative names, one-label wildcards) against the
    // domain: any finding fails closed.
    zumiLog((ZumiFormat("XMPP onTLSConnect -- peer: %1%, Server: %2%") % info.server % domain).str(), 2);
    // The status is a set of flags and CertOk is the empty set, so equality means that no check
    // had a finding.
    if (info.status == gloox::CertOk) {
        gMismatchAlertShown = false;
        return true;
    }
    zumiLog((ZumiFormat("XMPP onTLSConnect -- Failed to match certificate to server %1% (status %2%)") % domain %
             info.status)
                .str(),
            0);
    // exchange reads and sets the flag in one step: the first failure shows the box, and the
    // reconnect attempts that fail after it stay silent.
    if (!gMismatchAlertShown.exchange(true)) ui::ShowErrorBox("SSL certificate mismatch");
    return false;
}

// Keeps resumed_ current for onConnect, which reads it to choose between continuing the old stream
// and the full start with carbons, roster and room lists.
void State::onStreamEvent(gloox::StreamEvent event) {
    if (ZumiRuntimeSettings::Instance().disableStreamResumption) return;
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    switch (event) {
        case gloox::StreamEventAuthentication:
            // Each authentication starts from "not resumed"; only the server's confirmation below
            // sets the flag, so a value from an earlier connect cannot linger.
            resumed_ = false;
            break;
        case gloox::StreamEventSMResume:
            zumiLog("XMPP: Requesting stream resumption", 2);
            break;
        case gloox::StreamEventSMResumed:
            zumiLog("XMPP: Stream resumed", 2);
            resumed_ = true;
            break;
        case gloox::StreamEventSMResumeFailed:
            zumiLog("XMPP: Stream resumption failed", 2);
            resume_ = false;
            resumed_ = false;
            // Posted, because it disconnects the client and stops the workers while this callback
            // still runs inside the client's own processing.
            Post("XMPP::State::onStreamEvent", [this] { ResumptionFailed(); });
            break;
        default:
            break;
    }
}

// Drops the half-open connection and starts the session anew, since the server no longer has the
// old stream.
void State::ResumptionFailed() {
    {
        // gloox's plain disconnect drops the stream-management state; onDisconnect runs inside it.
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        // The mutex is recursive, so onDisconnect, which runs within this call on the same thread,
        // can take it again.
        if (client_) client_->disconnect();
    }
    // Runs with the mutex released: callbacks on those workers take it too, and waiting for them
    // while holding it could block both sides.
    StopSendRecvWorkers();
    if (HaveCredentials()) StartSession();
}

void State::onSessionCreateError(const gloox::Error* error) {
    std::string xml;
    if (error) {
        // tag() hands over a newly allocated tag, which the unique_ptr frees. A null error just
        // logs an empty text.
        std::unique_ptr<gloox::Tag> tag(error->tag());
        if (tag) xml = tag->xml();
    }
    zumiLog(xml, 0);
    // Posted for the same reason as the follow-up of a disconnect: the callback must not stop the
    // workers it may be running on.
    Post("XMPP::State::onSessionCreateError", [this] {
        zumiLog("xmpp stopped due to onSessionCreateError", 2);
        StopSendRecvWorkers();
        if (HaveCredentials()) {
            zumiLog("attempting to reconnect due to onSessionCreateError", 2);
            StartReconnectWorker();
        }
    });
}

// Makes one pass for each element name, working on the result of the pass before, and then a pass
// for each attribute. Tags and attribute names stay, so the log still shows the structure of what
// was said.
std::string RedactSecrets(const std::string& text) {
    std::string out = text;
    for (const char* name : kSecretElements) {
        const std::string open = std::string("<") + name, close = std::string("</") + name + ">";
        std::string result;
        size_t from = 0;
        for (;;) {
            size_t start = out.find(open, from);
            // Only this element's name: "<bodyx" or "<keys" are other elements.
            while (start != std::string::npos && start + open.size() < out.size() &&
                   std::string(" />\t\r\n").find(out[start + open.size()]) == std::string::npos)
                start = out.find(open, start + 1);
            if (start == std::string::npos) break;
            // The tag may carry attributes, so its end is searched for separately. For
            // "<body>hi</body>" start is 0, tagEnd 5 and end 8: "<body>" is copied, "[Redacted]"
            // added, and the copy resumes at "</body>".
            const size_t tagEnd = out.find('>', start);
            if (tagEnd == std::string::npos) break;
            // "<token/>" has no text to hide; without this case the search would run on to the
            // closing tag of some later element and swallow all between.
            if (out[tagEnd - 1] == '/') {  // empty element
                result.append(out, from, tagEnd + 1 - from);
                from = tagEnd + 1;
                continue;
            }
            const size_t end = out.find(close, tagEnd);
            result.append(out, from, tagEnd + 1 - from).append("[Redacted]");
            // Text cut off before the closing tag: all that remains may belong to the secret, so
            // it is dropped.
            if (end == std::string::npos) {
                from = out.size();
                break;
            }
            from = end;
        }
        out = result.append(out, from, std::string::npos);
    }
    // Credentials carried as attributes (TURN services, SASL mechanisms' data).
    for (const char* attribute : {"password=", "username=", "secret=", "token="}) {
        for (size_t at = out.find(attribute); at != std::string::npos; at = out.find(attribute, at + 1)) {
            const size_t quote = at + std::strlen(attribute);
            if (quote >= out.size() || (out[quote] != '\'' && out[quote] != '"')) continue;
            const size_t end = out.find(out[quote], quote + 1);
            if (end == std::string::npos) break;
            // Only what stands between the quotes is replaced: password='abc' becomes
            // password='[Redacted]'. The quote that opened the value must close it, so the other
            // kind may occur inside.
            out.replace(quote + 1, end - quote - 1, "[Redacted]");
        }
    }
    return out;
}

// Maps gloox's levels to the log's: errors to 0, warnings to 1, and debug to 2, the last only with
// the verbose option.
void State::handleLog(gloox::LogLevel level, gloox::LogArea area, const std::string& message) {
    // CreateNewClient does not subscribe to the XML areas; this test keeps whole stanzas out even
    // if that mask is widened.
    if (area == gloox::LogAreaXmlIncoming || area == gloox::LogAreaXmlOutgoing) return;
    int ourLevel = 2;
    std::string text = RedactSecrets(message);
    if (level == gloox::LogLevelDebug) {
        if (!ZumiCommandLine().xmppVerbose) return;
    } else if (level == gloox::LogLevelWarning) {
        ourLevel = 1;
    } else if (level == gloox::LogLevelError) {
        ourLevel = 0;
    }
    // Nothing the library says may carry the password, plain or in its SASL PLAIN form.
    std::string password, user;
    {
        // The lock covers only the copying, not the search or the writing of the log. As it is
        // recursive, a message logged while this thread already holds it does not block.
        std::lock_guard<std::recursive_mutex> g(sessionMutex_);
        password = password_;
        user = gloox::JID(jid_).username();
    }
    if (!password.empty()) {
        // SASL PLAIN joins an empty authorization name, the user and the password with zero bytes:
        // "ann" and "pw" give 7 bytes. The first zero needs the count constructor, as a "\0"
        // literal would make an empty string.
        const std::string plain = std::string(1, '\0') + user + '\0' + password;
        for (const std::string& secret : {password, Base64Encode(plain)})
            for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
                text.replace(at, secret.size(), "[Redacted]");
    }
    zumiLog((ZumiFormat("XMPP Log (area: %s): %s") % AreaName(area) % text).str(), ourLevel);
}

void State::handleEvent(const gloox::Event& event) {
    if (event.eventType() != gloox::Event::PingPong) return;
    // Answers are matched by id alone: only the server's own counts.
    if (const gloox::Stanza* stanza = event.stanza()) {
        const gloox::JID& from = stanza->from();
        // A sender, if given, must be the bare domain, so an answer from a contact or a room does
        // not count. One without a sender passes, since a server may leave it out when answering
        // its own client.
        if (from && from.bare() != XmppDomain()) return;
    }
    zumiLog("State::handleEvent XMPP pong", 2);
    // The same two fields are set by onConnect, so a new stream starts as if a ping had just been
    // answered.
    lastPong_ = GetTickMs();
    pingUnanswered_ = false;
}

}  // namespace XMPP
