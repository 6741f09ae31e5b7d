// The profile editor's three lists: the DSP chain, the sub-folders and the tag filters, as rows of the
// row-button lists, their add, remove and double-click actions, and the profile texts they are saved as.

#include "ConverterLibrary.h"
#include "FileSystem.h"
#include "ProfileEditor.h"
#include "ProfileTexts.h"
#include "TagFilterChooser.h"
#include "TextHelpers.h"
#include "WindowHelpers.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPainter>

namespace {

// A small picture drawn for the list rows that have no picture of their own: a folder, or a funnel for a filter.
QIcon DrawnIcon(bool Filter)
{
    // A new QPixmap starts with undefined content, so it is filled first; otherwise the area
    // around the shape would show whatever was in memory.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (Filter) {
        QPolygonF funnel;
        // The wide rim runs from x 1.5 to 14.5 and narrows to a neck from 6.5 to 9.5 with a
        // slanted lower end. The half coordinates centre the one-pixel pen on whole pixels.
        funnel << QPointF(1.5, 2.5) << QPointF(14.5, 2.5) << QPointF(9.5, 8.5) << QPointF(9.5, 14.0)
               << QPointF(6.5, 12.5) << QPointF(6.5, 8.5);
        painter.setPen(QPen(QColor(70, 90, 140), 1.0));
        painter.setBrush(QColor(150, 175, 225));
        painter.drawPolygon(funnel);
    } else {
        painter.setPen(QPen(QColor(170, 130, 30), 1.0));
        painter.setBrush(QColor(245, 205, 95));
        painter.drawRect(QRectF(1.5, 4.5, 13, 9));
        painter.drawRect(QRectF(1.5, 2.5, 5, 2));
    }
    return QIcon(pixmap);
}

} // namespace

// Wires up the three lists, which must already exist. The folder and tag filter pictures are set
// here for good, since their fill methods replace only rows; the DSP pictures are rebuilt by
// FillDSPList.
void TProfileEditor::BuildLists()
{
    // DSP rows show their settings in the middle column; the icons come from the converter's DSP folder.
    FDSPList->Model()->CellText = [](const TRowButtonData& Row, int Column) {
        return Column == 1 ? Row.DSPSettings : TRowButtonListModel::DefaultCellText(Row, Column);
    };
    // The picture is found in two steps: ImageIndex is a position in FAvailableDSPList, and
    // FDSPImageIndexList holds at that position, as text, the index into Images or "-1". With
    // three DSPs of which the second has no picture, the texts are "0", "-1", "1", so a row with
    // ImageIndex 2 gets Images[1].
    FDSPList->Model()->RowImage = [this](const TRowButtonData& Row) {
        // DSPImagePosition gives -1 for a DSP the converter doesn't list; such a row is shown
        // without a picture.
        if (Row.ImageIndex < 0 || Row.ImageIndex >= FDSPImageIndexList.size())
            return QIcon();
        bool isNumber = false;
        const int image = FDSPImageIndexList[Row.ImageIndex].toInt(&isNumber);
        return isNumber && image >= 0 && image < FDSPList->Model()->Images.size() ? FDSPList->Model()->Images[image]
                                                                                  : QIcon();
    };
    // The order is fixed by the rows: FolderRow uses image 0, TagFilterRow image 1.
    const QList<QIcon> rowIcons = {DrawnIcon(false), DrawnIcon(true)};
    FFolderFilterList->Model()->Images = rowIcons;
    FTagFilterList->Model()->Images = rowIcons;
    for (TRowButtonList* list : {FDSPList, FFolderFilterList, FTagFilterList})
        list->SetHeaderVisible(false);

    FDSPList->OnActionButton = [this](QObject*, TActionType Action) { DSPAction(Action); };
    FFolderFilterList->OnActionButton = [this](QObject*, TActionType Action) { FolderAction(Action); };
    FTagFilterList->OnActionButton = [this](QObject*, TActionType Action) { TagFilterAction(Action); };
    connect(FDSPList, &TRowButtonList::RowDoubleClicked, this, &TProfileEditor::DSPDoubleClicked);
    connect(FFolderFilterList, &TRowButtonList::RowDoubleClicked, this, &TProfileEditor::FolderDoubleClicked);
    connect(FTagFilterList, &TRowButtonList::RowDoubleClicked, this, &TProfileEditor::TagFilterDoubleClicked);
}

