#pragma once
// TRowButtonData: the record behind one row of the program's row-button lists (the profile list of the settings
// window; the DSP, sub-folder and tag filter lists of the profile editor). A row shows a bracketed button text in
// one of its columns; clicking the row puts a real push button there, and pressing it removes the row ("X") or
// adds one (the add row, always last). The profile fields are a copy of the profile the row stands for; lists other
// than the profile list use only some of them.
//
// Threads: window thread only.

#include "ProfileData.h"

#include <QString>

// Editor kinds of a row. The windows use vtNone (no in-place editor) and vtStringButton (a push button); any other
// kind gets no editor.
enum TVSTValueType : int32_t {
    vtNone,
    vtString,
    vtPickString,
    vtNumber,
    vtPickNumber,
    vtMemo,
    vtDate,
    vtStringButton,
};

// What a row's push button asks its owner to do.
enum TActionType : int32_t { atNONE, atDELETE, atADDNEW };

// A new row starts zero-filled (empty texts, 0, false) before its owner fills it. Name, ID and Changed are the
// profile's own fields.
struct TRowButtonData : TProfileData {
    int32_t ImageIndex = 0;
    TVSTValueType ValueType = vtNone;
    QString Value;       // caption of the push button: "X" removes, a word such as "Add folder" adds
    QString ValueSymbol; // shown in the button column when no button is up: "[ X ]"; empty on add rows
    int32_t ButtonLeft = 0;
    int32_t ButtonWidth = 0;
    int32_t ButtonColumn = 0; // -1 for none
    bool IsProfile = false;   // a real entry, not the add row or an option row
};

// A real entry: "[ X ]" stands in ButtonColumn, and the push button put there removes the row.
inline TRowButtonData RemovableRow(const QString& Name, int32_t ImageIndex, int32_t ButtonColumn)
{
    TRowButtonData row;
    row.Name = Name;
    row.ImageIndex = ImageIndex;
    row.Value = QStringLiteral("X");
    row.ValueSymbol = QStringLiteral("[ X ]");
    row.ValueType = vtStringButton;
    row.ButtonLeft = 5;
    row.ButtonWidth = 25;
    row.ButtonColumn = ButtonColumn;
    row.IsProfile = true;
    return row;
}

// The last row of a list: "[ Value ]" in column 0, ButtonLeft pixels in; its push button, captioned Value, adds a
// row.
inline TRowButtonData AddNewRow(const QString& Value, int32_t ButtonLeft)
{
    TRowButtonData row;
    row.Name = QStringLiteral("[ ") + Value + QStringLiteral(" ]");
    row.ImageIndex = -1;
    row.Value = Value;
    row.ValueType = vtStringButton;
    row.ButtonLeft = ButtonLeft;
    row.ButtonWidth = 70;
    row.ButtonColumn = 0;
    row.IsProfile = false;
    return row;
}
