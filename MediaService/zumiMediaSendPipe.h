#pragma once
// The send side of media: a sender puts samples on the wire for a set of users; a send pipe
// runs a channel's filters in front of its sender; a media pipe is a feed's own fan-out,
// running the feed's filters and handing each sample to the feed's sinks (the send pipes
// of its channels, a local view).
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "MediaService/Inputs/zumiMediaInput.h"
#include "MediaService/zumiMediaNode.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"

// RecipientSet: an ordered set of the users a sender serves.
template <class Sample, class Set>
class ZumiMediaSender : public std::enable_shared_from_this<ZumiMediaSender<Sample, Set>> {
public:
    using RecipientSet = Set;
    using Recipient = typename Set::value_type;
    virtual ~ZumiMediaSender() = default;
    virtual bool IsSender() const { return true; }
    // The send pipe's initialisation of the sender; false keeps the pipe from running.
    virtual bool OnInitialize() { return true; }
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

// The wall clock the pipe stamps samples with: low 32 bits of NTP time in milliseconds.
uint32_t ZumiSendPipeNtpMs();

// A channel's pipe: a sink of the feed's source. Its filters (the frame-rate control) run on
// every sample before the sender sees it, and the sender gets samples only while it has
// recipients. The first sample after Initialize starts the pipe if the source never said so.
template <class Sample, class Sender>
class ZumiMediaSendPipe : public ZumiMediaSinkInterface<Sample> {
public:
    explicit ZumiMediaSendPipe(std::shared_ptr<Sender> sender = {}) : sender(std::move(sender)) {}
    ~ZumiMediaSendPipe() override {
        std::shared_ptr<ZumiMediaSourceInterface<Sample>> source;
        {
            std::lock_guard<std::recursive_mutex> g(lock);
            source = std::move(m_mediaSource);
        }
        if (source) source->RemoveSink(this);
    }

    // Only before Initialize. The source's sink list is changed outside the pipe's lock, so
    // the pipe's lock is never taken inside the source's from this side.
    void SetSource(std::shared_ptr<ZumiMediaSourceInterface<Sample>> source) {
        std::shared_ptr<ZumiMediaSourceInterface<Sample>> previous;
        {
            std::lock_guard<std::recursive_mutex> g(lock);
            ZUMI_ASSERT_MSG(!initialized && !running, "!Initialized && !Started");
            previous = std::move(m_mediaSource);
            m_mediaSource = source;
        }
        if (previous) previous->RemoveSink(this);
        if (source) source->AddSink(this);
    }

    // A sender that arrives late is brought to the pipe's state before it takes over.
    void SetSender(std::shared_ptr<Sender> next) {
        std::lock_guard<std::recursive_mutex> g(lock);
        if (next && initialized && m_mediaSource) next->OnInitialize();
        if (next && running) next->OnStart();
        sender = std::move(next);
    }

    // Nonzero on success: every filter, then the sender, initialised.
    int Initialize() {
        std::lock_guard<std::recursive_mutex> g(lock);
        ZUMI_ASSERT_MSG(bool(m_mediaSource), "m_mediaSource");
        ZUMI_ASSERT_MSG(!initialized, "!Initialized");
        zumiLog("ZumiMediaSendPipe::Initialize: Initializing filters...", 2);
        for (auto& f : filters)
            if (!f->Initialize()) {
                zumiLog("ZumiMediaSendPipe::Initialize: A filter failed to initialize.", 0);
                return 0;
            }
        if (sender) {
            zumiLog("ZumiMediaSendPipe::Initialize: Initializing sender...", 2);
            if (!sender->OnInitialize()) {
                zumiLog("ZumiMediaSendPipe::Initialize: An sender failed to initialize.", 0);
                return 0;
            }
        }
        initialized = true;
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

    void InputStartHandler(ZumiMediaSourceInterface<Sample>*) override {
        std::lock_guard<std::recursive_mutex> g(lock);
        if (!initialized) {
            zumiLog("ZumiMediaSendPipe::OnStart() !Initialized -> returning", 1);
            return;
        }
        zumiLog("ZumiMediaSendPipe::InputStartHandler: Starting send pipe...", 2);
        for (auto& f : filters) f->OnStart();
        if (sender) sender->OnStart();
        running = true;
    }

    void InputStopHandler(ZumiMediaSourceInterface<Sample>*) override {
        std::lock_guard<std::recursive_mutex> g(lock);
        for (auto& f : filters) f->OnStop();
        if (sender) sender->OnStop();
        running = false;
    }

    // Appends a filter once, brought to the pipe's state.
    void AddFilter(const std::shared_ptr<ZumiMediaNode<Sample>>& filter) {
        std::lock_guard<std::recursive_mutex> g(lock);
        for (auto& f : filters)
            if (f == filter) return;
        if (initialized) filter->Initialize();
        if (running) filter->OnStart();
        filters.push_back(filter);
    }

    void OnSample(ZumiMediaSourceInterface<Sample>* source, Sample& sample) override {
        sample.Timestamp = ZumiSendPipeNtpMs();
        std::lock_guard<std::recursive_mutex> g(lock);
        if (!initialized) {
            zumiLog("ZumiMediaSendPipe::OnSample() !Initialized -> returning", 1);
            return;
        }
        if (!running) InputStartHandler(source);
        Sample* current = &sample;
        for (auto& f : filters)
            if (f->Process(current) == 1) return;
        // Nobody would receive it: the sender is spared the frame.
        if (sender && !sender->GetRecipients().empty()) sender->OnSample(*current);
    }

    std::recursive_mutex lock;
    bool initialized = false;
    bool running = false;
    std::vector<std::shared_ptr<ZumiMediaNode<Sample>>> filters;
    std::shared_ptr<Sender> sender;
    std::shared_ptr<ZumiMediaSourceInterface<Sample>> m_mediaSource;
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
