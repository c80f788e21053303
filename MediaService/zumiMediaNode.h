#pragma once
// A node of a send pipe: filters see each sample in turn and may replace or stop it.
#include <memory>

template <class Sample>
class ZumiMediaNode : public std::enable_shared_from_this<ZumiMediaNode<Sample>> {
public:
    virtual ~ZumiMediaNode() = default;
    // False keeps the pipe from starting.
    virtual bool Initialize() = 0;
    virtual void Uninitialize() = 0;
    virtual void OnStart() {}
    virtual void OnStop() {}
    // May point `sample` at a sample of the node's own; 1 stops the sample here, 0 passes it on.
    virtual int Process(Sample*& sample) = 0;
};

class ZumiVideoSample;
class ZumiVideoFilter : public ZumiMediaNode<ZumiVideoSample> {};
