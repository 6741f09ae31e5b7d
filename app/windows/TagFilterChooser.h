#pragma once
// TTagFilterChooser: edits one entry of a profile's tag filter list: a tag name, a comparison and a value. The caller
// sets FilterSettings (an entry, or empty for a new one), runs the dialog and, on OK, reads FilterSettings.
//
// An entry keeps its texts between double quotes, so the dialog refuses a double quote in the tag name or the value
// instead of writing an entry that would read back cut short.
//
// Threads: window thread only.

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

class TTagFilterChooser : public QDialog {
    Q_OBJECT
public:
    explicit TTagFilterChooser(QWidget* Parent = nullptr);

    QString FilterSettings() const { return FFilterSettings; }
    void SetFilterSettings(const QString& Value) { FFilterSettings = Value; }

    // Why the texts cannot make an entry; empty when they can.
    static QString EntryProblem(const QString& TagName, const QString& Value);
    static const QString DoubleQuoteText;

    // The dialog's actions, as its buttons run them.
    void Accept(); // "&OK": the entry, unless EntryProblem refuses it (the dialog then stays open)
    void Cancel(); // "&Cancel" and the close box

    QLabel* FTagNameLabel;
    QComboBox* FTagNameList; // tag name, typed text accepted
    QLabel* FOperatorLabel;
    QComboBox* FOperatorList; // comparison
    QLabel* FValueLabel;
    QLineEdit* FValueEdit; // value
    QPushButton* FOKButton;
    QPushButton* FCancelButton;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void Load();
    QString FFilterSettings;
};
