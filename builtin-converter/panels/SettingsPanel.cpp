#include "SettingsPanel.h"

#include "FlacSettingsPanel.h"
#include "Mp3SettingsPanel.h"
#include "OggSettingsPanel.h"
#include "SettingsTokens.h"
#include "WaveSettingsPanel.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>

namespace {

constexpr int PanelHeight = 128;

// The rates of the sample-rate list after "Same as source", in list order.
constexpr int ListRates[] = {32000, 44100, 48000};

} // namespace

TSettingsPanel::TSettingsPanel(const QString& Caption, int ClientWidth, QWidget* Parent) : QWidget(Parent)
{
    setFixedSize(ClientWidth, PanelHeight);

    // The bottom row is laid out from the texts' own widths, so the lists keep their captions in any font.
    int left = Margin;
    auto placeInRow = [&](QWidget* Widget, int Width, int Gap) {
        Widget->setGeometry(left, ListRowTop, Width, 24);
        left += Width + Gap;
    };
    auto* rateLabel = new QLabel(QStringLiteral("Sample rate:"), this);
    placeInRow(rateLabel, rateLabel->sizeHint().width(), 4);
    FSampleRateList = new QComboBox(this);
    FSampleRateList->addItem(QStringLiteral("Same as source"));
    for (const int rate : ListRates)
        FSampleRateList->addItem(QStringLiteral("%1 kHz").arg(rate));
    placeInRow(FSampleRateList, FSampleRateList->sizeHint().width(), 14);
    rateLabel->setBuddy(FSampleRateList);

    auto* channelsLabel = new QLabel(QStringLiteral("Channels:"), this);
    placeInRow(channelsLabel, channelsLabel->sizeHint().width(), 4);
    FChannelsList = new QComboBox(this);
    FChannelsList->addItems({QStringLiteral("Same as source"), QStringLiteral("Mono"), QStringLiteral("Stereo")});
    placeInRow(FChannelsList, FChannelsList->sizeHint().width(), 0);
    channelsLabel->setBuddy(FChannelsList);

    FCaptionLabel = new QLabel(Caption, this);
    QFont captionFont = FCaptionLabel->font();
    captionFont.setBold(true);
    FCaptionLabel->setFont(captionFont);
    QPalette captionPalette = FCaptionLabel->palette();
    captionPalette.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    FCaptionLabel->setPalette(captionPalette);
    FCaptionLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    FCaptionLabel->setGeometry(ClientWidth - Margin - 160, CaptionTop, 160, 18);
}

bool TSettingsPanel::HasPanel(const QString& LowerCaseName)
{
    return LowerCaseName == QLatin1String("mp3 (lame)") || LowerCaseName == QLatin1String("ogg vorbis") ||
           LowerCaseName == QLatin1String("flac") || LowerCaseName == QLatin1String("wave");
}

TSettingsPanel* TSettingsPanel::Create(const QString& LowerCaseName, QWidget* Parent)
{
    if (LowerCaseName == QLatin1String("mp3 (lame)"))
        return new TMp3SettingsPanel(Parent);
    if (LowerCaseName == QLatin1String("ogg vorbis"))
        return new TOggSettingsPanel(Parent);
    if (LowerCaseName == QLatin1String("flac"))
        return new TFlacSettingsPanel(Parent);
    if (LowerCaseName == QLatin1String("wave"))
        return new TWaveSettingsPanel(Parent);
    return nullptr;
}

QString TSettingsPanel::ListTokens() const
{
    QString tokens;
    const int rateIndex = FSampleRateList->currentIndex();
    if (rateIndex >= 1 && rateIndex <= int(std::size(ListRates)))
        tokens += settingstokens::RateToken(ListRates[rateIndex - 1]);
    const int channelsIndex = FChannelsList->currentIndex();
    if (channelsIndex == 1 || channelsIndex == 2)
        tokens += settingstokens::ChannelsToken(channelsIndex);
    return tokens;
}

void TSettingsPanel::SetLists(const QString& Value)
{
    const int rate = settingstokens::Rate(Value);
    int rateIndex = 0;
    for (int i = 0; i < int(std::size(ListRates)); ++i)
        if (ListRates[i] == rate)
            rateIndex = i + 1;
    FSampleRateList->setCurrentIndex(rateIndex);
    // The list's entries after "Same as source" are the channel counts 1 and 2.
    FChannelsList->setCurrentIndex(settingstokens::Channels(Value));
}

// ---------------------------------------------------------------------------------------------------------------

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
