// The maps a connection's retransmission senders (rtprtxsend) work from.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace zrtc {

// What the retransmission sender needs from the applied descriptions: each sent video SSRC's
// retransmission SSRC (the FID groups of the local description, which the other side was
// told) and each sent payload type's retransmission type (as the other side numbered it).
// webrtcbin draws SSRCs of its own for it otherwise, which no description announces.
class GstPcRtxMaps {
public:
    GstPcRtxMaps() = default;
    GstPcRtxMaps(const GstPcRtxMaps&) = delete;
    GstPcRtxMaps& operator=(const GstPcRtxMaps&) = delete;
    ~GstPcRtxMaps();

    // Takes both structures ("application/x-rtp-ssrc-map", "application/x-rtp-pt-map"). Applied
    // to the senders by GstPcApplyRtxMaps, and again after something else set maps on one.
    void Replace(GstStructure* ssrcs, GstStructure* payloads);

    // Puts the maps on `rtxsend` now and keeps them there (see above); once per sender.
    static void ApplyTo(GstElement* rtxsend, const std::shared_ptr<GstPcRtxMaps>& maps);

    // Around each step webrtcbin takes on a promise of ours (it sets its maps inside them, on
    // its own thread): from before it is asked until it answers.
    void WebrtcbinWorking(bool working);

private:
    GstStructure* Copy(GstStructure* GstPcRtxMaps::*which);
    void SetSsrcs(GstElement* rtxsend);
    void SetPayloads(GstElement* rtxsend);  // with setLock_ held
    static void OnMapSet(GObject* rtxsend, GParamSpec* property, gpointer data);
    static GstPadProbeReturn OnPassing(GstPad* pad, GstPadProbeInfo*, gpointer data);

    std::mutex lock_;
    GstStructure* ssrcs_ = nullptr;
    GstStructure* payloads_ = nullptr;
    // webrtcbin sets maps of its own on each description it applies, with SSRCs it drew and
    // announced nowhere: whenever it does, ours go back on, before the sender's next packet
    // or event (it fixes a stream's retransmission SSRC at the first of them), on the
    // streaming thread. The SSRC map at once, as setting it only swaps it under the element's
    // lock. The payload type map never while webrtcbin works, nor beside another setting of
    // it of ours (setLock_): rtprtxsend (1.22) starts or stops its task on that map after
    // leaving its lock, from a look at the map that a second thread setting it at the same
    // moment can catch emptied; that thread stops the task while the other starts it again,
    // and the stop then waits for good on the stream lock of the new task, which waits for
    // requests. On a streaming thread, which holds the bundle's funnel lock, every stream of
    // the connection stopped with it, the voice too. The streaming thread tries again at the
    // next packet; once webrtcbin answers, the connection puts the maps back itself.
    std::mutex setLock_;
    int webrtcbinWorking_ = 0;  // under setLock_
    std::atomic<bool> ssrcsStale_{false};
    std::atomic<bool> payloadsStale_{false};
    static thread_local bool t_setting;
};

// Applies the maps to the retransmission senders that are, or are inside, `element`.
void GstPcApplyRtxMaps(GstElement* element, const std::shared_ptr<GstPcRtxMaps>& maps);

// A "deep-element-added" handler whose data is a std::shared_ptr<GstPcRtxMaps>*. The RTP bin adds
// a sender inside a bin of its own, made beforehand: that bin is what is seen added. The maps
// are on the sender before its first packet, which fixes the stream's SSRC.
void GstPcOnRtxSenderAdded(GstBin*, GstBin*, GstElement* element, gpointer data);

}  // namespace zrtc
