/*
 * Builds the wizard's closing page once, with the labels for both outcomes side by side, and then
 * only switches their visibility. At each showing showEvent asks the camera, speaker and
 * microphone pages, through wizard_, for their verdicts and selected names. No result is stored
 * here, so a device changed after going back is right at the next showing. SetWizard has to come
 * before the first showing; without it no label is hidden and both outcomes stand on the page.
 */
#include "Windows/avsetup/AVWizardPanelSummary.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "Tools/Text/ZumiFormat.h"
#include "Windows/avsetup/AVWizardPanelCommon.h"
#include "Windows/avsetup/AVWizardPanelMicrophone.h"
#include "Windows/avsetup/AVWizardPanelSpeaker.h"
#include "Windows/avsetup/AVWizardPanelVideo.h"
#include "Windows/avsetup/AVWizardWindow.h"

namespace {
// The parent widget owns the label, so nothing here deletes it. A null style leaves the label with
// the look it inherits.
QLabel* SummaryLabel(QWidget* parent, const char* name, const char* style = nullptr) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    if (style) label->setStyleSheet(style);
    return label;
}

// A device's row: its name when it passed, else "Not found" (the name keeps its old text).
void SummaryRow(bool works, const QString& name, QLabel* nameLabel, QLabel* notFound) {
    if (works) nameLabel->setText(name);
    nameLabel->setVisible(works);
    notFound->setVisible(!works);
}
}  // namespace

AVWizardPanelSummary::AVWizardPanelSummary(QWidget* parent) : QWidget(parent) {
    setObjectName("panelSummary");
    resize(677, 485);
    auto* column = new QVBoxLayout(this);
    auto* complete = new QHBoxLayout;
    column->addLayout(complete);
    imgSetupComplete_ = SummaryLabel(this, "imgSetupComplete");
    imgSetupComplete_->setPixmap(QPixmap(":/images/images/audio_video_wizard/icon-check.png"));
    labSetupComplete_ = SummaryLabel(this, "labSetupComplete", "font-size:10pt;\ncolor:green;");
    imgSetupIncomplete_ = SummaryLabel(this, "imgSetupIncomplete");
    imgSetupIncomplete_->setPixmap(QPixmap(":/images/images/audio_video_wizard/icon-error.png"));
    labSetupIncomplete_ = SummaryLabel(this, "labSetupIncomplete", "font-size:10pt;\ncolor:red;");
    for (QWidget* w : {static_cast<QWidget*>(imgSetupComplete_), static_cast<QWidget*>(labSetupComplete_),
                       static_cast<QWidget*>(imgSetupIncomplete_), static_cast<QWidget*>(labSetupIncomplete_)})
        complete->addWidget(w);
    // The stretch takes the spare width, so the icon and text stay at the left. Hidden widgets
    // take no room in the layout, so whichever pair is visible starts at the same edge.
    complete->addStretch(1);
    auto* grid = new QGridLayout;
    column->addLayout(grid);
    labWebcam_ = SummaryLabel(this, "labWebcam");
    labCameraName_ = SummaryLabel(this, "labCameraName");
    labCameraNotFound_ = SummaryLabel(this, "labCameraNotFound", "color:red;");
    labSpeaker_ = SummaryLabel(this, "labSpeaker");
    labSpeakerName_ = SummaryLabel(this, "labSpeakerName");
    labSpeakerNotFound_ = SummaryLabel(this, "labSpeakerNotFound", "color:red;");
    labMicrophone_ = SummaryLabel(this, "labMicrophone");
    labMicrophoneName_ = SummaryLabel(this, "labMicrophoneName");
    labMicrophoneNotFound_ = SummaryLabel(this, "labMicrophoneNotFound", "color:red;");
    // Device names are whatever the devices call themselves (a Bluetooth headset's is its
    // owner's choice): shown as they stand, never as markup.
    for (QLabel* name : {labCameraName_, labSpeakerName_, labMicrophoneName_}) name->setTextFormat(Qt::PlainText);
    QLabel* const rows[3][3] = {{labWebcam_, labCameraName_, labCameraNotFound_},
                                {labSpeaker_, labSpeakerName_, labSpeakerNotFound_},
                                {labMicrophone_, labMicrophoneName_, labMicrophoneNotFound_}};
    // The device name and its "Not found" label go into the same cell, column 1 of their row. That
    // works only because SummaryRow shows one of them and hides the other; showing both would draw
    // them on top of each other.
    for (int r = 0; r < 3; ++r) {
        grid->addWidget(rows[r][0], r, 0);
        grid->addWidget(rows[r][1], r, 1);
        grid->addWidget(rows[r][2], r, 1);
    }
    // The contact text has a container of its own, so that one setVisible call in showEvent
    // removes it together with its margins.
    contactSupport_ = new QWidget(this);
    contactSupport_->setObjectName("contactSupport");
    auto* contact = new QVBoxLayout(contactSupport_);
    labContactSupport_ = SummaryLabel(contactSupport_, "labContactSupport");
    labContactSupport_->setWordWrap(true);
    contact->addWidget(labContactSupport_);
    column->addWidget(contactSupport_);
    column->addStretch(1);
    btnDone_ = new QPushButton(this);
    btnDone_->setObjectName("btnDone");
    // The colours depend on the dynamic property "theme", and the two themes swap their normal and
    // hover colours. A value other than lightBlue or darkBlue matches only the last rule, which
    // gives white text and no background of its own.
    btnDone_->setStyleSheet(
        "QPushButton[theme=\"lightBlue\"] { background-color: #155197; } "
        "QPushButton[theme=\"lightBlue\"]:hover { background-color: #2477BD; } "
        "QPushButton[theme=\"darkBlue\"] { background-color: #2477BD; } "
        "QPushButton[theme=\"darkBlue\"]:hover { background-color: #155197; } "
        "QPushButton { border: none; color: white; font-weight: bold; padding: 5px 15px 5px 15px; }");
    column->addWidget(btnDone_, 0, Qt::AlignRight);
    ApplyTexts();
    // Qt does not look at property selectors again when a property changes. The style sheet is
    // already set by now, so the button has to be unpolished and polished for the theme colours to
    // take effect.
    btnDone_->setProperty("theme", AVWizardTheme());
    btnDone_->style()->unpolish(btnDone_);
    btnDone_->style()->polish(btnDone_);
}

