#pragma once
// Small helpers every window uses: message boxes, the folder chooser and the log level captions. Message boxes and
// the folder chooser go through hooks that tests replace, so a window's questions can be answered without a person.
//
// Threads: window thread only.

#include "CommonTypes.h"

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

class QPainter;
class QWidget;

enum class TMessageKind { Information, Warning, Error, Confirmation };

// Shows a modal message box titled with the program's name; returns the button pressed (the escape button when
// the box is closed otherwise).
QMessageBox::StandardButton ShowMessage(QWidget* Parent, TMessageKind Kind, const QString& Text,
                                        QMessageBox::StandardButtons Buttons = QMessageBox::Ok);

// Receives every message instead of a box and says which button was pressed. An empty hook restores the boxes.
using TMessageHook =
    std::function<QMessageBox::StandardButton(TMessageKind Kind, const QString& Text, QMessageBox::StandardButtons)>;
void SetMessageHook(TMessageHook Hook);

// The folder chooser: the chosen folder, or empty when the user cancelled. Opened at InitialFolder when one is
// given.
QString BrowseForFolder(const QString& InitialFolder, const QString& Title, QWidget* Parent = nullptr);
// The same chooser owned by a window; the flags of the older chooser have no meaning here and are ignored.
QString BrowseForFolderClassic(const QString& Title, int32_t BrowseFlags, QWidget* Owner);

// Receives every folder question instead of the chooser. An empty hook restores the chooser.
using TFolderHook = std::function<QString(const QString& InitialFolder, const QString& Title)>;
void SetFolderHook(TFolderHook Hook);

// Marks a modal run (a modal window, message box, chooser or a converter's dialog) for its lifetime. A window that
// started a modal run is still on the stack below it, so it must not be freed until the run has returned:
// AfterModalRuns closes every modal window and calls Work once the last run has unwound to the main loop.
class TModalScope {
public:
    TModalScope();
    ~TModalScope();
    TModalScope(const TModalScope&) = delete;
    TModalScope& operator=(const TModalScope&) = delete;
    static int Depth();
    // Runs Work at once when no modal run is under way; otherwise ends them all and runs Work from the main loop
    // when they have returned. A later request replaces an earlier one still waiting.
    static void AfterModalRuns(std::function<void()> Work);
};

// "Errors", "Warnings", "Info", "Debug" for the levels 0 to 3; the captions under which the levels are offered.
QStringList LogLevelCaptions();
QString LogLevelCaption(TLogLevel Level);

// The program's note, in the painter's current pen and brush, on a 32 by 32 grid: the tray icon's and the About
// window's picture.
void PaintProgramNote(QPainter& Painter);
