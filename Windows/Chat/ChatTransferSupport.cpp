/*
 * Receives reply bytes from libcurl, counts them against a limit and hands them to the sink or the
 * body, and forwards libcurl's progress calls to a plain function.
 */
#include "Windows/Chat/ChatTransferSupport.h"

size_t BoundedContentGeter::OnData(const char* data, size_t length) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // Claiming the whole length keeps the transfer going although the bytes are dropped.
    if (status < 200 || status > 299) return length;
    // With a limit of 10 and 8 received, 2 more bytes pass; 3 would make 11, and the whole chunk
    // is refused.
    if (static_cast<uint64_t>(received_) + length > static_cast<uint64_t>(maxBytes_)) {
        overflowed_ = true;
        // libcurl ends the transfer with a write error; without max_body that is a failure.
        return 0;
    }
    received_ += static_cast<int64_t>(length);
    if (sink) return sink(data, length) ? length : 0;
    body.write(data, static_cast<std::streamsize>(length));
    return length;
}

int BoundedContentGeter::p_Progress(void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                                    curl_off_t ulNow) {
    auto* g = static_cast<BoundedContentGeter*>(self);
    return g->progressFunction_ ? g->progressFunction_(g->progressContext_, dlTotal, dlNow, ulTotal, ulNow) : 0;
}

void BoundedContentGeter::SetProgress(void* context, TransferProgressFunction function) {
    progressContext_ = context;
    progressFunction_ = function;
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, static_cast<void*>(this));
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &BoundedContentGeter::p_Progress);
    // libcurl makes no progress calls until this is 0.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}
