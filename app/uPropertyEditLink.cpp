#include "uPropertyEditLink.h"

#include "uPropertyList.h"

#include <QCoreApplication>
#include <QHeaderView>

TPropertyEditLink::TPropertyEditLink(TActionButtonNotifyEvent ActionButtonPressed, QObject* Parent)
    : QObject(Parent), FActionButtonPressed(std::move(ActionButtonPressed))
{
}

TPropertyEditLink::~TPropertyEditLink()
{
    // The list deletes its links through the event loop, so no click of this button is under way here.
    delete FEdit.data();
}

void TPropertyEditLink::FreeEditor()
{
    if (!FEdit)
        return;
    FEdit->hide();
    // Not deleted at once: this may run while the button is still delivering its click.
    FEdit->deleteLater();
    FEdit = nullptr;
}

bool TPropertyEditLink::PrepareEdit(TPropertyList* Tree, TPropertyData* Node, int Column)
{
    FTree = Tree;
    FNode = Node;
    FColumn = Column;
    FreeEditor();
    if (!Tree || !Node || Node->ValueType != vtStringButton)
        return false;
    FEdit = new QPushButton(Node->Value, Tree->viewport());
    FEdit->setAutoDefault(false);
    FEdit->hide();
    connect(FEdit, &QPushButton::clicked, this, &TPropertyEditLink::ButtonClicked);
    return true;
}

bool TPropertyEditLink::BeginEdit()
{
    if (FEdit) {
        FEdit->show();
        FEdit->raise();
        FEdit->setFocus();
    }
    return true;
}

bool TPropertyEditLink::CancelEdit()
{
    if (FEdit)
        FEdit->hide();
    return true;
}

bool TPropertyEditLink::EndEdit()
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

QRect TPropertyEditLink::GetBounds() const
{
    return FEdit ? FEdit->geometry() : QRect();
}

void TPropertyEditLink::SetBounds(const QRect& Bounds)
{
    if (!FEdit || !FTree)
        return;
    const QHeaderView* header = FTree->header();
    int left = header->sectionViewportPosition(FColumn);
    int width = header->sectionSize(FColumn);
    if (FNode && FNode->ValueType == vtStringButton) {
        left += FNode->ButtonLeft;
        width = FNode->ButtonWidth;
    }
    FEdit->setGeometry(QRect(left, Bounds.top(), width, Bounds.height()));
}

bool TPropertyEditLink::ProcessMessage(QEvent* Message)
{
    return FEdit && QCoreApplication::sendEvent(FEdit, Message);
}

TActionType TPropertyEditLink::ButtonAction(const TPropertyData& Row)
{
    const QString remove = QStringLiteral("X");
    if (Row.ButtonColumn == 0 && Row.Value != remove)
        return atADDNEW;
    if (Row.Value == remove)
        return atDELETE;
    return atNONE;
}

void TPropertyEditLink::ButtonClicked()
{
    if (!FTree || !FNode || FTree->Model()->IndexOf(FNode) < 0)
        return;
    const TActionType action = ButtonAction(*FNode);
    if (action == atNONE || !FActionButtonPressed)
        return;
    // The handler may remove rows (this link's too) or run a modal window; copies keep the call independent of
    // this link, which the list may hand to the event loop for deletion meanwhile.
    const TActionButtonNotifyEvent handler = FActionButtonPressed;
    TPropertyList* tree = FTree;
    handler(tree, action);
}
