#include "Tools/URL/URL_GETer.h"

#include <cxxabi.h>
#include <strings.h>

#include <algorithm>
#include <boost/system/system_error.hpp>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <typeinfo>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/BoundedCopy.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/zumiProxy.h"
#include "Tools/URL/zumiVersion.h"
#include "Tools/Text/zumiStringUtils.h"

namespace zmt {

namespace {

constexpr double kSlowNameLookupSeconds = 5.0;

class CurlErrorCategory : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "curl error"; }
    std::string message(int value) const override {
        const char* text = curl_easy_strerror(static_cast<CURLcode>(value));
        return (ZumiFormat("(%1%) %2%") % value % (text && *text ? text : "unknown curl error")).str();
    }
};

class HttpErrorCategory : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "http response code"; }
    std::string message(int value) const override { return (ZumiFormat("http response code of %1%") % value).str(); }
};

class GeterErrorCategory : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "URL_GETer error"; }
    std::string message(int value) const override {
        if (value == URL_GETer::kCannotParse) return "Cannot parse the fetched document";
        if (value == URL_GETer::kRefusedAddress) return "The address may not be requested";
        return "Unknown error";
    }
};

struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

Origin OriginOf(const std::string& url) {
    Origin origin;
    CURLU* u = curl_url();
    if (!u) return origin;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        auto part = [&](CURLUPart which, unsigned flags) {
            char* text = nullptr;
            std::string out;
            if (curl_url_get(u, which, &text, flags) == CURLUE_OK && text) out = text;
            curl_free(text);
            return AsciiLower(out);
        };
        origin.scheme = part(CURLUPART_SCHEME, 0);
        origin.host = part(CURLUPART_HOST, 0);
        origin.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    }
    curl_url_cleanup(u);
    return origin;
}

// An address for a log line: no query and no user information.
std::string LogAddress(const std::string& url) {
    std::string stripped = URL_GETer::StripQuery(url);
    size_t scheme = stripped.find("://");
    size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    size_t at = stripped.find('@', hostStart);
    size_t slash = stripped.find('/', hostStart);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) stripped.erase(hostStart, at + 1 - hostStart);
    return stripped;
}

bool IsAuthorizationLine(const char* line) {
    static constexpr char kName[] = "Authorization:";
    return strncasecmp(line, kName, sizeof kName - 1) == 0;
}

}  // namespace

namespace internal {
const boost::system::error_category& curl_error_category() {
    static const CurlErrorCategory category;
    return category;
}
}  // namespace internal

const boost::system::error_category& http_error_category() {
    static const HttpErrorCategory category;
    return category;
}

const boost::system::error_category& URL_GETer::error_category() {
    static const GeterErrorCategory category;
    return category;
}

static size_t WriteCallback(char* data, size_t size, size_t count, void* getter) {
    return static_cast<URL_GETer*>(getter)->OnData(data, size * count);
}

URL_GETer::URL_GETer() {
    handle = curl_easy_init();
    if (!handle) throw std::runtime_error("curl_easy_init failure");
    try {
        curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        SetOption(CURLOPT_WRITEDATA, static_cast<void*>(this));
        SetOption(CURLOPT_WRITEFUNCTION, &WriteCallback);
        SetCurlCommonOptions(handle);
    } catch (...) {
        curl_easy_cleanup(handle);
        throw;
    }
}

URL_GETer::~URL_GETer() {
    curl_easy_cleanup(handle);
    curl_slist_free_all(headers);
    curl_slist_free_all(withheld_headers_);
    curl_mime_free(multipart);
}

template <class T>
void URL_GETer::SetOption(CURLoption option, T value) {
    CURLcode result = curl_easy_setopt(handle, option, value);
    if (result != CURLE_OK) ThrowCurl(result);
}

void URL_GETer::ThrowCurl(CURLcode result) const {
    throw boost::system::system_error(boost::system::error_code(result, internal::curl_error_category()), Describe());
}

std::string URL_GETer::Describe() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string text = std::string("class ") + (status == 0 && demangled ? demangled.get() : mangled);
    if (!label.empty()) text += "{" + label + "}";
    return text;
}

// ---- Requests ----

bool URL_GETer::Run(const std::string& url) {
    Reset();
    if (multipart) SetOption(CURLOPT_MIMEPOST, multipart);
    SetOption(CURLOPT_URL, url.c_str());
    if (!ConfigureProxy()) return false;
    OnBeforeTransfer();
    if (!ok) return false;
    if (!headers) SetDefaultHeaders();
    if (!ok) return false;
    // Credentials never travel in clear text.
    ApplyCredentials(OriginOf(url).scheme == "https");
    if (!PerformFollowingRedirects(url)) return false;
    ReadContentType();
    OnAfterTransfer();
    if (!ok) return false;
    if (IsSuccess()) return true;
    error = stored_error.failed() ? stored_error : boost::system::error_code(http_status, http_error_category());
    ok = false;
    return false;
}

