#include "TagFilterChooser.h"

#include "CommonFunctions.h"
#include "WindowHelpers.h"

#include <QGuiApplication>
#include <QScreen>

const QString TTagFilterChooser::DoubleQuoteText =
    QStringLiteral("A tag filter cannot hold a double quote (\") in its tag name or value. Please remove it.");

TTagFilterChooser::TTagFilterChooser(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("IDTag filter settings"));
    QFont windowFont(QStringLiteral("Tahoma"));
    windowFont.setPointSize(8);
    setFont(windowFont);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    setFixedSize(294, 176);

    Label1 = new QLabel(QStringLiteral("ID Tagname:"), this);
    Label1->setGeometry(16, 18, 80, 22);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->addItems({QStringLiteral("Title"), QStringLiteral("Artist"), QStringLiteral("Album"),
                         QStringLiteral("AlbumArtist"), QStringLiteral("Year"), QStringLiteral("Comment"),
                         QStringLiteral("Genre"), QStringLiteral("TrackNumber"), QStringLiteral("DiscNumber")});
    ComboBox1->setCurrentText(QStringLiteral("Title"));
    ComboBox1->setGeometry(100, 18, 178, 22);
    Label1->setBuddy(ComboBox1);

    Label2 = new QLabel(QStringLiteral("Operator:"), this);
    Label2->setGeometry(16, 50, 80, 22);
    ComboBox2 = new QComboBox(this);
    ComboBox2->addItems(
        {QStringLiteral("is"), QStringLiteral("contains"), QStringLiteral("starts with"), QStringLiteral("ends with")});
    ComboBox2->setCurrentIndex(0);
    ComboBox2->setGeometry(100, 50, 178, 22);
    Label2->setBuddy(ComboBox2);

    Label3 = new QLabel(QStringLiteral("Value:"), this);
    Label3->setGeometry(16, 82, 80, 22);
    Edit1 = new QLineEdit(this);
    Edit1->setGeometry(100, 82, 178, 22);
    Label3->setBuddy(Edit1);

    Button1 = new QPushButton(QStringLiteral("&OK"), this);
    Button1->setGeometry(110, 134, 80, 26);
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("&Cancel"), this);
    Button2->setGeometry(198, 134, 80, 26);

    connect(Button1, &QPushButton::clicked, this, &TTagFilterChooser::Accept);
    connect(Button2, &QPushButton::clicked, this, &TTagFilterChooser::Cancel);
}

QString TTagFilterChooser::EntryProblem(const QString& TagName, const QString& Value)
{
    if (TagName.contains(QLatin1Char('"')) || Value.contains(QLatin1Char('"')))
        return DoubleQuoteText;
    return QString();
}

void TTagFilterChooser::showEvent(QShowEvent* Event)
{
    Load();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    QDialog::showEvent(Event);
}

void TTagFilterChooser::Load()
{
    if (FFilterSettings.isEmpty())
        return;
    const TTagFilter filter = ParseTagFilter(FFilterSettings);
    ComboBox1->setCurrentText(filter.Element);
    for (int i = 0; i < ComboBox2->count(); ++i) {
        if (ComboBox2->itemText(i).compare(filter.ComparisonType, Qt::CaseInsensitive) == 0) {
            ComboBox2->setCurrentIndex(i);
            break;
        }
    }
    Edit1->setText(filter.Value);
}

void TTagFilterChooser::Accept()
{
    const QString problem = EntryProblem(ComboBox1->currentText(), Edit1->text());
    if (!problem.isEmpty()) {
        ShowMessage(this, TMessageKind::Error, problem);
        return;
    }
    // The entry as a list item is written with its ";" escaped; the dialog hands out the entry itself.
    FFilterSettings = EscapeSemicolons(
        FormatTagFilter(TTagFilter{ComboBox1->currentText(), ComboBox2->currentText(), Edit1->text()}), true);
    accept();
}

void TTagFilterChooser::Cancel()
{
    reject();
}
