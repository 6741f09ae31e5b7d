/*
 * Lets the user collect extensions from a list into an editable text separated by ";". Each show
 * refills the list and sets the edit from the stored selection, so the caller must set both the
 * configuration store and the selection before showing the window. AddToList changes just the
 * edit; Accept copies the edit into the stored selection and ends the modal run, while Cancel ends
 * it and leaves the stored text as it was.
 */
#include "ExtensionChooser.h"

#include "ApplicationSettings.h"
#include "TextHelpers.h"

#include <QHeaderView>

TExtensionChooser::TExtensionChooser(QWidget* Parent) : TFramelessWindow(Parent)
{
    QFont windowFont(QStringLiteral("Tahoma"));
    windowFont.setPointSize(8);
    setFont(windowFont);
    SetClientSize(530, 571);

    FHeadingLabel = new QLabel(QStringLiteral("Supported Extensions"), this);
    QFont bold(QStringLiteral("Tahoma"));
    bold.setPointSize(10);
    bold.setBold(true);
    FHeadingLabel->setFont(bold);
    FHeadingLabel->setGeometry(16, 36, 400, 20);

    FExtensionList = new QTreeWidget(this);
    FExtensionList->setGeometry(16, 60, 498, 400);
    // Set before the widths below, because a width given to a column that does not exist yet has
    // no effect.
    FExtensionList->setColumnCount(2);
    FExtensionList->setHeaderHidden(true);
    FExtensionList->setRootIsDecorated(false);
    FExtensionList->setUniformRowHeights(true);
    FExtensionList->setAllColumnsShowFocus(true);
    FExtensionList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FExtensionList->setSelectionBehavior(QAbstractItemView::SelectRows);
    FExtensionList->setColumnWidth(0, 75);
    FExtensionList->setColumnWidth(1, 352);
    FExtensionList->header()->setStretchLastSection(true);
    FExtensionList->setStyleSheet(QStringLiteral("QTreeView::item { height: 22px; }"));

    FAddToListButton = new QPushButton(QStringLiteral("Add to list ->"), this);
    FAddToListButton->setGeometry(16, 472, 100, 24);
    FChosenExtensionsEdit = new QLineEdit(this);
    FChosenExtensionsEdit->setGeometry(124, 472, 390, 24);

    FOKButton = new QPushButton(QStringLiteral("&OK"), this);
    FOKButton->setGeometry(330, 530, 88, 26);
    FOKButton->setDefault(true);
    FCancelButton = new QPushButton(QStringLiteral("&Cancel"), this);
    FCancelButton->setGeometry(426, 530, 88, 26);

    SetFormCaption(QStringLiteral("Quilvane Supported Extensions"));

    connect(FAddToListButton, &QPushButton::clicked, this, &TExtensionChooser::AddToList);
    connect(FOKButton, &QPushButton::clicked, this, &TExtensionChooser::Accept);
    connect(FCancelButton, &QPushButton::clicked, this, &TExtensionChooser::Cancel);
    connect(this, &TFramelessWindow::CloseClicked, this, &TExtensionChooser::Cancel);
}

QString TExtensionChooser::AddExtension(const QString& List, const QString& Extension)
{
    if (List.isEmpty())
        return Extension;
    // With the list "*.dwg;.dxf", adding ".DWG" changes nothing, and adding ".stp" gives
    // "*.dwg;.dxf;.stp".
    for (const QString& item : SplitList(List)) {
        if (item.compare(Extension, Qt::CaseInsensitive) == 0 ||
            item.compare(QLatin1Char('*') + Extension, Qt::CaseInsensitive) == 0)
            return List;
    }
    return List + QLatin1Char(';') + Extension;
}

void TExtensionChooser::showEvent(QShowEvent* Event)
{
    Load();
    TFramelessWindow::showEvent(Event);
}

void TExtensionChooser::Load()
{
    // The edit is set even without a configuration store; the list then stays empty.
    FChosenExtensionsEdit->setText(FSelectedExtensions);
    FExtensionList->clear();
    if (!FAppSettings)
        return;
    const QStringList& extensions = FAppSettings->SupportedExtensions();
    const QStringList& descriptions = FAppSettings->SupportedExtensionDescriptions();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(extensions.size());
    // value(i) gives an empty description where that list is the shorter one; descriptions[i]
    // would read past its end.
    for (qsizetype i = 0; i < extensions.size(); ++i)
        rows.append(new QTreeWidgetItem(QStringList{extensions[i], descriptions.value(i)}));
    // The tree owns the items from here on, and clear() above deletes them at the next load.
    FExtensionList->addTopLevelItems(rows);
}

void TExtensionChooser::AddToList()
{
    // Selected rows in the list's order, not in the order they were picked.
    QString list = FChosenExtensionsEdit->text();
    // Each result feeds the next call, so pressing the button twice with the same rows adds
    // nothing the second time.
    for (int i = 0; i < FExtensionList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = FExtensionList->topLevelItem(i);
        if (row->isSelected())
            list = AddExtension(list, row->text(0));
    }
    FChosenExtensionsEdit->setText(list);
}

void TExtensionChooser::Accept()
{
    // Stored first, because SetModalResult hides the window and so ends the modal loop, after
    // which the caller reads the text.
    FSelectedExtensions = FChosenExtensionsEdit->text();
    SetModalResult(ModalOK);
}

void TExtensionChooser::Cancel()
{
    SetModalResult(ModalCancel);
}
