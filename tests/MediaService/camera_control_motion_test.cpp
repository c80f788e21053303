// The camera control's motion model on a scripted device and a virtual millisecond clock:
// the tests run the generation tick and the simulated-velocity step themselves.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <utility>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "MediaService/Inputs/zumiCameraControl.h"

namespace {

// One command as the scripted device received it. Zoom commands have no field of their own and put
// their value in pan.
struct Command {
    enum Kind { Absolute, Relative, ZoomAbsolute, ZoomRelative, Velocity } kind;
    std::optional<float> pan, tilt;  // device units for positions and steps
    PTZVelocityMap velocities;
};

// A device that carries out every command at once and writes down what it was told. lock guards
// the command list, which the control's own thread fills in the last test; the other recording
// fields are not covered by it.
class ScriptedControl : public ZumiCameraControl {
public:
    ScriptedControl() = default;

    bool InitializeImpl() override { return true; }
    void OnStop() override {}
    // Pan is the one axis with a device position apart from the estimate, so a test can set
    // devicePan and make a read disagree. Tilt and zoom simply return the estimate.
    bool GetPanValue(float& v) override {
        ++panReads;
        v = ToNormalizedValue(pan, devicePan);
        return true;
    }
    bool GetTiltValue(float& v) override {
        v = tilt.position;
        return true;
    }
    bool GetZoomValue(float& v) override {
        v = zoom.position;
        return true;
    }
    void HomeImpl() override {}
    void PanTiltAbsoluteImpl(std::optional<float> p, std::optional<float> t) override {
        Command c{Command::Absolute, {}, {}, {}};
        if (p) {
            // The command and devicePan take the value as converted for the device, while the
            // estimate keeps the exact request: 0.52 on -170 to 170 in steps of 10 sends 90, yet
            // position stays 0.52.
            c.pan = ToDeviceValue(pan, *p);
            devicePan = *c.pan;
            pan.position = *p;
        }
        if (t) {
            c.tilt = ToDeviceValue(tilt, *t);
            tilt.position = *t;
        }
        {
            // The inner scope releases the lock before notify_all, so a woken waiter does not run
            // straight into a held mutex.
            std::lock_guard g(lock);
            commands.push_back(c);
        }
        changed.notify_all();
    }
    void PanTiltRelativeImpl(std::optional<float> p, std::optional<float> t) override {
        Command c{Command::Relative, {}, {}, {}};
        if (p) {
            const float next = pan.position + *p;
            // The step is the difference between two converted positions, not a converted
            // difference. Consecutive steps then add up to the converted end position, and
            // rounding does not build up over many small moves.
            c.pan = ToDeviceValue(pan, next) - ToDeviceValue(pan, pan.position);
            pan.position = next;
        }
        if (t) {
            const float next = tilt.position + *t;
            c.tilt = ToDeviceValue(tilt, next) - ToDeviceValue(tilt, tilt.position);
            tilt.position = next;
        }
        std::lock_guard g(lock);
        commands.push_back(c);
    }
    void ZoomAbsoluteImpl(float z) override {
        zoom.position = z;
        std::lock_guard g(lock);
        // The target is stored in device units in the pan field.
        commands.push_back({Command::ZoomAbsolute, ToDeviceValue(zoom, z), {}, {}});
    }
    void ZoomRelativeImpl(float d) override {
        zoom.position = zoom.position + d;
        std::lock_guard g(lock);
        // Here the pan field holds the normalised change as given, not device units.
        commands.push_back({Command::ZoomRelative, d, {}, {}});
    }
    // Splits a signed velocity into direction and magnitude: -0.3 gives direction -1 and speed
    // 0.3. A stop sets direction to 0 and leaves the last speed in place.
    void VelocityImpl(const PTZVelocityMap& v) override {
        for (const auto& [k, value] : v) {
            PTZAxisState& a = Axis(k);
            a.commandedDirection = value > 0 ? 1.0f : (value < 0 ? -1.0f : 0.0f);
            if (value != 0) a.commandedSpeed = value > 0 ? value : -value;
        }
        std::lock_guard g(lock);
        commands.push_back({Command::Velocity, {}, {}, v});
    }

