// The Audio tab: the default device first in each list and entry n choosing device n - 1, a
// held volume slider that does not jump, the mute button, the ring volume stored at once, and
// the processing switches that grey out their two sub-options.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <functional>
#include <map>
#include <mutex>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "UIAbstraction/zumiUIAVSetup.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "Windows/QtGUI/CheckBoxCustom.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/settings/audio_settings_widget.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "support/PrivateDeviceSettings.h"
#include "../QtGUI/QtTestApplication.h"

namespace {

class AudioSettingsTest : public QtTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(settings.Ok());
        zumiUI::AVSetupAudio audio;
        audio.exists = [] { return true; };
        audio.initialized = [this] { return engineUp; };
        audio.devices = [this](int type) {
            zumiUI::AVSetupDeviceList list;
            list.names = type == zumiUI::AVSetupAudio::kMicrophones ? microphones : speakers;
            for (const std::string& name : list.names) list.ids.push_back("id-" + name);
            list.selected = selected;
            list.defaultIndex = 1;
            return list;
        };
        audio.storedChoice = [this](int) { return stored; };
        audio.setDevice = [this](int type, int index) { chosen.emplace_back(type, index); };
        audio.micVolume = [this] { return micVolume; };
        audio.setMicVolume = [this](int v) { setVolumes.push_back(v); };
        audio.speakerVolume = [this](int index) {
            speakerReads.push_back(index);
            const auto it = speakerVolumes.find(index);
            return it == speakerVolumes.end() ? -1 : it->second;
        };
        audio.setSpeakerVolume = [this](int v) { setSpeakerVolumes.push_back(v); };
        audio.localMuted = [this] { return muted; };
        audio.muteLocal = [this](bool m) { muteCalls.push_back(m); };
        audio.enableAEC = [this](bool on) { aecCalls.push_back(on); };
        audio.enableAudioProcessing = [this](uint8_t feed, bool on) { processingCalls.emplace_back(feed, on); };
        audio.announceMicFeedAdded = [this](uint8_t feed) { announced.push_back(feed); };
        audio.subscribe = [this](const void*, const std::vector<int>& events, std::function<void()> changed) {
            for (int e : events) handlers[e].push_back(changed);
        };
        audio.unsubscribe = [this](const void*) { handlers.clear(); };
        zumiUI::AVSetupAudio::Set(std::move(audio));
    }
    void TearDown() override {
        page.reset();
        zumiUI::AVSetupAudio::Set({});
    }
    AudioSettingsWidget* Open() {
        page = std::make_unique<AudioSettingsWidget>();
        page->resize(600, 800);
        page->show();
        return page.get();
    }
    zumi_test::PrivateDeviceSettings settings;
    std::vector<std::string> microphones{"Mic A", "Mic B", "Mic C"};
    std::vector<std::string> speakers{"Speaker A", "Speaker B"};
    int selected = 2;
    bool engineUp = true;
    std::string stored;
    int micVolume = 100;
    bool muted = false;
    std::vector<std::pair<int, int>> chosen;
    std::vector<int> setVolumes;
    // The speakers' volumes by list index (-1: the one in use); the indexes read, the levels set.
    std::map<int, int> speakerVolumes{{-1, 90}, {0, 30}, {1, 200}};
    std::vector<int> speakerReads;
    std::vector<int> setSpeakerVolumes;
    std::vector<bool> muteCalls;
    std::vector<bool> aecCalls;
    std::vector<std::pair<uint8_t, bool>> processingCalls;
    // The feeds the page told the audio service it added.
    std::vector<uint8_t> announced;
    // The page's handlers of the audio service's events, by event id.
    std::map<int, std::vector<std::function<void()>>> handlers;
    void Fire(int event) {
        for (const auto& h : handlers[event]) h();
        QCoreApplication::sendPostedEvents();
    }
    std::unique_ptr<AudioSettingsWidget> page;
};

TEST(AudioDeviceTexts, TheDefaultDeviceComesFirst) {
    EXPECT_EQ(AudioDeviceListTexts({}, 0), QStringList{"Default Device: (none)"});
    EXPECT_EQ(AudioDeviceListTexts({"A", "B"}, 1), (QStringList{"Default Device: [B]", "A", "B"}));
    EXPECT_EQ(AudioDeviceListTexts({"A"}, 7), (QStringList{"Default Device: [A]", "A"}));
}

