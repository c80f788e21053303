#pragma once
// The send side of media: a sender puts samples on the wire for a set of users; a send pipe
// runs a channel's filters in front of its sender; a media pipe is a feed's own fan-out,
// running the feed's filters and handing each sample to the feed's sinks (the send pipes
// of its channels, a local view).
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "MediaService/Inputs/zumiMediaInput.h"
#include "MediaService/zumiMediaNode.h"
#include "Tools/Debug/zumiLog.h"

// RecipientSet: an ordered set of the users a sender serves.
template <class Sample, class Set>
class ZumiMediaSender : public std::enable_shared_from_this<ZumiMediaSender<Sample, Set>> {
public:
    using RecipientSet = Set;
    using Recipient = typename Set::value_type;
    virtual ~ZumiMediaSender() = default;
    virtual bool IsSender() const { return true; }
    // The send pipe calls this when it stops the sender.
    virtual void OnUninitialize() {}
    virtual void OnStart() {}
    virtual void OnStop() {}
    virtual void OnSample(Sample& sample) = 0;
    virtual void AddRecipient(const Recipient& user) = 0;
    virtual void RemoveRecipient(const Recipient& user) = 0;
    virtual bool HasRecipient(const Recipient& user) = 0;
    virtual int RecipientCount() = 0;
    virtual RecipientSet GetRecipients() = 0;
};

template <class Sender>
class ZumiMediaSenderFactory : public std::enable_shared_from_this<ZumiMediaSenderFactory<Sender>> {
public:
    virtual ~ZumiMediaSenderFactory() = default;
    virtual std::shared_ptr<Sender> Create() = 0;
};

// A channel's pipe: its filters (the frame-rate control) run on every sample before the
// sender sees it. Samples arrive from the feed pipe, as its sink.
template <class Sample, class Sender>
class ZumiMediaSendPipe : public ZumiMediaSinkInterface<Sample> {
public:
    explicit ZumiMediaSendPipe(std::shared_ptr<Sender> sender = {}) : sender(std::move(sender)) {}

    // Nonzero on success: every filter initialised, then running.
    int Initialize() {
        std::lock_guard<std::recursive_mutex> g(lock);
        if (initialized) return 1;
        for (auto& f : filters)
            if (!f->Initialize()) return 0;
        for (auto& f : filters) f->OnStart();
        initialized = running = true;
        return 1;
    }

    void Uninitialize() {
        std::lock_guard<std::recursive_mutex> g(lock);
        if (!initialized) return;
        if (sender) {
            zumiLog("ZumiMediaSendPipe::Uninitialize: Uninitializing sender...", 2);
            sender->OnUninitialize();
        }
        zumiLog("ZumiMediaSendPipe::Uninitialize: Uninitializing filters...", 2);
        for (auto& f : filters) f->Uninitialize();
        initialized = running = false;
    }

    // Appends a filter once, brought to the pipe's state.
    void AddFilter(const std::shared_ptr<ZumiMediaNode<Sample>>& filter) {
        std::lock_guard<std::recursive_mutex> g(lock);
        for (auto& f : filters)
            if (f == filter) return;
        if (initialized && hasVideoFormat) filter->Initialize();
        if (running) filter->OnStart();
        filters.push_back(filter);
    }

    void OnSample(ZumiMediaSourceInterface<Sample>*, Sample& sample) override {
        std::lock_guard<std::recursive_mutex> g(lock);
        if (!running) return;
        hasVideoFormat = true;
        Sample* current = &sample;
        for (auto& f : filters)
            if (f->Process(current) == 1) return;
        if (sender) sender->OnSample(*current);
    }

    std::recursive_mutex lock;
    bool initialized = false;
    bool running = false;
    bool hasVideoFormat = false;
    std::vector<std::shared_ptr<ZumiMediaNode<Sample>>> filters;
    std::shared_ptr<Sender> sender;
};

// A feed's pipe: the feed's filters in insertion order, then every sink.
template <class Sample>
class ZumiMediaPipe : public ZumiMediaSinkInterface<Sample>, public ZumiMediaSourceImpl<Sample> {
public:
    void AddFilter(const std::shared_ptr<ZumiMediaNode<Sample>>& filter) {
        std::lock_guard<std::mutex> g(filterLock_);
        filters_.push_back(filter);
    }

    void OnSample(ZumiMediaSourceInterface<Sample>*, Sample& sample) override {
        Sample* current = &sample;
        {
            std::lock_guard<std::mutex> g(filterLock_);
            for (auto& f : filters_)
                if (f->Process(current) == 1) return;
        }
        if (const ZumiVideoFormat* format = current->VideoFormat()) {
            std::lock_guard<std::mutex> g(filterLock_);
            lastFormat_.Width = format->Width;
            lastFormat_.Height = format->Height;
            lastFormat_.ColorSpace = format->ColorSpace;
        }
        this->DeliverSample(*current);
    }

    ZumiVideoFormat LastFormat() {
        std::lock_guard<std::mutex> g(filterLock_);
        return lastFormat_;
    }

private:
    std::mutex filterLock_;
    std::vector<std::shared_ptr<ZumiMediaNode<Sample>>> filters_;
    ZumiVideoFormat lastFormat_;
};
