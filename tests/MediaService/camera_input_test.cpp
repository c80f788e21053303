// The camera's format choice and settings changes, on profiles made by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "MediaService/Inputs/zumiCameraInput.h"

namespace {

// Stubs stand in for the overrides that would touch a device, so what the tests exercise is the
// inherited logic for preferences, scoring and changes.
class Camera : public ZumiCameraInput {
public:
    Error Initialize() override { return ErrorNone; }
    void Uninitialize() override {}
    void OpenCameraSettingsDialog() override {}
    float GetMeasuredFPS() override { return 0; }

protected:
    Error StartImpl() override { return ErrorNone; }
    void StopImpl() override {}
};

// By default a profile is one fixed size: minimum equals maximum and the step is 1. The fields
// stay open so a test can widen them into a range afterwards. An empty discrete list leaves the
// rates as a span from minF to maxF, and a filled one offers single rates only.
struct Profile : ZumiCameraSettingsProfile {
    int minW, maxW, gw, minH, maxH, gh;
    float minF, maxF;
    int color;
    std::vector<float> discrete;
    Profile(int w, int h, int c, float f0 = 5, float f1 = 30, std::vector<float> d = {})
        : minW(w), maxW(w), gw(1), minH(h), maxH(h), gh(1), minF(f0), maxF(f1), color(c), discrete(std::move(d)) {}
    int GetMinWidth() const override { return minW; }
    int GetMaxWidth() const override { return maxW; }
    int GetWidthGranularity() const override { return gw; }
    int GetMinHeight() const override { return minH; }
    int GetMaxHeight() const override { return maxH; }
    int GetHeightGranularity() const override { return gh; }
    float GetMinFPS() const override { return minF; }
    float GetMaxFPS() const override { return maxF; }
    int GetColorFormat() const override { return color; }
    std::vector<float> GetDiscreteFPS() const override { return discrete; }
};

TEST(CameraInput, ANewCameraPrefersVgaBgraAndFifteenFramesASecond) {
    auto camera = std::make_shared<Camera>();
    // Order matters in these lists: the first colour, BGRA, is also what a profile with an
    // unlisted colour falls back to in ScoringTable.
    EXPECT_EQ(camera->PreferredResolutions(), (std::vector<std::pair<int, int>>{{640, 480}, {720, 480}}));
    EXPECT_EQ(camera->PreferredColorFormats().front(), BGRA);
    EXPECT_EQ(camera->PreferredFPS(), (std::vector<float>{15.0f, 30.0f}));
    std::vector<std::pair<int, int>> sizes;
    ZumiVideoInput::GetResolutionsFromQuality(ZumiVideoInput::RQ_DEFAULT, sizes);
    EXPECT_EQ(sizes[2], (std::pair<int, int>{352, 244}));
}

TEST(CameraInput, ScoringTable) {
    auto camera = std::make_shared<Camera>();
    // A score is the sum of a size part (10 for an exact fit), a colour part (up to 5) and a rate
    // part (up to 3). RGB24 loses a little for not being the first colour: 5 * (1 - 0.03 / 7) is
    // about 4.979, so the total is about 17.979.
    struct Case {
        const char* name;
        Profile profile;
        float score;
        CameraFormatChoice choice;
    } cases[] = {
        {"exact VGA RGB24", Profile(640, 480, RGB24), 10.0f + 5.0f * (1 - 0.03f / 7) + 3.0f, {640, 480, RGB24, 15}},
        {"NV12 falls to the first colour, score 0", Profile(640, 480, OtherFormat), 10.0f + 0.0f + 3.0f,
         {640, 480, BGRA, 15}},
        {"single rates 5 and 30: the wanted 30 is offered", Profile(640, 480, BGRA, 5, 30, {5, 30}),
         10.0f + 5.0f + 3.0f, {640, 480, BGRA, 30}},
    };
    for (auto& c : cases) {
        // Score and choice start afresh for each case, so a value left over from the case before
        // cannot make the next one pass.
        float score = 0;
        CameraFormatChoice choice;
        camera->ScoreProfile(c.profile, score, choice);
        EXPECT_NEAR(score, c.score, 1e-4) << c.name;
        EXPECT_EQ(choice.width, c.choice.width) << c.name;
        EXPECT_EQ(choice.height, c.choice.height) << c.name;
        EXPECT_EQ(choice.colorFormat, c.choice.colorFormat) << c.name;
        EXPECT_EQ(choice.fps, c.choice.fps) << c.name;
    }

    // Asked 15 alone, single rates 5 and 30 give the nearer one, less than asked.
    auto fifteen = std::make_shared<Camera>();
    // A second camera is needed because the first still lists 30 among its rates and would match
    // it exactly. From 15, the rate 5 is 10 away and 30 is 15 away, so 5 wins. The rate part drops
    // to 3 * 0.95 * (1 - 10 / 30) = 1.9, for a total of 16.9.
    fifteen->SetFPS(15);
    {
        float score = 0;
        CameraFormatChoice choice;
        fifteen->ScoreProfile(Profile(640, 480, BGRA, 5, 30, {5, 30}), score, choice);
        EXPECT_EQ(choice.fps, 5.0f);
        EXPECT_NEAR(score, 10.0f + 5.0f + 3.0f * 0.95f * (1 - 10.0f / 30), 1e-4);
    }

    // Granularity 0 between 320 and 1280 asked for 800: the two ends are as far, the larger wins.
    camera->SetResolution(800, 600);
    Profile range(320, 240, BGRA);
    range.maxW = 1280;
    range.maxH = 960;
    // With a step of 0 there are no sizes between the ends to choose from, so 800 itself is not on
    // offer although it lies inside the range.
    range.gw = range.gh = 0;
    float score = 0;
    CameraFormatChoice choice;
    camera->ScoreProfile(range, score, choice);
    EXPECT_EQ(choice.width, 1280);

    // The first of equal profiles is kept; a better later one wins.
    std::vector<std::shared_ptr<ZumiCameraSettingsProfile>> list = {
        std::make_shared<Profile>(800, 600, YUY2), std::make_shared<Profile>(800, 600, YUY2),
        std::make_shared<Profile>(800, 600, BGRA)};
    // BGRA at index 2 beats the two YUY2 entries. Once it is removed, index goes into the second
    // call still holding 2, so the 0 that comes out shows a new choice as well as the rule for
    // ties.
    int index = -1;
    camera->SelectBestProfile(list, index, choice);
    EXPECT_EQ(index, 2);
    list.pop_back();
    camera->SelectBestProfile(list, index, choice);
    EXPECT_EQ(index, 0);
}

TEST(CameraInput, ChangesAreNeededOnlyWhenTheyChangeSomething) {
    auto camera = std::make_shared<Camera>();
    camera->SetResolutionQuality(ZumiVideoInput::RQ_HD);
    // Asking for an exact size ends quality mode and leaves that size as the single preference.
    // Going back to RQ_HD therefore counts as a change again, even though it was set a line
    // earlier.
    camera->SetResolution(800, 600);
    EXPECT_FALSE(camera->QualityMode());
    EXPECT_EQ(camera->PreferredResolutions().size(), 1u);
    EXPECT_TRUE(camera->IsChangeNeeded(ZumiCameraInput::SetResolutionChange(ZumiVideoInput::RQ_HD)));
    EXPECT_FALSE(camera->IsChangeNeeded(ZumiCameraInput::SetResolutionSpecificChange(800, 600)));
    camera->SetFPS(30);
    EXPECT_FALSE(camera->IsChangeNeeded(ZumiCameraInput::SetFPSChange(30)));
    EXPECT_TRUE(camera->IsChangeNeeded(ZumiCameraInput::SetFPSChange(15)));
    camera->SetDevice("/dev/v4l/by-id/usb-cam");
    EXPECT_FALSE(camera->IsChangeNeeded(ZumiCameraInput::SetDeviceChange("/dev/v4l/by-id/usb-cam")));
    // The two ids differ only in the case of "usb", and that is enough: device ids are compared
    // exactly here.
    EXPECT_TRUE(camera->IsChangeNeeded(ZumiCameraInput::SetDeviceChange("/dev/v4l/by-id/USB-cam")));

    // Sizes from outside are cast only once clamped.
    EXPECT_TRUE(camera->ApplyChange(ZumiCameraInput::SetResolutionSpecificChange(1e30f, NAN)));
    // 1e30 does not fit an int, and casting it unclamped would be undefined behaviour, so it ends
    // at the upper limit of 1000000000. NaN fails every ordered comparison, so a plain clamp may
    // let it through; it has to come out as 0.
    EXPECT_EQ(camera->PreferredResolutions()[0].first, 1000000000);
    EXPECT_EQ(camera->PreferredResolutions()[0].second, 0);
    EXPECT_EQ(CameraErrorText(4), "Camera device not found.\nPlease verify camera is properly connected");
    EXPECT_EQ(CameraErrorText(9), "Camera undefined error.");
}

}  // namespace
