/*
 * Builds the controls that the encoder panels share and translates them to and from settings
 * tokens. Create picks the panel class by name; the derived class then calls SetLists when it
 * reads a settings string and appends ListTokens when it writes one. List positions carry the
 * meaning in both directions, so the order of the entries and of ListRates must match.
 */
#include "SettingsPanel.h"

#include "FlacSettingsPanel.h"
#include "Mp3SettingsPanel.h"
#include "OggSettingsPanel.h"
#include "SettingsTokens.h"
#include "WaveSettingsPanel.h"

#include <QComboBox>
#include <QLabel>

namespace {

// Leaves room for the bottom row, which ends at 124 (100 + 24).
constexpr int PanelHeight = 128;

// The rates of the sample-rate list after "Same as source", in list order.
constexpr int ListRates[] = {32000, 44100, 48000};

} // namespace

TSettingsPanel::TSettingsPanel(const QString& Caption, int ClientWidth, QWidget* Parent) : QWidget(Parent)
{
    setFixedSize(ClientWidth, PanelHeight);

    // The bottom row is laid out from the texts' own widths, so the lists keep their captions in any font.
    int left = Margin;
    // Places a widget at the running left edge and moves the edge past it, so the calls must
    // follow the visual order.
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
    // Measured after the entries are added, since the size hint depends on them. The first entry
    // added became current, so a new panel starts at "Same as source".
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
    // For a 450 wide panel the caption starts at x 282 and ends at y 98, just above the lists.
    FCaptionLabel->setGeometry(ClientWidth - Margin - 160, CaptionTop, 160, 18);
}

bool TSettingsPanel::HasPanel(const QString& LowerCaseName)
{
    // Create tests the same four names; a name added to one must be added to the other.
    return LowerCaseName == QLatin1String("mp3 (lame)") || LowerCaseName == QLatin1String("ogg vorbis") ||
           LowerCaseName == QLatin1String("flac") || LowerCaseName == QLatin1String("wave");
}

TSettingsPanel* TSettingsPanel::Create(const QString& LowerCaseName, QWidget* Parent)
{
    // The comparison is case-sensitive, so the caller lower-cases the name first. The new panel
    // belongs to Parent through Qt.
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
    // Entry 0 is "Same as source", so rates are shifted by one: index 2 gives ListRates[1], 44100.
    // Index 0, or -1 for no selection, adds no token.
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
    // Stays 0, "Same as source", for a rate that is not listed; 48000 gives index 3.
    int rateIndex = 0;
    for (int i = 0; i < int(std::size(ListRates)); ++i)
        if (ListRates[i] == rate)
            rateIndex = i + 1;
    FSampleRateList->setCurrentIndex(rateIndex);
    // The list's entries after "Same as source" are the channel counts 1 and 2.
    FChannelsList->setCurrentIndex(settingstokens::Channels(Value));
}