    // Virtual time; scheduled tasks are kept, not run.
    uint32_t NowMs() const override { return virtualNow ? *virtualNow : ZumiCameraControl::NowMs(); }
    // On the virtual clock a task is counted and dropped, so nothing runs behind the test's back
    // and the test calls the steps itself. Without virtualNow the real queue is used.
    void Schedule(uint32_t delayMs, std::function<void()> task) override {
        if (!virtualNow) return ZumiCameraControl::Schedule(delayMs, std::move(task));
        ++scheduled;
    }

    // Moves the clock first, because the generation tick reads the time through NowMs.
    void Tick(uint32_t at) {
        virtualNow = at;
        GenerateMotionCommands();
    }
    bool SimulateStep() { return SimulateVelocityStep(); }

    // Empties the list as it returns it, so each check sees only the commands since the previous
    // call.
    std::vector<Command> Take() {
        std::lock_guard g(lock);
        return std::exchange(commands, {});
    }

    // Sets the limits but none of the native flags; each test picks those, and they decide which
    // kind of command carries a move.
    static void Range(PTZAxisState& a, float min, float max, float step) {
        a.available = true;
        a.min = min;
        a.max = max;
        a.step = step;
    }

    // A value selects the virtual clock; an empty optional switches NowMs and Schedule to the base
    // class.
    std::optional<uint32_t> virtualNow = 1000;
    int panReads = 0;
    int scheduled = 0;
    float devicePan = 0;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Command> commands;
};

std::shared_ptr<ScriptedControl> MakeControl() { return ZumiCameraControl::Make<ScriptedControl>(); }

// A range on both sides of zero maps -1 to 1, so -0.5 of -100 to 100 is -50. One above zero maps 0
// to 1, so 0.5 of 100 to 500 is 300 and -1 is held at 100. Input beyond 1 is clamped too: 3 gives
// 100. With a step of 10, 0.52 of 170 is 88.4 and comes out as 90.
TEST(CameraControlMotion, NormalisationFollowsTheAxisRange) {
    struct Case {
        float min, max, step;
        bool inverted;
        float normalized, device;
    } cases[] = {
        {100, 500, 0, false, 0, 100},    {100, 500, 0, false, 1, 500},      {100, 500, 0, false, -1, 100},
        {100, 500, 0, false, 0.5f, 300}, {-100, 100, 0, false, -0.5f, -50}, {-170, 170, 10, false, 0.52f, 90},
        {0, 0, 0, false, 0.257f, 0.25f}, {-100, 100, 0, true, 0.5f, -50},   {-100, 100, 0, false, 3, 100},
    };
    for (const Case& c : cases) {
        PTZAxisState a;
        a.min = c.min;
        a.max = c.max;
        a.step = c.step;
        a.inverted = c.inverted;
        EXPECT_FLOAT_EQ(ZumiCameraControl::ToDeviceValue(a, c.normalized), c.device)
            << "[" << c.min << ", " << c.max << "] step " << c.step << " at " << c.normalized;
    }
    // The way back: (300 - 100) / 400 = 0.5 and 85 / 170 = 0.5. With both limits 0 there is
    // nothing to scale by, and 0.257 becomes 0.25, as it does in the other direction.
    struct Back {
        float min, max, device, normalized;
    } backs[] = {{100, 500, 300, 0.5f}, {-100, 100, -50, -0.5f}, {0, 0, 0.257f, 0.25f}, {-170, 170, 85, 0.5f}};
    for (const Back& b : backs) {
        PTZAxisState a;
        a.min = b.min;
        a.max = b.max;
        EXPECT_FLOAT_EQ(ZumiCameraControl::ToNormalizedValue(a, b.device), b.normalized) << b.device;
    }
}

// A limit depends on position and direction together: at 1.0 a positive pan is blocked while a
// negative one is free, and 0.99 does not count as the end.
TEST(CameraControlMotion, IsAtLimitOnlyAtTheEndStopOfARangedAxis) {
    auto c = MakeControl();
    ScriptedControl::Range(c->pan, -100, 100, 0);
    ScriptedControl::Range(c->zoom, 0, 400, 0);
    c->pan.position = 1.0f;
    EXPECT_TRUE(c->IsAtLimit({{EPTZMotion::Pan, 0.5f}}));
    EXPECT_FALSE(c->IsAtLimit({{EPTZMotion::Pan, -0.5f}}));
    c->pan.position = 0.99f;
    EXPECT_FALSE(c->IsAtLimit({{EPTZMotion::Pan, 0.5f}}));
    // Zoom reports no limit even at 1.0 while it is asked to go further up.
    for (const float at : {0.0f, 1.0f}) {
        c->zoom.position = at;
        EXPECT_FALSE(c->IsAtLimit({{EPTZMotion::Zoom, 0.3f}}));
    }
    // A request that moves nothing, whether empty or with zero velocity, counts as being at the
    // limit.
    EXPECT_TRUE(c->IsAtLimit({}));
    EXPECT_TRUE(c->IsAtLimit({{EPTZMotion::Pan, 0}}));
}

TEST(CameraControlMotion, AMoveShorterThanADeviceStepIssuesNothing) {
    auto c = MakeControl();
    ScriptedControl::Range(c->pan, -170, 170, 10);
    c->pan.absoluteNative = true;
    // The distance is below the device step of 10, so sending it could not bring the camera
    // closer.
    c->pan.target = 0.01f;  // 1.7 device units
    c->Tick(1000);
    EXPECT_TRUE(c->Take().empty());
    // 0.52 x 170 = 88.4, which the step turns into 90; the earlier short target is replaced, not
    // added.
    c->pan.target = 0.52f;
    c->Tick(1050);
    const auto sent = c->Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, Command::Absolute);
    EXPECT_FLOAT_EQ(*sent[0].pan, 90);
}

