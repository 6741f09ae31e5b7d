// The profile editor's three lists: the DSP chain, the sub-folders and the tag filters, as rows of the
// row-button lists, their add, remove and double-click actions, and the profile texts they are saved as.

#include "ProfileEditor.h"

#include "CommonFunctions.h"
#include "ConverterLibrary.h"
#include "TagFilterChooser.h"
#include "WindowHelpers.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPainter>

namespace {

// A small picture drawn for the list rows that have no picture of their own: a folder, or a funnel for a filter.
QIcon DrawnIcon(bool Filter)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (Filter) {
        QPolygonF funnel;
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

void TProfileEditor::BuildLists()
{
    // DSP rows show their settings in the middle column; the icons come from the converter's DSP folder.
    VST1->Model()->CellText = [](const TRowButtonData& Row, int Column) {
        return Column == 1 ? Row.DSPSettings : TRowButtonListModel::DefaultCellText(Row, Column);
    };
    VST1->Model()->RowImage = [this](const TRowButtonData& Row) {
        if (Row.ImageIndex < 0 || Row.ImageIndex >= FDSPImageIndexList.size())
            return QIcon();
        bool isNumber = false;
        const int image = FDSPImageIndexList[Row.ImageIndex].toInt(&isNumber);
        return isNumber && image >= 0 && image < VST1->Model()->Images.size() ? VST1->Model()->Images[image] : QIcon();
    };
    const QList<QIcon> rowIcons = {DrawnIcon(false), DrawnIcon(true)};
    VST2->Model()->Images = rowIcons;
    VST3->Model()->Images = rowIcons;
    for (TRowButtonList* list : {VST1, VST2, VST3})
        list->SetHeaderVisible(false);

    VST1->OnActionButton = [this](QObject*, TActionType Action) { DSPAction(Action); };
    VST2->OnActionButton = [this](QObject*, TActionType Action) { FolderAction(Action); };
    VST3->OnActionButton = [this](QObject*, TActionType Action) { TagFilterAction(Action); };
    connect(VST1, &TRowButtonList::RowDoubleClicked, this, &TProfileEditor::DSPDoubleClicked);
    connect(VST2, &TRowButtonList::RowDoubleClicked, this, &TProfileEditor::FolderDoubleClicked);
    connect(VST3, &TRowButtonList::RowDoubleClicked, this, &TProfileEditor::TagFilterDoubleClicked);
}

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

TRowButtonData TProfileEditor::TagFilterRow(const QString& Entry)
{
    TRowButtonData row = FolderRow(TagFilterDisplayText(Entry));
    row.IDTagFilterList = Entry;
    row.ImageIndex = 1;
    return row;
}

void TProfileEditor::FillDSPList()
{
    FAvailableDSPList.clear();
    FDSPImageIndexList.clear();
    FDefaultDSPName.clear();
    VST1->Model()->Images.clear();
    if (FConverter) {
        const QString iconFolder = IncludeTrailingSeparator(FConverter->InstallDirectory()) + QStringLiteral("DSPs/");
        QString name;
        for (int32_t index = 0; FConverter->GetDSP(index, name); ++index) {
            if (index == 0)
                FDefaultDSPName = name;
            FAvailableDSPList.append(name);
            const QString iconFile = iconFolder + name + QStringLiteral(".png");
            const QIcon icon(iconFile);
            if (QFileInfo(iconFile).isFile() && !icon.isNull()) {
                FDSPImageIndexList.append(QString::number(VST1->Model()->Images.size()));
                VST1->Model()->Images.append(icon);
            } else {
                FDSPImageIndexList.append(QStringLiteral("-1"));
            }
        }
    }
    VST1->Model()->Clear();
    QStringList names, settings;
    ParseDSPSettings(FRowButtonData->DSPSettings, names, settings);
    for (qsizetype i = 0; i < names.size(); ++i)
        VST1->Model()->AddRow(DSPRow(names[i], settings[i]));
    VST1->Model()->AddRow(AddNewRow(QStringLiteral("Add DSP"), 0));
}

void TProfileEditor::FillFolderList()
{
    VST2->Model()->Clear();
    // Empty items count: a list written as "a;;b" keeps its empty entry until it is saved.
    if (!FRowButtonData->FolderFilterList.isEmpty())
        for (const QString& item : FRowButtonData->FolderFilterList.split(QLatin1Char(';')))
            VST2->Model()->AddRow(FolderRow(item));
    VST2->Model()->AddRow(AddNewRow(QStringLiteral("Add folder"), 0));
}

void TProfileEditor::FillTagFilterList()
{
    VST3->Model()->Clear();
    if (!FRowButtonData->IDTagFilterList.isEmpty())
        for (const QString& item : FRowButtonData->IDTagFilterList.split(QLatin1Char(';')))
            VST3->Model()->AddRow(TagFilterRow(EscapeSemicolons(item, true)));
    VST3->Model()->AddRow(AddNewRow(QStringLiteral("Add filter"), 0));
}

QString TProfileEditor::DSPSettingsText() const
{
    QStringList items;
    for (int i = 0; i < VST1->RowCount(); ++i) {
        const TRowButtonData* row = VST1->Row(i);
        if (row->IsProfile && !row->Name.isEmpty())
            items.append(FormatDSPItem(int32_t(items.size()) + 1, row->Name, row->DSPSettings));
    }
    return items.join(QLatin1Char(' '));
}

QString TProfileEditor::FolderFilterListText() const
{
    QStringList items;
    for (int i = 0; i < VST2->RowCount(); ++i) {
        const TRowButtonData* row = VST2->Row(i);
        if (row->IsProfile && !row->Name.isEmpty())
            items.append(row->Name);
    }
    return items.join(QLatin1Char(';'));
}

QString TProfileEditor::TagFilterListText() const
{
    QStringList items;
    for (int i = 0; i < VST3->RowCount(); ++i) {
        const TRowButtonData* row = VST3->Row(i);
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
        const int selected = VST1->SelectedRow();
        if (selected >= 0 && VST1->Row(selected)->IsProfile)
            VST1->Model()->DeleteRow(selected);
        return;
    }
    if (Action != atADDNEW || !FConverter)
        return;
    QString name, settings;
    const TModalScope modal;
    if (FConverter->ShowDSPSettings(FDefaultDSPName, QString(), name, settings) && !name.isEmpty())
        VST1->Model()->InsertBeforeLast(DSPRow(name, settings.trimmed()));
}

void TProfileEditor::DSPDoubleClicked(int Row)
{
    if (!FConverter || Row < 0 || Row >= VST1->RowCount() || !VST1->Row(Row)->IsProfile)
        return;
    TRowButtonData* row = VST1->Row(Row);
    QString name, settings;
    const TModalScope modal;
    if (!FConverter->ShowDSPSettings(row->Name, row->DSPSettings, name, settings) || name.isEmpty())
        return;
    row->Name = name;
    row->DSPSettings = settings.trimmed();
    row->ImageIndex = DSPImagePosition(name);
    VST1->Model()->RowChanged(Row);
}

QString TProfileEditor::ChooseSubFolder(const QString& StartFolder)
{
    QCoreApplication::processEvents();
    const QString chosen =
        BrowseForFolder(StartFolder, QStringLiteral("Please choose a sub-folder of the source folder"), this);
    return chosen.isEmpty() ? QString() : RelativeSubFolder(chosen);
}

QString TProfileEditor::RelativeSubFolder(const QString& Chosen)
{
    const QString prefix = IncludeTrailingSeparator(AdvEdit1->text());
    if (!prefix.isEmpty() && Chosen.startsWith(prefix, Qt::CaseSensitive) && Chosen.size() > prefix.size())
        return Chosen.mid(prefix.size());
    ShowMessage(this, TMessageKind::Error, NotASubFolderText(Chosen, prefix));
    return QString();
}

void TProfileEditor::FolderAction(TActionType Action)
{
    if (Action == atDELETE) {
        const int selected = VST2->SelectedRow();
        if (selected >= 0 && VST2->Row(selected)->IsProfile)
            VST2->Model()->DeleteRow(selected);
        return;
    }
    if (Action != atADDNEW)
        return;
    const QString folder = ChooseSubFolder(AdvEdit1->text());
    if (!folder.isEmpty())
        VST2->Model()->InsertBeforeLast(FolderRow(folder));
}

void TProfileEditor::FolderDoubleClicked(int Row)
{
    if (Row < 0 || Row >= VST2->RowCount() || !VST2->Row(Row)->IsProfile)
        return;
    // The entry is relative; the chooser opens at the folder it stands for.
    const QString folder = ChooseSubFolder(IncludeTrailingSeparator(AdvEdit1->text()) + VST2->Row(Row)->Name);
    if (folder.isEmpty())
        return;
    VST2->Row(Row)->Name = folder;
    VST2->Model()->RowChanged(Row);
}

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
        const int selected = VST3->SelectedRow();
        if (selected >= 0 && VST3->Row(selected)->IsProfile)
            VST3->Model()->DeleteRow(selected);
        return;
    }
    if (Action != atADDNEW)
        return;
    QString entry;
    if (ChooseTagFilter(entry))
        VST3->Model()->InsertBeforeLast(TagFilterRow(entry));
}

void TProfileEditor::TagFilterDoubleClicked(int Row)
{
    if (Row < 0 || Row >= VST3->RowCount() || !VST3->Row(Row)->IsProfile)
        return;
    QString entry = VST3->Row(Row)->IDTagFilterList;
    if (!ChooseTagFilter(entry))
        return;
    TRowButtonData* row = VST3->Row(Row);
    row->IDTagFilterList = entry;
    row->Name = TagFilterDisplayText(entry);
    VST3->Model()->RowChanged(Row);
}
