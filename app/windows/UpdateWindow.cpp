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

    Label1 = new QLabel(QStringLiteral("Download progress"), this);
    Label1->setFont(WindowFont(10, true));
    Label1->setGeometry(16, 40, 300, 20);

    AdvGroupBox1 = new QGroupBox(this);
    AdvGroupBox1->setGeometry(16, 64, 481, 90);
    AdvSmoothProgressBar1 = new QProgressBar(AdvGroupBox1);
    AdvSmoothProgressBar1->setGeometry(12, 14, 457, 24);
    AdvSmoothProgressBar1->setRange(0, 100);
    AdvSmoothProgressBar1->setAlignment(Qt::AlignCenter);
    Label2 = new QLabel(AdvGroupBox1);
    Label2->setGeometry(12, 46, 457, 36);
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Button1 = new QPushButton(QStringLiteral("&Cancel"), this);
    Button1->setGeometry(397, 166, 100, 26);

    SetFormCaption(QStringLiteral("Murelo Update"));
    SetProgress(0);

    connect(Button1, &QPushButton::clicked, this, [this] {
        if (OnCancelDownload)
            OnCancelDownload();
    });
    connect(this, &TFramelessWindow::CloseClicked, this, [this] {
        if (OnCancelDownload)
            OnCancelDownload();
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
    if (Downloaded >= Total)
        return 100;
    // In 128 bits: the product of a size near the 64-bit limit and 100 must not wrap.
    return int(static_cast<__int128>(Downloaded) * 100 / Total);
}

void TUpdateWindow::SetProgress(int Value)
{
    Value = std::clamp(Value, 0, 100);
    AdvSmoothProgressBar1->setValue(Value);
    AdvSmoothProgressBar1->setFormat(ProgressText(Value));
}

void TUpdateWindow::SetStatusMessage(const QString& Value)
{
    Label2->setText(Value);
}
