#pragma once
// The set-up wizard's level meter: a strip of 25 dot columns that scrolls one column per
// level sample, the newest on the left, so the user sees the last 2.5 seconds at a glance.
#include <QColor>
#include <QWidget>
#include <array>
#include <cstdint>

class AVWizardVolumeDotsWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColumns = 25;
    // Levels above this count as loud.
    static constexpr int kLoudLevel = 2000;

    explicit AVWizardVolumeDotsWidget(QWidget* parent = nullptr);

    void PushLevel(int level);
    void Clear();
    // The sum over the last 25 samples (each 0 or 2): 0 while all of them were quiet.
    int SampleSum() const;

    QColor activeColor;  // set by the owning page

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<uint8_t, kColumns> samples_{};  // 0 quiet, 2 loud: coloured dots in the column
    int writePosition_ = 0;
};
