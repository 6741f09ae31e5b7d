/*
 * Lays out the about window at fixed pixel positions and fills in the versions whenever it is
 * shown. The constructor creates the labels with their value fields empty; showEvent then reads
 * the versions through FAppSettings, which must be set before the window is shown for them to
 * appear. The child widgets belong to the window and go with it.
 */
#include "AboutWindow.h"

#include "VendorAddress.h"
#include "VersionInfo.h"
#include "WindowHelpers.h"

#include <QPainter>

namespace {

QFont WindowFont(bool Bold = false)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    font.setBold(Bold);
    return font;
}

// The program's picture: a note on a rounded square in the program's colours.
QPixmap ProgramPicture(int Size)
{
    QPixmap picture(Size, Size);
    // A new pixmap's content is undefined; without this the corners outside the rounded square
    // could show garbage.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // Everything below is drawn in a square of 32 units. At size 112 the factor is 3.5, so the
    // square from 1 to 31 covers pixels 3.5 to 108.5.
    painter.scale(Size / 32.0, Size / 32.0);
    QLinearGradient fill(0, 0, 0, 32);
    fill.setColorAt(0, QColor(84, 128, 156));
    fill.setColorAt(1, QColor(46, 86, 112));
    painter.setPen(QPen(QColor(38, 70, 92), 0.5));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(1, 1, 30, 30), 7, 7);
    painter.setPen(Qt::NoPen);
    // Set before the call, as the note is drawn with this painter.
    painter.setBrush(Qt::white);
    PaintProgramNote(painter);
    return picture;
}

} // namespace

TAboutWindow::TAboutWindow(QWidget* Parent) : TFramelessWindow(Parent)
{
    setFont(WindowFont());
    SetClientSize(506, 218);

    FProgramImage = new QLabel(this);
    FProgramImage->setPixmap(ProgramPicture(112));
    FProgramImage->setGeometry(24, 46, 112, 112);

    // Captions end at 150 + 164 = 314, 4 pixels before the values; these end at 318 + 176 = 494,
    // 12 short of the window's width.
    constexpr int captionLeft = 150, captionWidth = 164, valueLeft = 318, valueWidth = 176, rowHeight = 18;
    const auto caption = [&](const QString& Text, int Top) {
        auto* label = new QLabel(Text, this);
        label->setFont(WindowFont(true));
        label->setGeometry(captionLeft, Top, captionWidth, rowHeight);
        return label;
    };
    const auto value = [&](int Top) {
        auto* label = new QLabel(this);
        label->setGeometry(valueLeft, Top, valueWidth, rowHeight);
        // Lets a version be copied, for example into a support request.
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    };
    FApplicationVersionCaption = caption(QStringLiteral("Murelo version:"), 56);
    LabelApplicationVersion = value(56);
    FTessaroVersionCaption = caption(QStringLiteral("Audio converter version:"), 80);
    LabelTessaroVersion = value(80);
    FSondexaVersionCaption = caption(QStringLiteral("Sondexa version:"), 104);
    LabelSondexaVersion = value(104);
    FSupportCaption = caption(QStringLiteral("Murelo support:"), 138);

    FSupportLinkPanel = new TTransparentPanel(this);
    FSupportLinkPanel->setGeometry(valueLeft, 138, valueWidth, rowHeight);
    // The link lies on the window's own gradient.
    FSupportLinkPanel->setAutoFillBackground(false);
    FSupportLink = new QLabel(FSupportLinkPanel);
    // Relative to the panel, which already stands in the value column.
    FSupportLink->setGeometry(0, 0, valueWidth, rowHeight);
    const QString address = QString::fromLatin1(VendorWebAddress);
    // Escaped both as attribute and as text, so that an "&" in the address cannot break the
    // markup.
    FSupportLink->setText(
        QStringLiteral("<a href=\"%1\">%2</a>").arg(address.toHtmlEscaped(), address.toHtmlEscaped()));
    FSupportLink->setTextFormat(Qt::RichText);
    FSupportLink->setOpenExternalLinks(true);
    FSupportLink->setTextInteractionFlags(Qt::TextBrowserInteraction);

    FCloseButton = new QPushButton(QStringLiteral("&Close"), this);
    FCloseButton->setGeometry(390, 178, 100, 26);

    SetFormCaption(QStringLiteral("About Quilvane Murelo"));

    connect(FCloseButton, &QPushButton::clicked, this, &QWidget::close);
    // The frame's own close control ends in the same close() as the button.
    connect(this, &TFramelessWindow::CloseClicked, this, &QWidget::close);
}

void TAboutWindow::showEvent(QShowEvent* Event)
{
    TFramelessWindow::showEvent(Event);
    // Without settings the labels keep the text they have.
    if (!FAppSettings)
        return;
    const TVersionInfo versions(*FAppSettings);
    LabelApplicationVersion->setText(versions.ApplicationVersion());
    LabelTessaroVersion->setText(versions.TessaroVersion());
    LabelSondexaVersion->setText(versions.SondexaVersion());
}
