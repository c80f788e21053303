#pragma once
// What the fetcher and the uploaders share: a request whose reply is bounded while it
// streams, 64-bit progress reports, and the release of monitors on the Qt thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "Tools/URL/URL_GETer.h"
#include "Windows/QtGUI/QtGUIThread.h"

// A request whose successful reply may hold at most maxBytes: one byte more fails the
// request (it is not cut short and taken as complete). With a sink, reply bytes go there
// instead of the body; a sink that returns false fails the request. Bodies of redirects and
// error answers are neither counted nor kept.
// (context, download total, download now, upload total, upload now) → non-zero aborts.
using TransferProgressFunction = int (*)(void* context, int64_t, int64_t, int64_t, int64_t);

class BoundedContentGeter : public zmt::URL_GETer {
public:
    explicit BoundedContentGeter(int64_t maxBytes) : maxBytes_(maxBytes) {}
    size_t OnData(const char* data, size_t length) override;
    // Progress in 64-bit byte counts, reported to function with context.
    void SetProgress(void* context, TransferProgressFunction function);

    std::function<bool(const char* data, size_t length)> sink;
    int64_t received() const { return received_; }
    bool overflowed() const { return overflowed_; }

private:
    static int p_Progress(void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow);

    const int64_t maxBytes_;
    int64_t received_ = 0;
    bool overflowed_ = false;
    void* progressContext_ = nullptr;
    TransferProgressFunction progressFunction_ = nullptr;
};

// Drops the last references of the monitors on the Qt thread, without waiting for it (a
// monitor may hold model indexes). Without a Qt thread they go here.
template <class T>
void ReleaseOnQtThread(T&& held) {
    auto box = std::make_shared<std::decay_t<T>>(std::forward<T>(held));
    QtGUIThread::PostEvent([box]() mutable { box.reset(); });
}