TEST_F(AudioSettingsTest, EntryNChoosesDeviceNMinusOneAndTheFirstTheSystemDefault) {
    AudioSettingsWidget* w = Open();
    ASSERT_EQ(w->MicrophoneList()->count(), 4);
    EXPECT_EQ(w->MicrophoneList()->itemText(0), "Default Device: [Mic B]");
    // Nothing stored: the default entry shows, whatever the service selected.
    EXPECT_EQ(w->MicrophoneList()->currentIndex(), 0);
    EXPECT_EQ(w->SpeakerList()->itemText(0), "Default Device: [Speaker B]");
    EXPECT_TRUE(chosen.empty());
    w->MicrophoneList()->setCurrentIndex(3);
    w->MicrophoneList()->setCurrentIndex(0);
    w->SpeakerList()->setCurrentIndex(1);
    const std::vector<std::pair<int, int>> expected{
        {zumiUI::AVSetupAudio::kMicrophones, 2}, {zumiUI::AVSetupAudio::kMicrophones, -1}, {zumiUI::AVSetupAudio::kSpeakers, 0}};
    EXPECT_EQ(chosen, expected);
    // A stored choice shows the selected device.
    page.reset();
    stored = "mic-c";
    w = Open();
    EXPECT_EQ(w->MicrophoneList()->currentText(), "Mic C");
    // No microphone at all.
    page.reset();
    microphones.clear();
    w = Open();
    EXPECT_FALSE(w->MicrophoneList()->isEnabled());
    EXPECT_EQ(w->MicrophoneList()->currentText(), "Default Device: (none)");
}

// Shown before the audio engine has started, the lists say they are being read, not that
// there is no device; the engine's start (event 0) fills them.
TEST_F(AudioSettingsTest, BeforeTheEngineRunsTheListsSayInitializingUntilItsStart) {
    engineUp = false;
    AudioSettingsWidget* w = Open();
    for (QComboBox* list : {w->MicrophoneList(), w->SpeakerList()}) {
        EXPECT_EQ(list->currentText(), "Initializing...");
        EXPECT_FALSE(list->isEnabled());
    }
    engineUp = true;
    Fire(0);
    ASSERT_EQ(w->MicrophoneList()->count(), 4);
    EXPECT_EQ(w->MicrophoneList()->currentText(), "Default Device: [Mic B]");
    EXPECT_TRUE(w->MicrophoneList()->isEnabled());
    EXPECT_EQ(w->SpeakerList()->currentText(), "Default Device: [Speaker B]");
    EXPECT_TRUE(chosen.empty()) << "filling the lists chooses nothing";
}

TEST_F(AudioSettingsTest, AHeldVolumeSliderDoesNotJump) {
    AudioSettingsWidget* w = Open();
    EXPECT_EQ(w->MicrophoneVolume()->value(), 100);
    EXPECT_TRUE(setVolumes.empty());
    w->MicrophoneVolume()->setSliderDown(true);
    w->MicrophoneVolume()->setValue(180);
    micVolume = 40;
    w->p_OnRecordingVolumeChangeEvt();
    EXPECT_EQ(w->MicrophoneVolume()->value(), 180);
    w->MicrophoneVolume()->setSliderDown(false);
    w->p_OnRecordingVolumeChangeEvt();
    EXPECT_EQ(w->MicrophoneVolume()->value(), 40);
    EXPECT_EQ(setVolumes, std::vector<int>{180});
}

TEST_F(AudioSettingsTest, TheSpeakerSliderShowsTheChosenSpeakersOwnVolumeAndSetsIt) {
    AudioSettingsWidget* w = Open();
    EXPECT_EQ(w->SpeakerVolume()->value(), 90) << "the speaker in use";
    EXPECT_TRUE(setSpeakerVolumes.empty()) << "showing the page sets nothing";
    // Entry 1 is device 0; entry 0 the system default, device 1 of the list.
    w->SpeakerList()->setCurrentIndex(1);
    EXPECT_EQ(w->SpeakerVolume()->value(), 30);
    w->SpeakerList()->setCurrentIndex(0);
    EXPECT_EQ(w->SpeakerVolume()->value(), 200);
    EXPECT_TRUE(setSpeakerVolumes.empty());
    // A held slider keeps the user's value while changes arrive; released, it follows.
    w->SpeakerVolume()->setSliderDown(true);
    w->SpeakerVolume()->setValue(120);
    speakerVolumes[-1] = 60;
    w->p_OnSpeakerVolumeChangeEvt();
    EXPECT_EQ(w->SpeakerVolume()->value(), 120);
    w->SpeakerVolume()->setSliderDown(false);
    w->p_OnSpeakerVolumeChangeEvt();
    EXPECT_EQ(w->SpeakerVolume()->value(), 60);
    EXPECT_EQ(setSpeakerVolumes, std::vector<int>{120});
    // A speaker the sound server says nothing of leaves the slider alone.
    speakerVolumes.erase(-1);
    w->p_OnSpeakerVolumeChangeEvt();
    EXPECT_EQ(w->SpeakerVolume()->value(), 60);
}

