#include "Windows/main/ZumiSettingsPage.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <utility>

#include "Tools/Debug/zumiLog.h"
#include "Windows/settings/audio_settings_widget.h"
#include "Windows/settings/video_settings_widget.h"

QWidget* MakeZumiSettingsPage(QWidget* parent, std::function<void()> openWizard) {
    auto* page = new QWidget(parent);
    page->setObjectName("settingsPage");
    auto* column = new QVBoxLayout(page);
    auto* title = new QLabel(QObject::tr("Audio and Video"), page);
    title->setObjectName("labAudioVideoTitle");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    auto* note = new QLabel(QObject::tr("Test your speaker, microphone and camera before a call."), page);
    note->setObjectName("labAudioVideoNote");
    note->setWordWrap(true);
    column->addWidget(note);
    auto* open = new QPushButton(QObject::tr("Audio and Camera Setup"), page);
    open->setObjectName("btnAVSetupWizard");
    column->addWidget(open, 0, Qt::AlignLeft);
    column->addSpacing(12);
    column->addWidget(new VideoSettingsWidget(page));
    column->addSpacing(12);
    column->addWidget(new AudioSettingsWidget(page));
    column->addStretch(1);
    QObject::connect(open, &QPushButton::clicked, page, [openWizard = std::move(openWizard)] {
        zumiLog("Settings page: audio and camera setup", 2);
        if (openWizard) openWizard();
    });
    return page;
}
