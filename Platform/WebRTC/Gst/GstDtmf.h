#pragma once
// Touch tones on an audio sender: an rtpdtmfsrc whose telephone-event packets an rtpdtmfmux
// puts on the sender's stream in place of the voice while a tone plays (RFC 4733). The
// tones of one call are played one after another by a thread of the sender's own.
#include <gst/gst.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/WebRTC/Media.h"

namespace zrtc::gstmedia {

class GstDtmfSender : public DtmfSenderInterface {
public:
    // The RFC 4733 event of a tone character; -1 for a character that is not one.
    static int EventOf(char tone);

    bool CanInsertDtmf() override;
    bool InsertDtmf(const std::string& tones, int duration, int interToneGap) override;
    std::string tones() const override;
    int duration() const override;
    int inter_tone_gap() const override;

    // The sender's chain is built with this source (taken by reference) or torn down (null).
    void SetSource(GstElement* source);
    // The applied descriptions' telephone event (payload -1: none negotiated) and the
    // sender's SSRC.
    void SetNegotiated(int payload, int clockRate, uint32_t ssrc);
    // Whether the section sends at all.
    void SetSending(bool sending);
    // Stops the tones and lets the source go.
    void Detach();

protected:
    GstDtmfSender() = default;
    ~GstDtmfSender() override;

private:
    void Run();
    static GstPadProbeReturn AnswerCaps(GstPad* pad, GstPadProbeInfo* info, gpointer data);
    bool SendEvent(int event, bool start);
    bool CanInsertLocked() const { return source_ && payload_ >= 0 && sending_; }
    // Waits up to ms, or less when detached; false once detached.
    bool Rest(std::unique_lock<std::mutex>& lock, int ms);

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::thread worker_;
    GstElement* source_ = nullptr;
    int payload_ = -1;
    int clockRate_ = 8000;
    uint32_t ssrc_ = 0;
    bool sending_ = true;
    bool running_ = false;  // the source was started
    bool stopping_ = false;
    std::string tones_;
    int duration_ = 100, gap_ = 70;
};

}  // namespace zrtc::gstmedia