AVWizardPanelSummary::~AVWizardPanelSummary() = default;

// Writes into the labels without checking them, so the constructor calls it only after it has
// created them all.
void AVWizardPanelSummary::ApplyTexts() {
    labSetupComplete_->setText(tr("Setup completed"));
    labSetupIncomplete_->setText(tr("Setup is incomplete"));
    // The second argument of tr() only tells translators which meaning is wanted and is never
    // displayed. The colon is added outside, so translations must not bring their own.
    labWebcam_->setText(tr("Webcam", "Webcam") + ":");
    labSpeaker_->setText(tr("Speaker", "speaker section header - audio settings") + ":");
    labMicrophone_->setText(tr("Microphone", "microphone section header - audio settings") + ":");
    for (QLabel* notFound : {labCameraNotFound_, labSpeakerNotFound_, labMicrophoneNotFound_})
        notFound->setText(tr("Not found"));
    // The address replaces %1% after translation, so a translation may place it anywhere in the
    // sentence. The way through std::string is UTF-8 in both directions and keeps accented
    // letters.
    labContactSupport_->setText(QString::fromStdString(
        (ZumiFormat(tr("Please contact %1% for help with your devices.").toStdString()) % AVWizardSupportAddress()).str()));
    btnDone_->setText(tr("Done"));
}

void AVWizardPanelSummary::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!wizard_) return;
    const bool camera = wizard_->PanelVideo()->CameraWorks();
    const bool speaker = wizard_->PanelSpeaker()->DeviceWorks();
    const bool microphone = wizard_->PanelMicrophone()->DeviceWorks();
    // One failed device is enough for "incomplete". With camera true, speaker false and microphone
    // true, all is false: the red heading shows, the speaker row says "Not found" and the other
    // two rows still show their names.
    const bool all = camera && speaker && microphone;
    // The contact text needs both conditions: something failed, and the wizard was not started
    // from a link.
    contactSupport_->setVisible(!all && !AVWizardStartedFromLink());
    labSetupComplete_->setVisible(all);
    imgSetupComplete_->setVisible(all);
    labSetupIncomplete_->setVisible(!all);
    imgSetupIncomplete_->setVisible(!all);
    // The name is whatever the page's list has selected at this moment. It is passed for a failed
    // device too, and SummaryRow then ignores it.
    SummaryRow(camera, wizard_->PanelVideo()->CameraList()->currentText(), labCameraName_, labCameraNotFound_);
    SummaryRow(speaker, wizard_->PanelSpeaker()->DeviceList()->currentText(), labSpeakerName_, labSpeakerNotFound_);
    SummaryRow(microphone, wizard_->PanelMicrophone()->DeviceList()->currentText(), labMicrophoneName_,
               labMicrophoneNotFound_);
}
