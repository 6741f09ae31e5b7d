#include "TargetSettingsPanel.h"

#include "FlacSettingsPanel.h"
#include "Mp3SettingsPanel.h"
#include "OggSettingsPanel.h"
#include "WaveSettingsPanel.h"

#include <QButtonGroup>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>

TTargetSettingsPanel::TTargetSettingsPanel(const QString& Caption, QWidget* Parent)
    : TSettingsPanel(Caption, 450, Parent)
{
    // The value on top across the panel; below it the mode buttons one under the other on the left, and the slider
    // with its end labels on the right.
    FValueLabel = new QLabel(this);
    FValueLabel->setGeometry(Margin, 0, 450 - 2 * Margin, 18);

    auto* targetLabel = new QLabel(QStringLiteral("Target:"), this);
    targetLabel->setGeometry(Margin, 20, 48, 20);
    const QString captions[] = {QStringLiteral("Variable bitrate (VBR)"), QStringLiteral("Average bitrate (ABR)"),
                                QStringLiteral("Constant bitrate CBR")};
    auto* group = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        FTargetButtons[i] = new QRadioButton(captions[i], this);
        FTargetButtons[i]->setGeometry(Margin + 50, 20 + 20 * i, 160, 20);
        group->addButton(FTargetButtons[i], i);
    }
    connect(group, &QButtonGroup::idClicked, this, [this](int Id) { SwitchTarget(TTargetType(Id)); });

    constexpr int right = Margin + 50 + 160 + 6;
    constexpr int rightWidth = 450 - Margin - right;
    FSlider = new QSlider(Qt::Horizontal, this);
    FSlider->setGeometry(right, 22, rightWidth, 24);
    FSlider->setTickPosition(QSlider::TicksBelow);
    FSlider->setPageStep(1);
    connect(FSlider, &QSlider::valueChanged, this, &TTargetSettingsPanel::SliderChanged);

    // Narrow enough that each end label breaks into two short lines under its end of the slider.
    constexpr int endLabelWidth = 96;
    auto* lowLabel = new QLabel(QStringLiteral("Low quality (smaller file)"), this);
    lowLabel->setWordWrap(true);
    lowLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lowLabel->setGeometry(right, 48, endLabelWidth, 32);
    auto* highLabel = new QLabel(QStringLiteral("High quality (larger file)"), this);
    highLabel->setWordWrap(true);
    highLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    highLabel->setGeometry(450 - Margin - endLabelWidth, 48, endLabelWidth, 32);
}

QString TTargetSettingsPanel::Settings() const
{
    return Table(FTargetType).Part.arg(FEncodingValue) + ListTokens();
}

void TTargetSettingsPanel::SwitchTarget(TTargetType Target)
{
    SetTarget(Target, FEncodingValue);
}

void TTargetSettingsPanel::SetTarget(TTargetType Target, const QString& Value)
{
    FTargetType = Target;
    FTargetButtons[Target]->setChecked(true);
    const TTargetTable& table = Table(Target);
    const qsizetype found = table.Values.indexOf(Value);
    const int position = found >= 0 ? int(found) : table.DefaultPosition;
    {
        // The range and position change together: a slider clamped to the new range on the way must not take a
        // value from the wrong table.
        const QSignalBlocker blocker(FSlider);
        FSlider->setRange(0, int(table.Values.size()) - 1);
        FSlider->setValue(position);
    }
    // Also when the position did not move: the value always comes from the table, never from the text read.
    SliderChanged(position);
}

void TTargetSettingsPanel::SliderChanged(int Position)
{
    const TTargetTable& table = Table(FTargetType);
    if (Position < 0 || Position >= table.Values.size())
        return;
    FEncodingValue = table.Values.at(Position);
    QString label = table.Label.arg(FEncodingValue);
    if (!table.Estimates.empty())
        label = label.arg(table.Estimates.at(size_t(Position)));
    FValueLabel->setText(label);
}
