/*
 * Maps a slider position to the flac level and its settings string. Slider moves and SetSettings
 * both end in SliderChanged, which keeps FEncodingValue and the label in step; Settings reads only
 * that value and the shared lists.
 */
#include "FlacSettingsPanel.h"

#include <QLabel>
#include <QSlider>

namespace {

constexpr int DefaultLevel = 5;
constexpr int BestLevel = 8;

} // namespace

TFlacSettingsPanel::TFlacSettingsPanel(QWidget* Parent) : TSettingsPanel(QStringLiteral("FLAC"), 450, Parent)
{
    FValueLabel = new QLabel(QStringLiteral("Encoding"), this);
    FValueLabel->setGeometry(Margin, 0, 450 - 2 * Margin, 18);
    FSlider = new QSlider(Qt::Horizontal, this);
    FSlider->setGeometry(Margin, 22, 450 - 2 * Margin, 24);
    FSlider->setRange(0, BestLevel);
    FSlider->setTickPosition(QSlider::TicksBelow);
    FSlider->setPageStep(1);
    connect(FSlider, &QSlider::valueChanged, this, &TFlacSettingsPanel::SliderChanged);

    auto* fastLabel = new QLabel(QStringLiteral("Fast"), this);
    fastLabel->setGeometry(Margin, 48, 200, 18);
    fastLabel->setEnabled(false);
    auto* bestLabel = new QLabel(QStringLiteral("Best"), this);
    bestLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bestLabel->setGeometry(450 - Margin - 200, 48, 200, 18);
    bestLabel->setEnabled(false);

    // Fills FEncodingValue and the label, so a new panel already answers "-5" before any
    // SetSettings.
    FSlider->setValue(DefaultLevel);
    SliderChanged(DefaultLevel);
}

QString TFlacSettingsPanel::Settings() const
{
    return QLatin1Char('-') + FEncodingValue + ListTokens();
}

void TFlacSettingsPanel::SetSettings(const QString& Value)
{
    QString level = QString::number(DefaultLevel);
    // The level is the text between the first dash and the next blank: -8 -freq="48000" gives "8",
    // while -V 4 gives "V" and so the default.
    if (const qsizetype dash = Value.indexOf(QLatin1Char('-')); dash >= 0) {
        qsizetype end = Value.indexOf(QLatin1Char(' '), dash + 1);
        if (end < 0)
            end = Value.size();
        level = Value.mid(dash + 1, end - dash - 1).trimmed();
    }
    // Only the levels the slider shows; anything else is the default level.
    bool ok = false;
    int position = level.toInt(&ok);
    // Comparing with the number written back rejects other spellings: "08" converts to 8 but
    // differs from "8", so level 5 is taken, as it is for "12".
    if (!ok || level != QString::number(position) || position < 0 || position > BestLevel)
        position = DefaultLevel;
    {
        // SliderChanged is called directly instead, since an unchanged position sends no signal.
        const QSignalBlocker blocker(FSlider);
        FSlider->setValue(position);
    }
    SliderChanged(position);
    SetLists(Value);
}

void TFlacSettingsPanel::SliderChanged(int Position)
{
    FEncodingValue = QString::number(Position);
    // Levels without a name show the number alone: 5 reads "Encoding: 5 (default)", 3 reads
    // "Encoding: 3".
    const char* name = Position == 0              ? "fast"
                       : Position == DefaultLevel ? "default"
                       : Position == BestLevel    ? "best"
                                                  : nullptr;
    FValueLabel->setText(name ? QStringLiteral("Encoding: %1 (%2)").arg(FEncodingValue, QLatin1String(name))
                              : QStringLiteral("Encoding: %1").arg(FEncodingValue));
}
