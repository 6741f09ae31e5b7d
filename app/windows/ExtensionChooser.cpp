#include "ExtensionChooser.h"

#include "ApplicationSettings.h"
#include "CommonFunctions.h"

#include <QHeaderView>

TExtensionChooser::TExtensionChooser(QWidget* Parent) : TFramelessWindow(Parent)
{
    QFont windowFont(QStringLiteral("Tahoma"));
    windowFont.setPointSize(8);
    setFont(windowFont);
    SetClientSize(530, 571);

    Label1 = new QLabel(QStringLiteral("Supported Extensions"), this);
    QFont bold(QStringLiteral("Tahoma"));
    bold.setPointSize(10);
    bold.setBold(true);
    Label1->setFont(bold);
    Label1->setGeometry(16, 36, 400, 20);

    VST1 = new QTreeWidget(this);
    VST1->setGeometry(16, 60, 498, 400);
    VST1->setColumnCount(2);
    VST1->setHeaderHidden(true);
    VST1->setRootIsDecorated(false);
    VST1->setUniformRowHeights(true);
    VST1->setAllColumnsShowFocus(true);
    VST1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    VST1->setSelectionBehavior(QAbstractItemView::SelectRows);
    VST1->setColumnWidth(0, 75);
    VST1->setColumnWidth(1, 352);
    VST1->header()->setStretchLastSection(true);
    VST1->setStyleSheet(QStringLiteral("QTreeView::item { height: 22px; }"));

    Button3 = new QPushButton(QStringLiteral("Add to list ->"), this);
    Button3->setGeometry(16, 472, 100, 24);
    AdvEdit1 = new QLineEdit(this);
    AdvEdit1->setGeometry(124, 472, 390, 24);

    Button1 = new QPushButton(QStringLiteral("&OK"), this);
    Button1->setGeometry(330, 530, 88, 26);
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("&Cancel"), this);
    Button2->setGeometry(426, 530, 88, 26);

    SetFormCaption(QStringLiteral("Quilvane Supported Extensions"));

    connect(Button3, &QPushButton::clicked, this, &TExtensionChooser::AddToList);
    connect(Button1, &QPushButton::clicked, this, &TExtensionChooser::Accept);
    connect(Button2, &QPushButton::clicked, this, &TExtensionChooser::Cancel);
    connect(this, &TFramelessWindow::CloseClicked, this, &TExtensionChooser::Cancel);
}

QString TExtensionChooser::AddExtension(const QString& List, const QString& Extension)
{
    if (List.isEmpty())
        return Extension;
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
    AdvEdit1->setText(FSelectedExtensions);
    VST1->clear();
    if (!FAppSettings)
        return;
    const QStringList& extensions = FAppSettings->SupportedExtensions();
    const QStringList& descriptions = FAppSettings->SupportedExtensionDescriptions();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(extensions.size());
    for (qsizetype i = 0; i < extensions.size(); ++i)
        rows.append(new QTreeWidgetItem(QStringList{extensions[i], descriptions.value(i)}));
    VST1->addTopLevelItems(rows);
}

void TExtensionChooser::AddToList()
{
    // Selected rows in the list's order, not in the order they were picked.
    QString list = AdvEdit1->text();
    for (int i = 0; i < VST1->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = VST1->topLevelItem(i);
        if (row->isSelected())
            list = AddExtension(list, row->text(0));
    }
    AdvEdit1->setText(list);
}

void TExtensionChooser::Accept()
{
    FSelectedExtensions = AdvEdit1->text();
    SetModalResult(ModalOK);
}

void TExtensionChooser::Cancel()
{
    SetModalResult(ModalCancel);
}
