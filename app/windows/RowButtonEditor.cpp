/*
 * Keeps one push button over one cell of a row-button list and turns its press into a call of the
 * owner's handler. PrepareEdit stores the list, row and column that the later calls work on. A
 * press is judged by the row's data, not by the button: ButtonClicked checks that the model still
 * has the row, and ButtonAction derives the action from its Value and ButtonColumn.
 */
#include "RowButtonEditor.h"

#include "RowButtonList.h"

#include <QCoreApplication>
#include <QHeaderView>

TRowButtonEditor::TRowButtonEditor(TActionButtonNotifyEvent ActionButtonPressed, QObject* Parent)
    : QObject(Parent), FActionButtonPressed(std::move(ActionButtonPressed))
{
}

TRowButtonEditor::~TRowButtonEditor()
{
    FreeEditor();
}

void TRowButtonEditor::FreeEditor()
{
    if (!FEdit)
        return;
    FEdit->hide();
    // Not deleted at once: this may run while the button is still delivering its click.
    FEdit->deleteLater();
    FEdit = nullptr;
}

bool TRowButtonEditor::PrepareEdit(TRowButtonList* Tree, TRowButtonData* Node, int Column)
{
    FTree = Tree;
    FNode = Node;
    FColumn = Column;
    FreeEditor();
    if (!Tree || !Node || Node->ValueType != vtStringButton)
        return false;
    FEdit = new QPushButton(Node->Value, Tree->viewport());
    // In a dialog a push button is an auto-default one, which Enter could press; this one must not
    // take that role.
    FEdit->setAutoDefault(false);
    FEdit->hide();
    connect(FEdit, &QPushButton::clicked, this, &TRowButtonEditor::ButtonClicked);
    return true;
}

bool TRowButtonEditor::BeginEdit()
{
    if (FEdit) {
        FEdit->show();
        FEdit->raise();
        FEdit->setFocus();
    }
    return true;
}

bool TRowButtonEditor::CancelEdit()
{
    if (FEdit)
        FEdit->hide();
    return true;
}

bool TRowButtonEditor::EndEdit()
{
    if (FEdit && FTree && FNode) {
        const QString text = FEdit->text();
        if (text != FNode->Value) {
            FNode->Value = text;
            FNode->Changed = true;
            FTree->Model()->RowChanged(FTree->Model()->IndexOf(FNode));
        }
    }
    if (FEdit)
        FEdit->hide();
    if (FTree)
        FTree->setFocus();
    return true;
}

QRect TRowButtonEditor::GetBounds() const
{
    return FEdit ? FEdit->geometry() : QRect();
}

void TRowButtonEditor::SetBounds(const QRect& Bounds)
{
    if (!FEdit || !FTree)
        return;
    const QHeaderView* header = FTree->header();
    int left = header->sectionViewportPosition(FColumn);
    int width = header->sectionSize(FColumn);
    // With the column at 300, ButtonLeft 5 and ButtonWidth 25, the button starts at 305 and covers
    // 25 pixels, whatever the column's width.
    if (FNode && FNode->ValueType == vtStringButton) {
        left += FNode->ButtonLeft;
        width = FNode->ButtonWidth;
    }
    FEdit->setGeometry(QRect(left, Bounds.top(), width, Bounds.height()));
}

bool TRowButtonEditor::ProcessMessage(QEvent* Message)
{
    return FEdit && QCoreApplication::sendEvent(FEdit, Message);
}

TActionType TRowButtonEditor::ButtonAction(const TRowButtonData& Row)
{
    const QString remove = QStringLiteral("X");
    // Column 0 alone does not mean adding: "X" there fails this test and deletes. "Add folder" in
    // column 0 adds, while in column 2 it gives atNONE and the press has no effect.
    if (Row.ButtonColumn == 0 && Row.Value != remove)
        return atADDNEW;
    if (Row.Value == remove)
        return atDELETE;
    return atNONE;
}

void TRowButtonEditor::ButtonClicked()
{
    // The row is looked up by its pointer before it is read, so a press for a row no longer in the
    // model does nothing.
    if (!FTree || !FNode || FTree->Model()->IndexOf(FNode) < 0)
        return;
    const TActionType action = ButtonAction(*FNode);
    if (action == atNONE || !FActionButtonPressed)
        return;
    // The handler may remove rows (this link's too) or run a modal window; copies keep the call independent of
    // this link, which the list may hand to the event loop for deletion meanwhile.
    const TActionButtonNotifyEvent handler = FActionButtonPressed;
    TRowButtonList* tree = FTree;
    handler(tree, action);
}