TEST_F(AudioSettingsTest, MutedShowsTheButtonWhichUnmutes) {
    AudioSettingsWidget* w = Open();
    EXPECT_FALSE(w->MutedButton()->isVisible());
    muted = true;
    w->p_OnRecordingMuteChangeEvt();
    ASSERT_TRUE(w->MutedButton()->isVisible());
    EXPECT_EQ(w->MutedButton()->text(), "Muted");
    muted = false;
    w->MutedButton()->click();
    EXPECT_EQ(muteCalls, std::vector<bool>{false});
    EXPECT_FALSE(w->MutedButton()->isVisible());
}

// Echo cancellation switched off and on elsewhere (the audio service tells its change): the
// box follows without sending the setting back; a change of another kind leaves it alone.
TEST_F(AudioSettingsTest, TheEchoCancellationBoxFollowsAChangeMadeElsewhere) {
    AudioSettingsWidget* w = Open();
    ASSERT_TRUE(w->EchoCancellationBox()->chkBox->isChecked());
    SetMicrophoneEchoCancellation(0, false);
    Fire(6);
    EXPECT_TRUE(w->EchoCancellationBox()->chkBox->isChecked()) << "not an echo cancellation change";
    Fire(5);
    EXPECT_FALSE(w->EchoCancellationBox()->chkBox->isChecked());
    SetMicrophoneEchoCancellation(0, true);
    Fire(5);
    EXPECT_TRUE(w->EchoCancellationBox()->chkBox->isChecked());
    EXPECT_TRUE(aecCalls.empty());
}

// The ringing choice names this platform's default device and stores the user's choice both
// ways; a page opened later shows the stored one.
TEST_F(AudioSettingsTest, TheRingingChoiceNamesTheSystemDefaultAndIsStored) {
    AudioSettingsWidget* w = Open();
    auto* combo = w->findChild<QComboBox*>("comboRingingSpeaker");
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0).toStdString(), "Selected speaker");
    EXPECT_EQ(combo->itemText(1).toStdString(), "Selected speaker and system default device");
    EXPECT_FALSE(combo->itemText(1).contains("Windows"));
    ZumiConfig& config = ZumiConfig::Instance();
    for (int index : {1, 0, 1}) {
        combo->setCurrentIndex(index);
        {
            std::lock_guard g(config.lock);
            EXPECT_EQ(config.audioRingOnDefaultDevice, index == 1);
        }
        page.reset();
        w = Open();
        combo = w->findChild<QComboBox*>("comboRingingSpeaker");
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->currentIndex(), index);
    }
    std::lock_guard g(config.lock);
    config.audioRingOnDefaultDevice = false;
}

TEST_F(AudioSettingsTest, TheRingSliderStoresTheAlertLevel) {
    AudioSettingsWidget* w = Open();
    ZumiConfig& config = ZumiConfig::Instance();
    int before;
    {
        std::lock_guard g(config.lock);
        before = config.audioAlertLevel;
    }
    EXPECT_EQ(w->RingVolume()->value(), before);
    w->RingVolume()->setValue(before == 200 ? 201 : 200);
    std::lock_guard g(config.lock);
    EXPECT_EQ(config.audioAlertLevel, before == 200 ? 201 : 200);
}

TEST_F(AudioSettingsTest, ProcessingOffGreysOutItsOptionsAndKeepsTheirMarks) {
    AudioSettingsWidget* w = Open();
    ASSERT_TRUE(w->ProcessingBox()->chkBox->isChecked());
    const bool agc = w->GainControlBox()->chkBox->isChecked();
    w->ProcessingBox()->chkBox->click();
    EXPECT_FALSE(w->GainControlBox()->isEnabled());
    EXPECT_FALSE(w->EchoCancellationBox()->isEnabled());
    EXPECT_EQ(w->GainControlBox()->chkBox->isChecked(), agc);
    w->ProcessingBox()->chkBox->click();
    EXPECT_TRUE(w->GainControlBox()->isEnabled());
    // Both changes go to the audio service, which keeps them and applies them to the capture.
    EXPECT_EQ(processingCalls, (std::vector<std::pair<uint8_t, bool>>{{0, false}, {0, true}}));
}

