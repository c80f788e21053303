#pragma once
// What the parameter fetches share: their pauses between attempts (replaceable, so tests
// run in virtual time), the abort of a transfer when the fetch is stopped, and the
// preparation of every request (a test installs its CA there).
#include <chrono>
#include <functional>

namespace zmt {
class URL_GETer;
}

namespace ServerParameters {

using StopTest = std::function<bool()>;

// Waits `duration` or until `stopped` holds (WakePauses makes it look again); false when stopped.
bool Pause(std::chrono::milliseconds duration, const StopTest& stopped);
// Wakes every pause so it looks at its stop test again.
void WakePauses();
// Replaces the waiting of Pause (an empty function restores it); the stop test is still
// applied after the replacement returns.
void SetPauseForTesting(std::function<void(std::chrono::milliseconds)> pause);
// Process tests: every real pause lasts 1/divisor of its length (1: as asked); it still
// ends early when stopped.
void SetPauseDivisorForTesting(unsigned divisor);

// The getter's transfer ends early once `stopped` holds; `stopped` must outlive the transfer.
void AbortTransferWhen(zmt::URL_GETer& getter, const StopTest* stopped);
// Applied to every request the parameter code builds.
void PrepareRequest(zmt::URL_GETer& getter);
void SetRequestPreparerForTesting(std::function<void(zmt::URL_GETer&)> prepare);

}  // namespace ServerParameters