// Pan and tilt take turns: a velocity for one is held back until the other has been stopped. Zoom
// is independent and goes out on the next tick.
TEST(CameraControlMotion, PanAndTiltNeverMoveTogetherWhileZoomChangesAtOnce) {
    auto c = MakeControl();
    for (PTZAxisState* a : {&c->pan, &c->tilt, &c->zoom}) {
        ScriptedControl::Range(*a, -100, 100, 0);
        a->velocityNative = true;
    }
    // Both are requested in one call, and pan is the one that goes first.
    c->RequestVelocity({{EPTZMotion::Pan, 0.5f}, {EPTZMotion::Tilt, 0.5f}});
    c->Tick(1000);
    auto sent = c->Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].velocities, (PTZVelocityMap{{EPTZMotion::Pan, 0.5f}}));

    c->RequestVelocity({{EPTZMotion::Zoom, -0.3f}});
    c->Tick(1050);
    sent = c->Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].velocities, (PTZVelocityMap{{EPTZMotion::Zoom, -0.3f}}));
    c->Tick(1100);
    EXPECT_TRUE(c->Take().empty()) << "tilt waits while pan moves";

    c->RequestVelocity({{EPTZMotion::Pan, 0}});
    // This tick sends the pan stop and nothing else; the waiting tilt starts on the following one,
    // so stop and start never share a command.
    c->Tick(1150);
    sent = c->Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].velocities, (PTZVelocityMap{{EPTZMotion::Pan, 0}}));
    c->Tick(1200);
    sent = c->Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].velocities, (PTZVelocityMap{{EPTZMotion::Tilt, 0.5f}}));
    // Dead reckoning followed pan while it moved: 150 ms at 0.5.
    EXPECT_NEAR(c->pan.position, 0.075f, 1e-4);
    // The target is brought to the reckoned position, which leaves no remaining distance for a
    // later tick to act on.
    EXPECT_FLOAT_EQ(c->pan.target, c->pan.position);
}