// The language tables hold the page's texts by their English wording: a user of another language
// reads every option in it, the classic ringtone behind "Advanced", which shows and hides it.
TEST_F(AudioSettingsTest, ItsTextsComeFromTheLanguageTableAndTheClassicRingtoneWaitsBehindAdvanced) {
    CLocalizedStringManager::StartService();
    auto strings = CLocalizedStringManager::Instance();
    ASSERT_TRUE(strings);
    const std::string table = R"([
        ["Audio processing", "Audio processing", "Audioverarbeitung"],
        ["Auto Gain Control", "AGC option on mic - audio settings", "Automatische Verst\u00e4rkung"],
        ["Automatically adjust microphone volume to moderate audible level", "AGC option description on mic - audio settings", "Mikrofonlautst\u00e4rke automatisch anpassen"],
        ["Acoustic Echo Cancellation", "AEC option on mic - audio settings", "Echounterdr\u00fcckung"],
        ["Minimize audio echo feedback", "AEC option description on mic - audio settings", "Echo verringern"],
        ["Advanced", "advanced options button text - settings", "Erweitert"],
        ["Classic Ringtone", "classic ringtone option on ringing - audio settings", "Klassischer Klingelton"]
    ])";
    ASSERT_TRUE(strings->LoadTable(table.data(), table.size()));
    AudioSettingsWidget* w = Open();
    QCoreApplication::processEvents();
    struct Row {
        CheckBoxCustom* box;
        const char* title;
        const char* description;  // null: no description line shows
    };
    for (const Row& row : {Row{w->ProcessingBox(), "Audioverarbeitung", nullptr},
                           Row{w->GainControlBox(), "Automatische Verstärkung", "Mikrofonlautstärke automatisch anpassen"},
                           Row{w->EchoCancellationBox(), "Echounterdrückung", "Echo verringern"}}) {
        SCOPED_TRACE(row.title);
        EXPECT_EQ(row.box->labText->text().toStdString(), row.title);
        EXPECT_EQ(row.box->labDescription->isVisible(), row.description != nullptr);
        if (row.description) EXPECT_EQ(row.box->labDescription->text().toStdString(), row.description);
    }
    ASSERT_NE(w->AdvancedRingingButton(), nullptr);
    EXPECT_EQ(w->AdvancedRingingButton()->text().toStdString(), "Erweitert");
    EXPECT_EQ(w->ClassicRingtone()->text().toStdString(), "Klassischer Klingelton");
    EXPECT_FALSE(w->ClassicRingtone()->isVisible());
    w->AdvancedRingingButton()->click();
    EXPECT_TRUE(w->ClassicRingtone()->isVisible());
    ZumiConfig& config = ZumiConfig::Instance();
    bool before;
    {
        std::lock_guard g(config.lock);
        before = config.classicRingtone;
    }
    w->ClassicRingtone()->click();
    {
        std::lock_guard g(config.lock);
        EXPECT_EQ(config.classicRingtone, !before);
        config.classicRingtone = before;
    }
    w->AdvancedRingingButton()->click();
    EXPECT_FALSE(w->ClassicRingtone()->isVisible());
    strings->StopService();
}

std::vector<std::string> Items(QComboBox* combo) {
    std::vector<std::string> items;
    for (int i = 0; i < combo->count(); ++i) items.push_back(combo->itemText(i).toStdString());
    return items;
}

// The extra microphones are part of the microphone section: the Add Microphone button, and the
// panel it opens, stand under the main microphone's options and above the speaker. The audio
// service hears of the feed added (the meeting window's microphone switch follows it).
TEST_F(AudioSettingsTest, ExtraMicrophonesStandInTheMicrophoneSection) {
    AudioSettingsWidget* w = Open();
    QCoreApplication::processEvents();
    auto* speaker = w->findChild<QWidget*>("labSpeaker");
    ASSERT_NE(speaker, nullptr);
    const auto top = [w](QWidget* child) { return child->mapTo(w, QPoint(0, 0)).y(); };
    const auto bottom = [&](QWidget* child) { return top(child) + child->height(); };
    ASSERT_TRUE(w->AddMicrophoneButton()->isVisible());
    EXPECT_GE(top(w->AddMicrophoneButton()), bottom(w->EchoCancellationBox()));
    EXPECT_LE(bottom(w->AddMicrophoneButton()), top(speaker));
    w->AddMicrophoneButton()->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(w->AuxPanels().size(), 1u);
    EXPECT_EQ(announced, std::vector<uint8_t>{1});
    QWidget* panel = w->AuxPanels().begin()->second;
    EXPECT_GE(top(panel), bottom(w->EchoCancellationBox()));
    EXPECT_LE(bottom(panel), top(speaker));
}

