#pragma once
// Command objects: units of work posted to a threaded service and run on its worker.

class ZumiCommandBase {
public:
    virtual ~ZumiCommandBase() = default;
};

// A command for service T; Execute runs on T's worker thread.
template <class T>
class ZumiCommandBase2 : public ZumiCommandBase {
public:
    virtual int Execute(T* service) = 0;
};

// Base of a concrete command class Cmd of service T: class Cmd : public ZumiCommand<Cmd, T>.
template <class Cmd, class T>
class ZumiCommand : public ZumiCommandBase2<T> {};
