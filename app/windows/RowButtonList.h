#pragma once
// TRowButtonList: the row-button list the settings window and the profile editor use for their profiles, DSPs,
// sub-folders and tag filters. Every row carries a TRowButtonData record (TRowButtonListModel owns them). A row shows
// a bracketed button text in its ButtonColumn; a click on the row puts a push button there (TRowButtonEditor), and
// pressing it calls the owner's OnActionButton to remove the row or add one. Owners add rows just before the last
// one, so the add row stays last.
//
// The shared rules: only a row's ButtonColumn, and only columns 0 to 2, are ever edited; a mouse press selects the
// row under the pointer, or, outside every row, clears the selection and the current row; the button cell's text
// is drawn ButtonLeft pixels further right in RGB(128,0,58); column 1 is grey; column 0 shows the row's image.
// Owners add their own texts, colours, images and hints through the model's hooks.
//
// Threads: window thread only.

#include "RowButtonData.h"
#include "RowButtonEditor.h"
#include "RowButtonListModel.h"

#include <QList>
#include <QPointer>
#include <QTreeView>

class TRowButtonList : public QTreeView {
    Q_OBJECT
public:
    // A list with the given column widths in pixels (one column per width).
    explicit TRowButtonList(const QList<int>& ColumnWidths, QWidget* Parent = nullptr);
    ~TRowButtonList() override;

    TRowButtonListModel* Model() const { return FModel; }
    int RowCount() const { return FModel->RowCount(); }
    TRowButtonData* Row(int Index) const { return FModel->Row(Index); }
    // The first selected row, -1 when none.
    int SelectedRow() const;
    void SelectRow(int Index);
    void SetColumnWidths(const QList<int>& Widths);
    void SetHeaderVisible(bool Visible);
    // How long a row's hint stays up.
    int HintHideDelay = 60000;

    // The owner's handler of the rows' push buttons.
    TActionButtonNotifyEvent OnActionButton;

    // A click: the first selected row, when its ButtonColumn is 0, 1 or 2, is edited in that column.
    void Click();
    // Starts editing Row in Column: allowed only in the row's ButtonColumn (0 to 2) and for a row kind with an
    // editor. Ends an edit under way first. True when the push button is up.
    bool EditRow(int Index, int Column);
    // Ends the edit under way (the editor's caption goes into the row when it differs); true when there was one.
    bool EndEditing();
    void CancelEditing();
    bool IsEditing() const { return FEditLink != nullptr; }
    TRowButtonEditor* EditLink() const { return FEditLink; }
    // The push button of the edit under way, or none.
    QPushButton* EditButton() const { return FEditLink ? FEditLink->Editor() : nullptr; }

    // The hint of a row as shown: line breaks for the carriage returns.
    QString HintText(int Index) const;

Q_SIGNALS:
    void RowDoubleClicked(int Row);

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    bool viewportEvent(QEvent* Event) override;
    void currentChanged(const QModelIndex& Current, const QModelIndex& Previous) override;
    void scrollContentsBy(int DX, int DY) override;
    void updateGeometries() override;

private:
    void PressAt(const QPoint& Position);
    void PlaceEditor();
    void ShowHint(const QPoint& Position, const QPoint& GlobalPosition);
    // Hands the link to the event loop for deletion: its button may still be delivering its click.
    void DropEditLink();

    TRowButtonListModel* FModel;
    QPointer<TRowButtonEditor> FEditLink;
    bool FPressed = false;
    int FHintRow = -1;
};