// The case of the name is ignored, so a profile that spells a DSP differently still finds its
// picture. Returns -1 when the name isn't in the list.
int TProfileEditor::DSPImagePosition(const QString& Name) const
{
    for (qsizetype i = 0; i < FAvailableDSPList.size(); ++i)
        if (FAvailableDSPList[i].compare(Name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

TRowButtonData TProfileEditor::DSPRow(const QString& Name, const QString& Settings) const
{
    TRowButtonData row = RemovableRow(Name, DSPImagePosition(Name), 2);
    row.DSPSettings = Settings;
    return row;
}

TRowButtonData TProfileEditor::FolderRow(const QString& Folder)
{
    return RemovableRow(Folder, 0, 1);
}

// A tag filter row carries its entry twice: Name is the readable text on display, IDTagFilterList
// the entry itself, which is what gets edited and saved.
TRowButtonData TProfileEditor::TagFilterRow(const QString& Entry)
{
    TRowButtonData row = FolderRow(TagFilterDisplayText(Entry));
    row.IDTagFilterList = Entry;
    row.ImageIndex = 1;
    return row;
}

// The converter's DSPs are read before the rows are made, because DSPRow looks each name up in
// FAvailableDSPList. Without a converter the profile's DSPs are still listed, only without
// pictures, so saving doesn't lose them.
void TProfileEditor::FillDSPList()
{
    FAvailableDSPList.clear();
    FDSPImageIndexList.clear();
    FDefaultDSPName.clear();
    FDSPList->Model()->Images.clear();
    if (FConverter) {
        const QString iconFolder = IncludeTrailingSeparator(FConverter->InstallDirectory()) + QStringLiteral("DSPs/");
        QString name;
        // GetDSP ends the loop by returning false for the first index past the last DSP.
        for (int32_t index = 0; FConverter->GetDSP(index, name); ++index) {
            // The first DSP is the one the settings dialog starts with when a new DSP is added.
            if (index == 0)
                FDefaultDSPName = name;
            FAvailableDSPList.append(name);
            const QString iconFile = iconFolder + name + QStringLiteral(".png");
            const QIcon icon(iconFile);
            // Both tests are needed: QIcon loads its file on demand, so an icon that isn't null
            // doesn't prove that the file exists.
            if (QFileInfo(iconFile).isFile() && !icon.isNull()) {
                // The size before the append is the index the new icon is about to get.
                FDSPImageIndexList.append(QString::number(FDSPList->Model()->Images.size()));
                FDSPList->Model()->Images.append(icon);
            } else {
                // A DSP without a picture still needs its entry, or the positions after it would
                // no longer match FAvailableDSPList.
                FDSPImageIndexList.append(QStringLiteral("-1"));
            }
        }
    }
    FDSPList->Model()->Clear();
    QStringList names, settings;
    ParseDSPSettings(FRowButtonData->DSPSettings, names, settings);
    for (qsizetype i = 0; i < names.size(); ++i)
        FDSPList->Model()->AddRow(DSPRow(names[i], settings[i]));
    // The add row has to stay last, since new entries are put in with InsertBeforeLast.
    FDSPList->Model()->AddRow(AddNewRow(QStringLiteral("Add DSP"), 0));
}

// An empty text is tested for first because splitting it would give one empty item and so a blank
// row.
void TProfileEditor::FillFolderList()
{
    FFolderFilterList->Model()->Clear();
    // Empty items count: a list written as "a;;b" keeps its empty entry until it is saved.
    if (!FRowButtonData->FolderFilterList.isEmpty())
        for (const QString& item : FRowButtonData->FolderFilterList.split(QLatin1Char(';')))
            FFolderFilterList->Model()->AddRow(FolderRow(item));
    FFolderFilterList->Model()->AddRow(AddNewRow(QStringLiteral("Add folder"), 0));
}

// The text is split before EscapeSemicolons turns each item back, so a semicolon inside an entry
// doesn't cut it in two.
void TProfileEditor::FillTagFilterList()
{
    FTagFilterList->Model()->Clear();
    if (!FRowButtonData->IDTagFilterList.isEmpty())
        for (const QString& item : FRowButtonData->IDTagFilterList.split(QLatin1Char(';')))
            FTagFilterList->Model()->AddRow(TagFilterRow(EscapeSemicolons(item, true)));
    FTagFilterList->Model()->AddRow(AddNewRow(QStringLiteral("Add filter"), 0));
}

QString TProfileEditor::DSPSettingsText() const
{
    // Items are numbered from 1 by how many were taken so far, not by row. After the second of
    // three DSPs is deleted, the remaining two are written as 1 and 2.
    QStringList items;
    for (int i = 0; i < FDSPList->RowCount(); ++i) {
        const TRowButtonData* row = FDSPList->Row(i);
        if (row->IsProfile && !row->Name.isEmpty())
            items.append(FormatDSPItem(int32_t(items.size()) + 1, row->Name, row->DSPSettings));
    }
    return items.join(QLatin1Char(' '));
}

// Rows with an empty name are dropped here, so a list loaded as "a;;b" has three rows but is saved
// as "a;b".
QString TProfileEditor::FolderFilterListText() const
{
    QStringList items;
    for (int i = 0; i < FFolderFilterList->RowCount(); ++i) {
        const TRowButtonData* row = FFolderFilterList->Row(i);
        if (row->IsProfile && !row->Name.isEmpty())
            items.append(row->Name);
    }
    return items.join(QLatin1Char(';'));
}

QString TProfileEditor::TagFilterListText() const
{
    QStringList items;
    for (int i = 0; i < FTagFilterList->RowCount(); ++i) {
        const TRowButtonData* row = FTagFilterList->Row(i);
        // The entry is written, not the display text in Name, with its semicolons escaped so that
        // FillTagFilterList can split the list again.
        if (row->IsProfile && !row->Name.isEmpty())
            items.append(EscapeSemicolons(row->IDTagFilterList, false));
    }
    return items.join(QLatin1Char(';'));
}

// ---------------------------------------------------------------------------------------------------------------
// The lists

void TProfileEditor::DSPAction(TActionType Action)
{
    if (Action == atDELETE) {
        const int selected = FDSPList->SelectedRow();
        // IsProfile is checked besides the selection so that only real entries are deleted and the
        // add row stays.
        if (selected >= 0 && FDSPList->Row(selected)->IsProfile)
            FDSPList->Model()->DeleteRow(selected);
        return;
    }
    // Adding needs the converter for its dialog; deleting, handled above, works without it.
    if (Action != atADDNEW || !FConverter)
        return;
    QString name, settings;
    const TModalScope modal;
    // The dialog opens on the default DSP with no settings. Cancelling it or getting back an empty
    // name adds nothing.
    if (FConverter->ShowDSPSettings(FDefaultDSPName, QString(), name, settings) && !name.isEmpty())
        FDSPList->Model()->InsertBeforeLast(DSPRow(name, settings.trimmed()));
}

void TProfileEditor::DSPDoubleClicked(int Row)
{
    if (!FConverter || Row < 0 || Row >= FDSPList->RowCount() || !FDSPList->Row(Row)->IsProfile)
        return;
    TRowButtonData* row = FDSPList->Row(Row);
    QString name, settings;
    const TModalScope modal;
    if (!FConverter->ShowDSPSettings(row->Name, row->DSPSettings, name, settings) || name.isEmpty())
        return;
    // The dialog can return another DSP than the one it was opened with, so name, settings and
    // picture are replaced together.
    row->Name = name;
    row->DSPSettings = settings.trimmed();
    row->ImageIndex = DSPImagePosition(name);
    // The row was changed directly through its pointer, so the model has to be told.
    FDSPList->Model()->RowChanged(Row);
}

// An empty result means either that the user cancelled or that the folder was refused; only the
// refusal shows a message, so callers just stop.
QString TProfileEditor::ChooseSubFolder(const QString& StartFolder)
{
    // Handles pending events, such as repaints, before the folder dialog opens.
    QCoreApplication::processEvents();
    const QString chosen =
        BrowseForFolder(StartFolder, QStringLiteral("Please choose a sub-folder of the source folder"), this);
    return chosen.isEmpty() ? QString() : RelativeSubFolder(chosen);
}

QString TProfileEditor::RelativeSubFolder(const QString& Chosen)
{
    // The trailing separator makes the match end at a whole folder name. With the source "/music",
    // "/music/rock/live" becomes "rock/live", while "/musicals/rock" is refused, and so is the
    // source folder itself.
    const QString prefix = IncludeTrailingSeparator(FSourceFolderEdit->text());
    if (!prefix.isEmpty() && Chosen.startsWith(prefix, Qt::CaseSensitive) && Chosen.size() > prefix.size())
        return Chosen.mid(prefix.size());
    ShowMessage(this, TMessageKind::Error, NotASubFolderText(Chosen, prefix));
    return QString();
}

void TProfileEditor::FolderAction(TActionType Action)
{
    if (Action == atDELETE) {
        const int selected = FFolderFilterList->SelectedRow();
        if (selected >= 0 && FFolderFilterList->Row(selected)->IsProfile)
            FFolderFilterList->Model()->DeleteRow(selected);
        return;
    }
    if (Action != atADDNEW)
        return;
    // The source folder is taken from the edit field, so a change not yet saved to the profile
    // already counts.
    const QString folder = ChooseSubFolder(FSourceFolderEdit->text());
    if (!folder.isEmpty())
        FFolderFilterList->Model()->InsertBeforeLast(FolderRow(folder));
}

void TProfileEditor::FolderDoubleClicked(int Row)
{
    if (Row < 0 || Row >= FFolderFilterList->RowCount() || !FFolderFilterList->Row(Row)->IsProfile)
        return;
    // The entry is relative; the chooser opens at the folder it stands for.
    const QString folder =
        ChooseSubFolder(IncludeTrailingSeparator(FSourceFolderEdit->text()) + FFolderFilterList->Row(Row)->Name);
    if (folder.isEmpty())
        return;
    FFolderFilterList->Row(Row)->Name = folder;
    FFolderFilterList->Model()->RowChanged(Row);
}

// Entry is both the chooser's starting value and its result; it is left untouched when the chooser
// is cancelled.
bool TProfileEditor::ChooseTagFilter(QString& Entry)
{
    TTagFilterChooser chooser(this);
    chooser.SetFilterSettings(Entry);
    const TModalScope modal;
    if (chooser.exec() != QDialog::Accepted)
        return false;
    Entry = chooser.FilterSettings();
    return true;
}

void TProfileEditor::TagFilterAction(TActionType Action)
{
    if (Action == atDELETE) {
        const int selected = FTagFilterList->SelectedRow();
        if (selected >= 0 && FTagFilterList->Row(selected)->IsProfile)
            FTagFilterList->Model()->DeleteRow(selected);
        return;
    }
    if (Action != atADDNEW)
        return;
    // An empty entry opens the chooser without a filter to start from.
    QString entry;
    if (ChooseTagFilter(entry))
        FTagFilterList->Model()->InsertBeforeLast(TagFilterRow(entry));
}

void TProfileEditor::TagFilterDoubleClicked(int Row)
{
    if (Row < 0 || Row >= FTagFilterList->RowCount() || !FTagFilterList->Row(Row)->IsProfile)
        return;
    QString entry = FTagFilterList->Row(Row)->IDTagFilterList;
    if (!ChooseTagFilter(entry))
        return;
    // The row is fetched only after the chooser has closed, so no pointer into the list is held
    // while it runs.
    TRowButtonData* row = FTagFilterList->Row(Row);
    // Both fields must change together: the entry is what is saved, Name is what the user sees.
    row->IDTagFilterList = entry;
    row->Name = TagFilterDisplayText(entry);
    FTagFilterList->Model()->RowChanged(Row);
}
