#pragma once
// Settings panels of encoder and DSP plug-ins, embedded in a window of the host (a QWidget* that crosses the
// interface as SX_WINDOW).
//
// Threads: only on the thread of the host's application object, like every widget. The panel is a Qt child of the
// host's window; when the host deletes that window first, the panel goes with it and TSxConfigBit notices.

#include <QWidget>

// A plug-in's panel: its controls and the settings text they stand for.
class TSxSettingsPanel : public QWidget {
    Q_OBJECT

public:
    explicit TSxSettingsPanel(QWidget* Parent = nullptr) : QWidget(Parent) {}
    virtual QString SettingsText() const = 0;
    // Sets the controls from a settings text; a text the panel cannot read leaves its defaults.
    virtual void SetSettingsText(const QString& Text) = 0;
};
