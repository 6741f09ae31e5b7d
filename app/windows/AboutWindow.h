#pragma once
// TAboutWindow: the versions of the program, of the converter library in use and of the converter suite, and the
// vendor's support address. The texts are worked out afresh each time the window is shown, from the configuration
// store the main window gives it (not owned; it must outlive the window's use of it).
//
// Threads: window thread only.

#include "FramelessWindow.h"

#include <QLabel>
#include <QPushButton>

class TApplicationSettings;

class TAboutWindow : public TFramelessWindow {
    Q_OBJECT
public:
    explicit TAboutWindow(QWidget* Parent = nullptr);

    TApplicationSettings* AppSettings() const { return FAppSettings; }
    void SetAppSettings(TApplicationSettings* Value) { FAppSettings = Value; }

    QLabel* FProgramImage;
    QLabel* FApplicationVersionCaption; // "Murelo version:"
    QLabel* FTessaroVersionCaption;     // "Audio converter version:"
    QLabel* FSondexaVersionCaption;     // "Sondexa version:"
    QLabel* FSupportCaption;            // "Murelo support:"
    QLabel* LabelApplicationVersion;
    QLabel* LabelTessaroVersion;
    QLabel* LabelSondexaVersion;
    TTransparentPanel* FSupportLinkPanel;
    QLabel* FSupportLink; // the link to the vendor's site
    QPushButton* FCloseButton;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    TApplicationSettings* FAppSettings = nullptr;
};
