#pragma once
// Touch tones on an audio sender (RFC 4733). While a tone plays, each voice packet that leaves
// the sender's caps filter is replaced by a telephone-event packet on the same stream: the
// same SSRC, sequence number and header extensions, the event's payload type, and the
// timestamp of the tone's first packet. No element joins the chain and its caps never change,
// so the voice's negotiation and timing stay exactly as without tones (a muxer on the chain
// left some calls without voice). The tones of one call are played one after another by a
// thread of the sender's own; a tone lasts as long as asked in the stream's own time.
#include <gst/gst.h>

#include <condition_variable>
#include <cstdint>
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

    // The sender's chain is built: its packets leave through this pad (after the caps
    // filter, which a codec swap keeps).
    void Attach(GstPad* out);
    // The applied descriptions' telephone event (payload -1: none negotiated) and the
    // sender's SSRC.
    void SetNegotiated(int payload, int clockRate, uint32_t ssrc);
    // Whether the section sends at all.
    void SetSending(bool sending);
    // Stops the tones and lets the pad go.
    void Detach();

protected:
    GstDtmfSender() = default;
    ~GstDtmfSender() override;

private:
    enum class Phase { Idle, Pending, Playing, Ending };

    void Run();
    static GstPadProbeReturn OnPacket(GstPad* pad, GstPadProbeInfo* info, gpointer data);
    // Under lock_: the packet that goes out in place of this voice packet (a new buffer), or
    // null when the voice goes as it is.
    GstBuffer* ReplaceLocked(GstPad* pad, GstBuffer* voice);
    bool CanInsertLocked() const { return pad_ && payload_ >= 0 && sending_; }
    // Waits up to ms, or less when detached; false once detached.
    bool Rest(std::unique_lock<std::mutex>& lock, int ms);

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::thread worker_;
    GstPad* pad_ = nullptr;
    gulong probe_ = 0;
    int payload_ = -1;
    int clockRate_ = 8000;
    uint32_t ssrc_ = 0;
    bool sending_ = true;
    bool stopping_ = false;
    std::string tones_;
    int duration_ = 100, gap_ = 70;
    // The tone on the stream.
    Phase phase_ = Phase::Idle;
    int event_ = 0;
    int wantMs_ = 0;
    uint32_t startTs_ = 0;    // the tone's timestamp, in the voice's clock
    uint32_t lastTs_ = 0;     // the last voice packet's, to measure a packet's length
    uint64_t spanVoice_ = 0;  // the tone's sound so far, packet by packet, in the voice's clock
    int voiceRate_ = 48000;   // the voice's clock rate
    uint32_t lengthUnits_ = 0;  // the event's duration so far, in its own clock
    int endsLeft_ = 0;        // end packets still to send (RFC 4733 sends the last three times)
};

}  // namespace zrtc::gstmedia