bool URL_GETer::RunHead(const std::string& url) {
    SetOption(CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_POST, 0L);
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));
    has_post_data_ = false;  // HTTPGET dropped the post data
    SetOption(CURLOPT_URL, url.c_str());
    SetOption(CURLOPT_NOBODY, 1L);
    bool result = false;
    try {
        result = Run(url);
    } catch (...) {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
        throw;
    }
    SetOption(CURLOPT_NOBODY, 0L);
    return result;
}

void URL_GETer::Reset() {
    ok = true;
    http_status = -1;
    body.str("");
    body.clear();
    content_type.clear();
    redirect_count = 0;
    error.clear();
    stored_error.clear();
    body_received = 0;
}

void URL_GETer::SetUrl(const std::string& url) { SetOption(CURLOPT_URL, url.c_str()); }

void URL_GETer::OnBeforeTransfer() {}
void URL_GETer::OnAfterTransfer() {}
bool URL_GETer::IsSuccess() { return http_status >= 200 && http_status <= 299; }

void URL_GETer::OnTransferDone(CURLcode transfer_result) {
    // A transfer libcurl could not complete (refused, cut, timed out) fails with its code.
    if (transfer_result != CURLE_OK) {
        error = boost::system::error_code(transfer_result, internal::curl_error_category());
        ok = false;
        return;
    }
    long status = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) http_status = static_cast<int32_t>(status);
    ReadContentType();
    OnAfterTransfer();
    if (IsSuccess()) return;
    error = stored_error.failed() ? stored_error : boost::system::error_code(http_status, http_error_category());
    ok = false;
}

size_t URL_GETer::OnData(const char* data, size_t length) {
    if (max_body == 0) {
        body.write(data, static_cast<std::streamsize>(length));
        return length;
    }
    if (body_received < max_body) {
        size_t take = std::min<size_t>(length, max_body - body_received);
        body.write(data, static_cast<std::streamsize>(take));
        body_received += static_cast<uint32_t>(take);
    }
    // 0 makes libcurl stop with CURLE_WRITE_ERROR, which CheckCurlResult takes as success.
    return body_received < max_body ? length : 0;
}

// ---- Settings carried from request to request ----

void URL_GETer::SetPostData(const std::string& data) {
    SetOption(CURLOPT_POSTFIELDSIZE, static_cast<long>(data.size()));
    SetOption(CURLOPT_COPYPOSTFIELDS, data.c_str());
    SetOption(CURLOPT_POST, 1L);
    has_post_data_ = true;
}

void URL_GETer::SetCredentials(const std::string& user, const std::string& password) {
    SetOption(CURLOPT_USERNAME, user.c_str());
    SetOption(CURLOPT_PASSWORD, password.c_str());
    SetOption(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    user_ = user;
    password_ = password;
    has_credentials_ = true;
}

void URL_GETer::SetDefaultHeaders() {
    headers = curl_slist_append(headers, "Pragma: no-cache");
    headers = curl_slist_append(headers, (std::string("X-Zumi-Version: ") + GetAppVersion()).c_str());
    SetOption(CURLOPT_HTTPHEADER, headers);
}

void URL_GETer::SetHeader(const std::string& line) {
    if (!headers) SetDefaultHeaders();
    const std::string name = line.substr(0, line.find(':'));
    // libcurl sends a line as given: a break inside it (a value taken from some server's
    // answer) would add header lines, or a body, of that server's choosing. Only the name is
    // logged: the value may be a credential.
    const std::string breaks("\r\n\0", 3);
    if (line.find_first_of(breaks) != std::string::npos) {
        zumiLog((ZumiFormat("%1% Warning:  header line \"%2%\" refused: it holds a line break or a zero byte.") %
                 Describe() % name.substr(0, name.find_first_of(breaks)))
                    .str(),
                0);
        return;
    }
    curl_slist* kept = nullptr;
    for (curl_slist* item = headers; item; item = item->next) {
        std::string existing = item->data;
        if (existing.substr(0, existing.find(':')) != name) kept = curl_slist_append(kept, item->data);
    }
    kept = curl_slist_append(kept, line.c_str());
    // The handle still points at the old list until it is given the new one.
    curl_slist* old = headers;
    headers = kept;
    SetOption(CURLOPT_HTTPHEADER, headers);
    curl_slist_free_all(old);
}

void URL_GETer::ResetHeaders() {
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_slist_free_all(headers);
    curl_slist_free_all(withheld_headers_);
    headers = nullptr;
    withheld_headers_ = nullptr;
    SetDefaultHeaders();
}

curl_mimepart* URL_GETer::AddFormField(const std::string& name) {
    if (!multipart) multipart = curl_mime_init(handle);
    curl_mimepart* part = multipart ? curl_mime_addpart(multipart) : nullptr;
    if (part && curl_mime_name(part, name.c_str()) != CURLE_OK) return nullptr;
    return part;
}

CURLcode URL_GETer::AddFormBuffer(const std::string& name, const std::string& file_name,
                                  const std::string& content_type_text, const void* data, size_t length) {
    curl_mimepart* part = AddFormField(name);
    if (!part) return CURLE_OUT_OF_MEMORY;
    CURLcode result = curl_mime_filename(part, file_name.c_str());
    if (result == CURLE_OK) result = curl_mime_type(part, content_type_text.c_str());
    if (result == CURLE_OK) result = curl_mime_data(part, static_cast<const char*>(data), length);
    return result;
}

void URL_GETer::SetProgressCallback(void* data, curl_xferinfo_callback function) {
    SetOption(CURLOPT_XFERINFODATA, data);
    SetOption(CURLOPT_XFERINFOFUNCTION, function);
    SetOption(CURLOPT_NOPROGRESS, 0L);
}

void URL_GETer::SetDebugCallback(curl_debug_callback function) {
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, function);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
}

