#pragma once
// TUpdateWindow: the window of the installer's download: its progress as a whole percentage, a status line and
// "&Cancel". Cancelling is the main window's business: the button and the close button only call OnCancelDownload
// (the close button then closes the window).
//
// Threads: window thread only.

#include "FramelessWindow.h"

#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <functional>

class TUpdateWindow : public TFramelessWindow {
    Q_OBJECT
public:
    explicit TUpdateWindow(QWidget* Parent = nullptr);

    // The bar's value, 0 to 100.
    void SetProgress(int Value);
    void SetStatusMessage(const QString& Value);
    // The text the bar shows for a value: a whole percentage.
    static QString ProgressText(int Value);
    // The downloaded share of Total as a whole percentage, truncated; 0 while the total is not known.
    static int DownloadPercentage(qint64 Total, qint64 Downloaded);

    std::function<void()> OnCancelDownload;

    QLabel* FHeadingLabel;
    QGroupBox* FProgressGroup;
    QProgressBar* FProgressBar;
    QLabel* FStatusLabel;
    QPushButton* FCancelButton;
};
