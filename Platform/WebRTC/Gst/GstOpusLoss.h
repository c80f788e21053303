#pragma once
// The loss a sent voice prepares for. Internal to zumi_webrtc.

namespace zrtc::gstmedia {

// How much loss an Opus encoder sizes the in-band copy of the previous packet for, in percent:
// what the far side's receiver reports say it lost of the stream, as a browser's voice engine
// follows them. Before any report the encoder expects kOpusLossStartPercent, so that a path
// lossy from the first packet has copies at once. A report of more loss is followed at once,
// one of less halfway, so that a quiet report between lossy ones does not strip the copies.
// Never below kOpusLossMinPercent: below that the encoder adds no copy at all and the first
// loss after a calm would play as concealment only; never above kOpusLossMaxPercent, where
// the copy takes so much of the voice's bit rate that the voice itself sounds worse.
constexpr int kOpusLossStartPercent = 10;
constexpr int kOpusLossMinPercent = 2;
constexpr int kOpusLossMaxPercent = 20;
// The next expectation after a report that lost `fractionLost` / 256 of the packets since the
// one before (RTCP's fraction, 0 to 255), from the `current` one.
int OpusExpectedLossPercent(int current, unsigned fractionLost);

}  // namespace zrtc::gstmedia
