/*
 * Lays out the download window at fixed coordinates and turns byte counts into the percentage on
 * its bar. DownloadPercentage computes a value without touching the window, and SetProgress shows
 * such a value as both bar and text. Clicks are passed to the owner's callback, so no transfer is
 * stopped here.
 */
#include "UpdateWindow.h"

#include <algorithm>

namespace {

QFont WindowFont(int PointSize, bool Bold = false)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(PointSize);
    font.setBold(Bold);
    return font;
}

} // namespace

TUpdateWindow::TUpdateWindow(QWidget* Parent) : TFramelessWindow(Parent)
{
    setFont(WindowFont(8));
    SetClientSize(513, 207);

    FHeadingLabel = new QLabel(QStringLiteral("Download progress"), this);
    FHeadingLabel->setFont(WindowFont(10, true));
    FHeadingLabel->setGeometry(16, 40, 300, 20);

    FProgressGroup = new QGroupBox(this);
    FProgressGroup->setGeometry(16, 64, 481, 90);
    FProgressBar = new QProgressBar(FProgressGroup);
    FProgressBar->setGeometry(12, 14, 457, 24);
    FProgressBar->setRange(0, 100);
    FProgressBar->setAlignment(Qt::AlignCenter);
    FStatusLabel = new QLabel(FProgressGroup);
    FStatusLabel->setGeometry(12, 46, 457, 36);
    FStatusLabel->setWordWrap(true);
    FStatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    FCancelButton = new QPushButton(QStringLiteral("&Cancel"), this);
    FCancelButton->setGeometry(397, 166, 100, 26);

    SetFormCaption(QStringLiteral("Murelo Update"));
    SetProgress(0);

    // The callback is tested first because calling an empty std::function throws.
    connect(FCancelButton, &QPushButton::clicked, this, [this] {
        if (OnCancelDownload)
            OnCancelDownload();
    });
    connect(this, &TFramelessWindow::CloseClicked, this, [this] {
        if (OnCancelDownload)
            OnCancelDownload();
        // The window is still used after the callback returns, so the callback must not delete it.
        close();
    });
}

QString TUpdateWindow::ProgressText(int Value)
{
    return QString::asprintf("%.0f%%", double(Value));
}

int TUpdateWindow::DownloadPercentage(qint64 Total, qint64 Downloaded)
{
    if (Total <= 0 || Downloaded <= 0)
        return 0;
    // Past this test Downloaded is below Total, so truncation keeps the result at 99 or less: 999
    // of 1000 bytes gives 99, and 100 appears only when everything has arrived.
    if (Downloaded >= Total)
        return 100;
    // In 128 bits: the product of a size near the 64-bit limit and 100 must not wrap.
    return int(static_cast<__int128>(Downloaded) * 100 / Total);
}

void TUpdateWindow::SetProgress(int Value)
{
    // setValue ignores a value outside the bar's range, while the text would still show it;
    // clamping keeps the two in step.
    Value = std::clamp(Value, 0, 100);
    FProgressBar->setValue(Value);
    FProgressBar->setFormat(ProgressText(Value));
}

void TUpdateWindow::SetStatusMessage(const QString& Value)
{
    FStatusLabel->setText(Value);
}
