#pragma once

#include "PluginAPI.h"
#include "PluginDropList.h"

#include <QDialog>
#include <QString>

#include <cstdint>

class QLabel;
class QPushButton;

// The base of the plug-in dialogs: the dialog frame laid out in dialog units of the dialog's font (the "Convert
// to:" / "DSP module:" label, the drop-down list, OK and Cancel), and the hosting of one plug-in panel: switching
// panels when the list's choice changes, and taking the panel back when the dialog closes.
class TPluginDialog : public QDialog {
    Q_OBJECT

public:
    TPluginDialog(const QString& Caption, const QString& Label, QWidget* Parent = nullptr);
    ~TPluginDialog() override;

    // Dialog units to pixels with the average character width and the height of the dialog's font.
    QPoint DialogUnitsToPixels(QPoint DialogUnits) const;
    QSize DialogUnitsToPixels(QSize DialogUnits) const;

    TPluginDropList* DropList() const { return FDropList; }
    QPushButton* OKButton() const { return FOKButton; }
    QPushButton* CancelButton() const { return FCancelButton; }
    // The plug-in whose panel is shown (or was to be shown), as given or as listed.
    QString CurrentName() const { return FCurrentName; }

protected:
    // Texts to and from the plug-in interface's UTF-16 strings.
    static const SX_CHAR* SxText(const QString& Text);
    static QString FromSxText(const SX_CHAR* Text);
    // The icon beside a plug-in: its path with ".png" in place of its extension.
    static QString IconPathOf(const QString& PluginPath);
    // Fills the list, shows the panel of Name with Settings and runs the dialog modally. Returns 0 without showing
    // anything when Name does not load, else 1; Name and Settings then hold the outcome.
    int32_t Execute(QString& Name, QString& Settings);

    // What each family does: list its plug-ins (AddItem), load one and show its panel at the panel's point,
    // take the panel back (answering its text) and free the instance.
    virtual void FillList() = 0;
    virtual bool LoadAndShow(const QString& Name, const QString& Settings) = 0;
    virtual QString RemoveAndDestroy() = 0;
    // The text a newly chosen plug-in starts with, and what becomes of the text of the one left.
    virtual QString SettingsOfChosen(const QString& Name) = 0;
    virtual void KeepSettingsOfLeft(const QString& Name, const QString& Settings) = 0;

    // Where panels go: the point (17, 30) in dialog units.
    QPoint PanelPoint() const;
    // Takes the shown panel back (answering its text), frees the instance and deletes the panel at once, while its
    // plug-in is still loaded. Derived dialogs call it before their wrapper goes.
    QString TakePanelBack();
    void done(int Result) override;

private:
    void ChoiceChanged(int Index);
    // Grows the dialog so that the panel and the controls never overlap or get clipped.
    void FitContents();

    QLabel* FLabel = nullptr;
    TPluginDropList* FDropList = nullptr;
    QPushButton* FOKButton = nullptr;
    QPushButton* FCancelButton = nullptr;
    QString FCurrentName;
    int FCurrentIndex = -1;
    bool FOK = false;
    // An instance of the current plug-in lives and holds the panel's text.
    bool FInstanceLive = false;
    QString FClosingSettings;
};