TEST_F(AudioSettingsTest, TwoExtraMicrophonePanelsNeverListTheSameMicrophone) {
    AddMicrophoneDevice(1);
    AddMicrophoneDevice(2);
    AudioSettingsWidget* w = Open();
    ASSERT_EQ(w->AuxPanels().size(), 2u);
    EXPECT_FALSE(w->AddMicrophoneButton()->isVisible());
    MicrophoneAuxSettingsWidget* first = w->AuxPanels().at(1);
    MicrophoneAuxSettingsWidget* second = w->AuxPanels().at(2);
    EXPECT_EQ(first->LabelList()->currentText(), "Aux Mic");
    EXPECT_EQ(first->AllowRemoteList()->currentText(), "Don't Allow");
    EXPECT_EQ(Items(first->MicrophoneList()),
              (std::vector<std::string>{"---- Select from list ----", "Mic A", "Mic B", "Mic C"}));
    first->MicrophoneList()->setCurrentIndex(2);
    EXPECT_EQ(GetMicrophoneDevicePath(1), "id-Mic B");
    EXPECT_EQ(Items(second->MicrophoneList()), (std::vector<std::string>{"---- Select from list ----", "Mic A", "Mic C"}));
    EXPECT_EQ(first->MicrophoneList()->currentText(), "Mic B");
    // Unplugged, the first panel keeps it, marked.
    microphones = {"Mic A", "Mic C"};
    w->p_UpdateAuxMicrophoneWidgets();
    EXPECT_EQ(first->MicrophoneList()->currentText(), "(Unplugged) Mic B");
    // Removing a panel forgets its feed and offers the button again.
    second->RemoveButton()->click();
    EXPECT_EQ(w->AuxPanels().size(), 1u);
    EXPECT_EQ(StoredAuxMicrophoneFeeds(), std::vector<uint8_t>{1});
    first->RemoveButton()->click();
    EXPECT_TRUE(w->AddMicrophoneButton()->isVisible());
    w->AddMicrophoneButton()->click();
    EXPECT_EQ(StoredAuxMicrophoneFeeds(), std::vector<uint8_t>{1});
    EXPECT_FALSE(w->AddMicrophoneButton()->isVisible());
}

// In the dark theme an extra microphone's panel is dark too: its frames, its lists and its remove
// button, as the user sees them; the light theme keeps the light frames.
TEST_F(AudioSettingsTest, AnExtraMicrophonePanelFollowsTheDarkTheme) {
    AddMicrophoneDevice(1);
    for (const char* theme : {"lightBlue", "darkBlue"}) {
        SCOPED_TRACE(theme);
        SetUIThemeName(theme);
        MicrophoneAuxSettingsWidget panel(1);
        panel.resize(515, 262);
        panel.show();
        QCoreApplication::processEvents();
        const bool dark = std::string(theme) == "darkBlue";
        for (const char* name : {"containerMicrophone", "containerAllowRemote"}) {
            auto* frame = panel.findChild<QWidget*>(name);
            ASSERT_NE(frame, nullptr) << name;
            const QImage picture = frame->grab().toImage();
            // Inside the border, away from the labels and lists.
            const QColor inside = picture.pixelColor(3, picture.height() / 2);
            EXPECT_EQ(inside.name(), dark ? "#404040" : "#fbfbfb") << name;
        }
        for (QWidget* w : {static_cast<QWidget*>(panel.RemoveButton()), static_cast<QWidget*>(panel.MicrophoneList()),
                           static_cast<QWidget*>(panel.AllowRemoteList()), static_cast<QWidget*>(panel.LabelList())})
            EXPECT_EQ(w->property("theme").toString(), QString(theme)) << w->objectName().toStdString();
    }
    SetUIThemeName("");
}

}  // namespace
