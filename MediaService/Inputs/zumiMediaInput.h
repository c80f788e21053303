#pragma once
// Capture devices (a camera, a screen, a window): one start and stop protocol, an error
// code, a housekeeping tick once a second and a factory of samples; and the source side of
// the sample plumbing, which hands every captured sample to the registered sinks.
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "MediaService/zumiVideoSample.h"

template <class Sample>
class ZumiMediaSourceInterface;

template <class Sample>
class ZumiMediaSinkInterface {
public:
    virtual ~ZumiMediaSinkInterface() = default;
    virtual void InputStartHandler(ZumiMediaSourceInterface<Sample>*) {}
    virtual void InputStopHandler(ZumiMediaSourceInterface<Sample>*) {}
    virtual void InputErrorHandler(ZumiMediaSourceInterface<Sample>*) {}
    // The sample may be changed in place but not kept after the call returns.
    virtual void OnSample(ZumiMediaSourceInterface<Sample>* source, Sample& sample) = 0;
};

template <class Sample>
class ZumiMediaSourceInterface {
public:
    virtual ~ZumiMediaSourceInterface() = default;
    virtual bool HasSinks() = 0;
    virtual void AddSink(ZumiMediaSinkInterface<Sample>* sink) = 0;
    virtual void RemoveSink(ZumiMediaSinkInterface<Sample>* sink) = 0;
    virtual void DeliverSample(Sample& sample) = 0;
    virtual void NotifyStart() = 0;
    virtual void NotifyStop() = 0;
    virtual void NotifyError() = 0;
};

// Sinks are called in the order of their addresses, synchronously, with the source's lock
// held: a sink is never called once RemoveSink has returned.
template <class Sample>
class ZumiMediaSourceImpl : public ZumiMediaSourceInterface<Sample> {
public:
    bool HasSinks() override {
        std::lock_guard<std::recursive_mutex> g(lock_);
        return !sinks_.empty();
    }
    void AddSink(ZumiMediaSinkInterface<Sample>* sink) override {
        if (!sink) return;
        std::lock_guard<std::recursive_mutex> g(lock_);
        sinks_.insert(sink);
    }
    void RemoveSink(ZumiMediaSinkInterface<Sample>* sink) override {
        std::lock_guard<std::recursive_mutex> g(lock_);
        sinks_.erase(sink);
    }
    void DeliverSample(Sample& sample) override {
        std::lock_guard<std::recursive_mutex> g(lock_);
        for (auto* s : sinks_) s->OnSample(this, sample);
    }
    void NotifyStart() override {
        std::lock_guard<std::recursive_mutex> g(lock_);
        for (auto* s : sinks_) s->InputStartHandler(this);
    }
    void NotifyStop() override {
        std::lock_guard<std::recursive_mutex> g(lock_);
        for (auto* s : sinks_) s->InputStopHandler(this);
    }
    void NotifyError() override {
        std::lock_guard<std::recursive_mutex> g(lock_);
        for (auto* s : sinks_) s->InputErrorHandler(this);
    }

private:
    std::recursive_mutex lock_;
    std::set<ZumiMediaSinkInterface<Sample>*> sinks_;
};

class ZumiMediaInput : public std::enable_shared_from_this<ZumiMediaInput> {
public:
    enum Error : int32_t {
        ErrorNone = 0,
        ErrorFailed = 1,
        ErrorInUse = 2,
        ErrorAccessDenied = 3,
        ErrorDeviceNotFound = 4,
    };
    // A request an input family understands (its own derived structs).
    struct Change {
        virtual ~Change() = default;
    };

    virtual ~ZumiMediaInput() = default;
    virtual Error Initialize() = 0;
    virtual void Uninitialize() = 0;
    // A new sample of the input's kind (empty, or a copy sharing the given one's memory).
    virtual ZumiVideoSample* CreateSample(const ZumiVideoSample* from) = 0;
    virtual Error GetLastError() const { return m_lastError; }
    virtual void OnTick() {}
    virtual bool ApplyChange(const Change&) { return false; }
    virtual bool IsChangeNeeded(const Change&) { return true; }

    Error Start();
    void Stop();
    // Stops and lets go of what the input opened (a camera's pipeline back to NULL, the
    // device closed): the next start builds it anew, with the settings then in force.
    void Release();

protected:
    virtual Error StartImpl() = 0;
    virtual void StopImpl() = 0;
    void StartTick();
    void Tick(uint64_t generation);

    bool m_bStartCalled = false;
    bool m_bInitialized = false;
    bool m_bRunning = false;
    Error m_lastError = ErrorNone;
    std::recursive_mutex m_mutex;
    bool m_bTicking = false;
    // Each start's tick chain carries its own number: a chain left pending by a stop ends
    // when it finds a newer one running, so a quick stop and start never leaves two.
    uint64_t m_tickGeneration = 0;
};

// The video inputs: a capture input and the source of its samples, with the sizes each
// resolution quality stands for.
class ZumiVideoInput : public ZumiMediaInput, public ZumiMediaSourceImpl<ZumiVideoSample> {
public:
    enum EResolutionQuality { RQ_LOW = 0, RQ_DEFAULT, RQ_HIGH, RQ_HD, RQ_FULLHD, RQ_COUNT };
    // The quality's sizes (width, height), best first.
    static void GetResolutionsFromQuality(int quality, std::vector<std::pair<int, int>>& out);

    ZumiVideoSample* CreateSample(const ZumiVideoSample* from) override {
        return from ? new ZumiVideoSample(*from) : new ZumiVideoSample();
    }
    // The format the input delivers (set when its capture is built).
    ZumiVideoFormat& OutputFormat() { return output_; }

protected:
    ZumiVideoFormat output_;
};
