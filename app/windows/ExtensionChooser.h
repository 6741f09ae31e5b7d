#pragma once
// TExtensionChooser: helps build the ";"-separated list of allowed source extensions from the
// extensions the converter in use can read. The caller sets AppSettings (whose supported extensions and their
// descriptions are offered) and SelectedExtensions, runs the window modally and, on OK, reads SelectedExtensions.
//
// Threads: window thread only. The configuration store belongs to the caller.

#include "FramelessWindow.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

class TApplicationSettings;

class TExtensionChooser : public TFramelessWindow {
    Q_OBJECT
public:
    explicit TExtensionChooser(QWidget* Parent = nullptr);

    TApplicationSettings* AppSettings() const { return FAppSettings; }
    void SetAppSettings(TApplicationSettings* Value) { FAppSettings = Value; }
    QString SelectedExtensions() const { return FSelectedExtensions; }
    void SetSelectedExtensions(const QString& Value) { FSelectedExtensions = Value; }

    // List with Extension added at its end, unless List already holds it (as itself or as "*" followed by it,
    // letter case ignored; the list is split strictly at ";", blanks belong to the items). An empty list becomes
    // the extension alone.
    static QString AddExtension(const QString& List, const QString& Extension);

    // The window's actions, as its buttons run them.
    void AddToList(); // "Add to list ->": the selected rows' extensions, in list order
    void Accept();    // "&OK"
    void Cancel();    // "&Cancel" and the close button

    QLabel* FHeadingLabel;
    QTreeWidget* FExtensionList;
    QPushButton* FAddToListButton; // "Add to list ->"
    QLineEdit* FChosenExtensionsEdit;
    QPushButton* FOKButton;     // "&OK"
    QPushButton* FCancelButton; // "&Cancel"

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void Load();
    TApplicationSettings* FAppSettings = nullptr;
    QString FSelectedExtensions;
};
