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

    QLabel* Image1;
    QLabel* Label1; // "Murelo version:"
    QLabel* Label2; // "Audio converter version:"
    QLabel* Label3; // "Sondexa version:"
    QLabel* Label4; // "Murelo support:"
    QLabel* LabelApplicationVersion;
    QLabel* LabelTessaroVersion;
    QLabel* LabelSondexaVersion;
    TTransparentPanel* TransparentPanel1;
    QLabel* HTMLabel1; // the link to the vendor's site
    QPushButton* Button1;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    TApplicationSettings* FAppSettings = nullptr;
};