void URL_GETer::ApplyCredentials(bool allowed) {
    if (has_credentials_) {
        SetOption(CURLOPT_USERNAME, allowed ? user_.c_str() : static_cast<const char*>(nullptr));
        SetOption(CURLOPT_PASSWORD, allowed ? password_.c_str() : static_cast<const char*>(nullptr));
    }
    if (!headers) return;
    curl_slist* previous = withheld_headers_;
    withheld_headers_ = nullptr;
    if (allowed) {
        SetOption(CURLOPT_HTTPHEADER, headers);
    } else {
        for (curl_slist* item = headers; item; item = item->next)
            if (!IsAuthorizationLine(item->data)) withheld_headers_ = curl_slist_append(withheld_headers_, item->data);
        SetOption(CURLOPT_HTTPHEADER, withheld_headers_);
    }
    curl_slist_free_all(previous);
}

// ---- Queries ----

std::string URL_GETer::GetEffectiveUrl() {
    char* url = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) return {};
    return url;
}

std::string URL_GETer::UrlEscape(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string URL_GETer::StripQuery(const std::string& url) {
    size_t q = url.find('?');
    if (q == std::string::npos) return url;
    return url.substr(0, q) + "<params_stripped>";
}

void URL_GETer::ReadContentType() {
    char* type = nullptr;
    CURLcode result = curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type);
    if (result != CURLE_OK) ThrowCurl(result);
    content_type.clear();
    std::string text = type ? type : "";
    size_t start = 0;
    for (;;) {
        size_t semi = text.find(';', start);
        content_type.push_back(text.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
}

// ---- Proxy ----

bool URL_GETer::ConfigureProxy() {
    const std::string url = GetEffectiveUrl();
    if (url.empty()) return false;
    std::string host, bypass;
    int port = 0;
    if (!use_proxy) {
        // An empty text turns proxies off, also those the environment names to libcurl.
        proxy_in_use.clear();
        return curl_easy_setopt(handle, CURLOPT_PROXY, "") == CURLE_OK;
    }
    if (!proxy_host_override.empty()) {
        if (proxy_host_override.size() > kProxyTextMax)
            ThrowStringOverflow(kProxyTextMax, proxy_host_override.size());
        host = proxy_host_override;
        port = proxy_port_override;
    } else {
        GetProxyForUrl(url, host, port, bypass);
    }
    if (host.empty())
        proxy_in_use.clear();
    else if (port != 0)
        proxy_in_use = (ZumiFormat("%1%:%2%") % host % port).str();
    else
        proxy_in_use = host;

    // An empty text turns proxies off, also those the environment names to libcurl.
    if (curl_easy_setopt(handle, CURLOPT_PROXY, host.c_str()) != CURLE_OK) return false;
    if (!host.empty()) {
        std::optional<ProxyCredentials> stored = FindProxyCredentials(kProxyCredentialsKey);
        CURLcode r = SetProxyCredentials(stored);
        if (r != CURLE_OK) CheckCurlResult(r);  // surfaces through `ok` before the transfer
    }
    if (port != 0 && curl_easy_setopt(handle, CURLOPT_PROXYPORT, static_cast<long>(port)) != CURLE_OK) return false;
    if (!bypass.empty()) return curl_easy_setopt(handle, CURLOPT_NOPROXY, bypass.c_str()) == CURLE_OK;
    return true;
}

// None clears them: an empty user name would still make libcurl send "Basic :" to the proxy.
CURLcode URL_GETer::SetProxyCredentials(const std::optional<ProxyCredentials>& credentials) {
    offered_proxy_credentials_ = credentials;
    CURLcode r = curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, credentials ? credentials->user.c_str() : nullptr);
    if (r != CURLE_OK) return r;
    return curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, credentials ? credentials->password.c_str() : nullptr);
}