// On an axis that moves by steps, velocity is simulated by a delayed task. A stop that arrives
// before its first run would otherwise cancel the whole request, so a short press is turned into
// one device step.
TEST(CameraControlMotion, AnEarlyStopStillMovesOneStep) {
    auto c = MakeControl();
    ScriptedControl::Range(c->pan, -170, 170, 10);
    c->pan.relativeNative = true;
    c->RequestVelocity({{EPTZMotion::Pan, 0.2f}});
    // Direction is marked as commanded, but nothing is sent to the device yet; the single command
    // found below is the later step.
    c->Tick(1000);
    EXPECT_EQ(c->scheduled, 1) << "the simulated-velocity task starts";
    EXPECT_FLOAT_EQ(c->pan.commandedDirection, 1);
    c->RequestVelocity({{EPTZMotion::Pan, 0}});
    EXPECT_FALSE(c->SimulateStep()) << "stopped before the task's first run";
    c->Tick(1050);  // the stop
    c->Tick(1100);  // the one step
    const auto sent = c->Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, Command::Relative);
    // One device step of 10, regardless of the requested speed of 0.2.
    EXPECT_FLOAT_EQ(*sent[0].pan, 10);
    // The step is owed once only; a further tick must not repeat it.
    c->Tick(1150);
    EXPECT_TRUE(c->Take().empty());
}

TEST(CameraControlMotion, SimulatedVelocityAdvancesTheTargetEachPeriod) {
    auto c = MakeControl();
    ScriptedControl::Range(c->tilt, -100, 100, 0);
    c->tilt.absoluteNative = true;
    c->RequestVelocity({{EPTZMotion::Tilt, -0.5f}});
    c->Tick(1000);
    // Called by hand in place of the scheduled task. True means the velocity is still wanted and
    // the simulation goes on.
    ASSERT_TRUE(c->SimulateStep());
    const auto sent = c->Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FLOAT_EQ(*sent[0].tilt, -10);  // 200 ms at 0.5 of a 100-unit side
}

TEST(CameraControlMotion, APositionOnAVelocityOnlyAxisIsReachedByATimedMove) {
    auto c = MakeControl();
    ScriptedControl::Range(c->pan, -100, 100, 5);
    c->pan.velocityNative = true;
    c->pan.target = 0.5f;
    c->Tick(1000);
    auto sent = c->Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].velocities, (PTZVelocityMap{{EPTZMotion::Pan, 0.2f}}));
    EXPECT_EQ(c->pan.deadline, 1000u + 2500u);
    uint32_t t = 1000;
    bool stopped = false;
    // The bound on t turns a stop that never comes into a failed check instead of an endless loop.
    while (!stopped && t < 5000) {
        c->Tick(t += 50);
        for (const Command& s : c->Take()) stopped = stopped || s.velocities == PTZVelocityMap{{EPTZMotion::Pan, 0}};
    }
    EXPECT_TRUE(stopped);
    EXPECT_GT(t, 3500u) << "not before the deadline";
    // Ticks are 50 ms apart, so the stop cannot fall exactly on the deadline; two ticks of slack
    // are allowed.
    EXPECT_LE(t, 3600u);
    // 0 means that no timed move is running.
    EXPECT_EQ(c->pan.deadline, 0u);
    // The tolerance covers one tick too many: 50 ms at speed 0.2 is 0.01.
    EXPECT_NEAR(c->pan.position, 0.5f, 0.011f);
}

// Quiet time counts from the last movement, not from the last read. 3499 is 2499 ms after the
// first read but only 1999 ms after the move at 1500, so there is no read; 5499 is exactly 2000 ms
// after the move at 3499, so there is one.
TEST(CameraControlMotion, TheDeviceIsReReadOnlyAfterTwoQuietSeconds) {
    auto c = MakeControl();
    ScriptedControl::Range(c->pan, -100, 100, 0);
    c->pan.absoluteNative = true;
    struct Step {
        uint32_t at;
        float target;
        int reads;
    } steps[] = {{1000, 0.5f, 1}, {1500, 0.6f, 1}, {3499, 0.7f, 1}, {5499, 0.1f, 2}};
    for (const Step& s : steps) {
        // A new target every time gives the tick a move to make, which is what restarts the quiet
        // period.
        c->pan.target = s.target;
        c->Tick(s.at);
        EXPECT_EQ(c->panReads, s.reads) << "at " << s.at;
    }
}

