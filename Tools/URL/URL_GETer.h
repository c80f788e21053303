#pragma once
// The client's one HTTP(S) client: one libcurl easy handle, one synchronous request at a
// time. Redirects and proxy sign-in are handled here rather than by libcurl so that the
// proxy prompt, the redirect limit and the redirect safety rules stay in one place.
#include <curl/curl.h>

#include <boost/system/error_code.hpp>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Tools/URL/zumiProxy.h"

namespace zmt {

namespace internal {
// "curl error": libcurl result codes.
const boost::system::error_category& curl_error_category();
}  // namespace internal

// "http response code": an HTTP status outside 200..299.
const boost::system::error_category& http_error_category();

class URL_GETer {
public:
    // "URL_GETer error".
    static const boost::system::error_category& error_category();
    static constexpr int kCannotParse = 1001;   // the body failed to parse
    static constexpr int kNotExpectedType = 1002;  // ... and its Content-Type names another type
    static constexpr int kRefusedAddress = 1003;   // AcceptHop refused an address of the request

    // Throws std::runtime_error("curl_easy_init failure") when libcurl has no handle to give.
    URL_GETer();
    virtual ~URL_GETer();
    URL_GETer(const URL_GETer&) = delete;
    URL_GETer& operator=(const URL_GETer&) = delete;

    // Performs the request; false with `error` set on failure (an empty address: false, no error).
    bool Run(const std::string& url);
    bool RunHead(const std::string& url);

    // The next Run posts these bytes.
    void SetPostData(const std::string& data);
    // Sent only over https and only to the origin of the requested address.
    void SetCredentials(const std::string& user, const std::string& password);
    // Replaces the header lines of the same name (case-sensitive), after the default headers.
    // A line holding a line break or a zero byte is refused (logged) and changes nothing.
    void SetHeader(const std::string& line);
    void ResetHeaders();
    // A new field of the form the next Run posts, named `name`; null when libcurl has no memory.
    curl_mimepart* AddFormField(const std::string& name);
    // A file part held in memory; data must live until the request is done.
    CURLcode AddFormBuffer(const std::string& name, const std::string& file_name, const std::string& content_type,
                           const void* data, size_t length);
    void SetProgressCallback(void* data, curl_xferinfo_callback function);
    void SetDebugCallback(curl_debug_callback function);

    std::string GetEffectiveUrl();
    // "class <qualified class name>{label}" for log lines.
    std::string Describe() const;
    bool ConfigureProxy();

    static std::string UrlEscape(const std::string& text);
    // The address without its query: everything from "?" becomes "<params_stripped>".
    static std::string StripQuery(const std::string& url);

    virtual void OnBeforeTransfer();
    virtual void OnAfterTransfer();
    virtual bool IsSuccess();
    virtual void Reset();
    virtual void SetDefaultHeaders();
    virtual size_t OnData(const char* data, size_t length);
    // End of a transfer driven through a libcurl multi handle: libcurl's result, then the
    // status and the success test as after a Run.
    virtual void OnTransferDone(CURLcode transfer_result);
    // The address the next transfer through a multi handle goes to.
    void SetUrl(const std::string& url);

    CURL* handle = nullptr;
    curl_mime* multipart = nullptr;  // the form; none until a part is added
    boost::system::error_code error;
    int32_t http_status = -1;
    bool ok = true;
    std::ostringstream body;
    std::string proxy_host_override;
    int32_t proxy_port_override = 0;
    std::string proxy_in_use;
    uint32_t redirect_count = 0;
    uint32_t max_redirects = 4;  // followed per request; one more fails it
    // false: never through a proxy (so never a proxy sign-in prompt either).
    bool use_proxy = true;
    uint32_t max_body = 0;  // 0: no bound
    uint32_t body_received = 0;
    std::vector<std::string> content_type;
    boost::system::error_code stored_error;
    curl_slist* headers = nullptr;
    std::string label;

protected:
    // Called before each transfer of a request, the first and each redirect's, with the
    // address it goes to; false refuses it and fails the request (kRefusedAddress).
    virtual bool AcceptHop(const std::string& url);
    bool CheckCurlResult(CURLcode result);
    void ReadContentType();

private:
    template <class T>
    void SetOption(CURLoption option, T value);
    [[noreturn]] void ThrowCurl(CURLcode result) const;
    bool PerformWithProxyAuth();
    bool PerformFollowingRedirects(std::string url);
    // Decides whether a redirect may be followed; applies what it requires.
    bool AcceptRedirect(const std::string& from, const std::string& to);
    // Credentials and Authorization lines go out only when allowed for the current address.
    void ApplyCredentials(bool allowed);
    CURLcode SetProxyCredentials(const std::optional<ProxyCredentials>& credentials);

    // What the handle offers the proxy now: a 407 drops these from the store, not others.
    std::optional<ProxyCredentials> offered_proxy_credentials_;
    bool has_post_data_ = false;
    bool has_credentials_ = false;
    std::string user_;
    std::string password_;
    curl_slist* withheld_headers_ = nullptr;  // `headers` without Authorization lines
};

}  // namespace zmt
