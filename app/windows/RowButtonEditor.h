#pragma once
// TRowButtonEditor: the in-place editor of a row-button list. Clicking a row puts a real push button over the
// row's button cell, captioned with the row's Value; pressing it asks the owning window, through its callback, to
// remove the row ("X") or to add one (the add row, whose button sits in column 0).
//
// The list creates one link per edit and drives it in this order: PrepareEdit, SetBounds, BeginEdit, then EndEdit
// or CancelEdit. The link owns its push button. The owner's callback may remove rows or run a modal window while
// the button's click is still being delivered, so the list never deletes a link at once: it ends or cancels the
// edit and lets the event loop delete the link (and with it the button) afterwards.
//
// Threads: window thread only.

#include "RowButtonData.h"

#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QRect>

#include <functional>

class QEvent;
class TRowButtonList;

// The owning window's handler of a row's push button. Sender is the list whose button was pressed.
using TActionButtonNotifyEvent = std::function<void(QObject* Sender, TActionType ActionType)>;

class TRowButtonEditor : public QObject {
    Q_OBJECT
public:
    explicit TRowButtonEditor(TActionButtonNotifyEvent ActionButtonPressed, QObject* Parent = nullptr);
    ~TRowButtonEditor() override;

    // Binds the link to a cell and makes its editor: a push button captioned with the row's Value for a
    // vtStringButton row (true); no editor for any other kind (false). Any earlier editor of this link is freed.
    bool PrepareEdit(TRowButtonList* Tree, TRowButtonData* Node, int Column);
    // Shows the editor and gives it the focus.
    bool BeginEdit();
    // Hides the editor; the row is left as it was.
    bool CancelEdit();
    // Stores the editor's caption in the row's Value when it differs (setting Changed), hides the editor and gives
    // the focus back to the list.
    bool EndEdit();
    QRect GetBounds() const;
    // Top and bottom from Bounds, left and right from the column; a button row's button then starts ButtonLeft
    // pixels into the column and is ButtonWidth wide.
    void SetBounds(const QRect& Bounds);
    // Hands an event to the editor.
    bool ProcessMessage(QEvent* Message);

    QPushButton* Editor() const { return FEdit; }
    TRowButtonList* Tree() const { return FTree; }
    TRowButtonData* Node() const { return FNode; }
    int Column() const { return FColumn; }

    // What a row's button asks for: atADDNEW for a button in column 0 whose Value is not "X", else atDELETE for
    // "X", else atNONE.
    static TActionType ButtonAction(const TRowButtonData& Row);

private:
    void ButtonClicked();
    void FreeEditor();

    QPointer<QPushButton> FEdit; // owned; the pointer clears itself should the list's viewport go first
    QPointer<TRowButtonList> FTree;
    TRowButtonData* FNode = nullptr; // owned by the list; the list ends the edit before it frees the row
    int FColumn = -1;
    TActionButtonNotifyEvent FActionButtonPressed;
};