TEST(CameraControlMotion, AReadThatDisagreesCorrectsTheEstimate) {
    auto c = MakeControl();
    ScriptedControl::Range(c->pan, -100, 100, 2);
    c->pan.absoluteNative = true;
    c->devicePan = 40;  // moved by someone else
    // The distance asked for is 0.012 from the estimate of 0. The read finds 40 / 100 = 0.4, so
    // the move ends at 0.412; 41.2 device units become 42 with a step of 2.
    c->pan.target = 0.012f;
    c->Tick(1000);
    const auto sent = c->Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FLOAT_EQ(*sent[0].pan, 42) << "the remaining distance counts from the read position";
    EXPECT_NEAR(c->pan.position, 0.412f, 1e-6);
}

// Screen steps are scaled by zoom so that a step does not sweep too far across a magnified
// picture. Zoomed out the scale is 1, and a full step of 1 moves the pan target by 0.2.
TEST(CameraControlMotion, ZoomNarrowsScreenSteps) {
    auto c = MakeControl();
    ScriptedControl::Range(c->pan, -170, 170, 10);
    ScriptedControl::Range(c->tilt, -100, 100, 0);
    ScriptedControl::Range(c->zoom, 0, 400, 0);
    c->PanTiltScreenRelative(1, 1);
    EXPECT_FLOAT_EQ(c->pan.target, 0.2f);
    c->zoom.position = 1;
    float panScale, tiltScale;
    c->GetZoomScale(panScale, tiltScale);
    // The scale at full zoom depends on the axis: pan spans 340 units and keeps 200 / 340, about
    // 0.59, while tilt spans 200 and drops to 0.1.
    EXPECT_NEAR(panScale, 200.0f / 340, 1e-6);
    EXPECT_NEAR(tiltScale, 0.1f, 1e-6);
    // An axis's own reference span: a floor of 0.3 leaves 0.3 of the step at full zoom.
    c->tilt.zoomScaleFloor = 0.3f;
    c->GetZoomScale(panScale, tiltScale);
    EXPECT_NEAR(tiltScale, 0.3f, 1e-6);
    // Zoomed out again, the scale is back at 1, so the floor has no effect there.
    c->zoom.position = 0;
    c->GetZoomScale(panScale, tiltScale);
    EXPECT_FLOAT_EQ(tiltScale, 1);
}

// The real queue and clock: targets written from another thread reach the device.
TEST(CameraControlMotion, TargetsWrittenFromAnotherThreadReachTheDevice) {
    auto c = MakeControl();
    // Must come before Initialize: with a virtual time set, Schedule would drop the tasks that the
    // control needs to run by itself.
    c->virtualNow.reset();
    ScriptedControl::Range(c->pan, -100, 100, 0);
    c->pan.absoluteNative = true;
    ASSERT_TRUE(c->Initialize());
    std::thread writer([&] {
        // 50 additions of 0.01 make 0.5, or 50 device units. The sum comes out right only if no
        // addition is lost while the control's thread uses the same target.
        for (int i = 0; i < 50; ++i) c->pan.AddToTarget(0.01f);
    });
    writer.join();
    std::unique_lock g(c->lock);
    // The predicate is tested under the lock before the first wait, so a command that arrived
    // earlier is not missed. It looks at the last command because moves to intermediate targets
    // may precede it. The 30 s are an upper bound, not a delay.
    const bool reached = c->changed.wait_for(g, std::chrono::seconds(30), [&] {
        return !c->commands.empty() && c->commands.back().pan && std::fabs(*c->commands.back().pan - 50) < 0.01f;
    });
    EXPECT_TRUE(reached);
}

}  // namespace