// ---- Transfers ----

bool URL_GETer::CheckCurlResult(CURLcode result) {
    if (result == CURLE_OK) return true;
    if (result == CURLE_WRITE_ERROR && max_body != 0 && body_received >= max_body) {
        ok = true;
        error.clear();
        return true;
    }
    error = boost::system::error_code(result, internal::curl_error_category());
    ok = false;
    return false;
}

bool URL_GETer::PerformWithProxyAuth() {
    bool retried = false;
    for (;;) {
        CURLcode result = curl_easy_perform(handle);
        long connectStatus = -1;
        // A proxy that refuses the tunnel ends the transfer with a receive error; its answer
        // is the CONNECT status. Any other receive error stays an error.
        if (result == CURLE_RECV_ERROR) {
            long code = 0;
            if (curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &code) == CURLE_OK && code != 0) {
                connectStatus = code;
                result = CURLE_OK;
            }
        }
        if (result != CURLE_OK && !CheckCurlResult(result)) return false;

        long status = 0;
        if (!CheckCurlResult(curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status))) return false;
        // A refused tunnel leaves no response of the server; the proxy's status is the answer.
        if (status == 0 && connectStatus > 0) status = connectStatus;
        http_status = static_cast<int32_t>(status);

        double lookup = 0;
        if (curl_easy_getinfo(handle, CURLINFO_NAMELOOKUP_TIME, &lookup) == CURLE_OK && lookup > kSlowNameLookupSeconds)
            zumiLog((ZumiFormat("%1% Warning:  URL <%2%> took a long time (%3% sec) to resolve name lookup.") % Describe() %
                     LogAddress(GetEffectiveUrl()) % lookup).str(), 1);

        if (retried || proxy_in_use.empty() || (http_status != 407 && connectStatus != 407)) return true;

        body.str("");
        body_received = 0;
        {
            // Only what this transfer offered was refused: an answer the user gave while it
            // ran (to another request's prompt) is tried next, without asking him again.
            std::lock_guard<std::mutex> g(ProxyCredentialsMutex());
            EraseRefusedProxyCredentials(offered_proxy_credentials_);
        }
        std::optional<ProxyCredentials> answer = GetProxyCredentials("");
        if (!answer) retried = true;
        CURLcode r = SetProxyCredentials(answer);
        if (r != CURLE_OK) ThrowCurl(r);
    }
}

bool URL_GETer::AcceptRedirect(const std::string& from, const std::string& to) {
    const Origin a = OriginOf(from);
    const Origin b = OriginOf(to);
    const char* refusal = nullptr;
    if (b.scheme != "https" && b.scheme != "http")
        refusal = "to a scheme other than http or https";
    else if (a.scheme == "https" && b.scheme != "https")
        refusal = "from https to http";
    else if (!(a == b) && (has_post_data_ || multipart))
        refusal = "of a request with a body to another origin";
    if (refusal) {
        zumiLog((ZumiFormat("%1% Warning:  redirect %2% refused: <%3%> to <%4%>.") % Describe() % refusal %
                 LogAddress(from) % LogAddress(to)).str(), 1);
        return false;
    }
    // Credentials stay with the origin they were given for.
    if (!(a == b)) ApplyCredentials(false);
    return true;
}

bool URL_GETer::AcceptHop(const std::string&) { return true; }

bool URL_GETer::PerformFollowingRedirects(std::string url) {
    int transfers = 0;
    for (;;) {
        if (!AcceptHop(url)) {
            error = boost::system::error_code(kRefusedAddress, error_category());
            ok = false;
            return false;
        }
        if (!PerformWithProxyAuth()) return false;
        if (http_status < 300 || http_status > 399) return true;
        char* location = nullptr;
        if (!CheckCurlResult(curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location))) return false;
        if (!location || !*location) return true;
        const std::string next = location;
        const std::string current = GetEffectiveUrl();
        // A refused redirect ends like one without an address: the 3xx status fails the request.
        if (!AcceptRedirect(current, next)) return true;
        if (http_status == 301 || http_status == 308)
            zumiLog((ZumiFormat("%1% Warning:  permanent redirect followed from <%2%> to <%3%>.") % Describe() %
                     LogAddress(current) % LogAddress(next)).str(), 1);
        SetOption(CURLOPT_URL, next.c_str());
        url = next;
        ++redirect_count;
        body.str("");
        body_received = 0;
        if (++transfers > static_cast<int>(max_redirects)) {
            error = boost::system::error_code(CURLE_TOO_MANY_REDIRECTS, internal::curl_error_category());
            ok = false;
            return false;
        }
    }
}

}  // namespace zmt
