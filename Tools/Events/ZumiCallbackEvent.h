#pragma once
// Int-keyed publish-subscribe between services: an owner registers its event numbers,
// subscribers attach one handler per event under their own address, and Fire delivers
// synchronously on the firing thread.
#include <functional>
#include <map>
#include <memory>
#include <mutex>

// Base of event objects; numbers are per owner.
class ZumiCallbackEvent {
public:
    virtual ~ZumiCallbackEvent() = default;
    virtual int GetType() const = 0;
};

class ZumiCallbackEventSource {
public:
    using Handler = std::function<void(ZumiCallbackEvent*)>;

    ZumiCallbackEventSource() = default;
    ~ZumiCallbackEventSource();
    ZumiCallbackEventSource(const ZumiCallbackEventSource&) = delete;
    ZumiCallbackEventSource& operator=(const ZumiCallbackEventSource&) = delete;

    void RegisterEvent(int event);
    // True on failure: the number is not registered or the handler is empty.
    // A key keeps one handler per event; subscribing again replaces it.
    bool Subscribe(int event, const void* subscriber, Handler handler);
    // Once this returns, the key's handlers are neither running on another thread nor called again.
    void Unsubscribe(const void* subscriber);
    // Calls the event's handlers in ascending key order. A handler may subscribe or
    // unsubscribe on this source (also itself); it must not wait for a thread that uses it.
    void Fire(int event, ZumiCallbackEvent* eventObject);
    // Ends all delivery for good; subscription keeps working.
    void Close();

private:
    // Shared so that a handler replaced or removed while it runs stays alive until it returns.
    using Table = std::map<const void*, std::shared_ptr<Handler>>;

    std::recursive_mutex m_lock;
    std::map<int, Table> m_events;
    bool m_closed = false;
};
