/*
 * Lets the user edit one tag filter as three controls and turns them back into one text entry.
 * Each showing parses the stored entry into the controls, and confirming checks them, formats a
 * new entry and stores it before the dialog closes. The entry text is the only state passed in and
 * out, so a caller sets it before running the dialog and reads it after acceptance.
 */
#include "TagFilterChooser.h"

#include "ProfileTexts.h"
#include "TagData.h"
#include "TextHelpers.h"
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

    FTagNameLabel = new QLabel(QStringLiteral("ID Tagname:"), this);
    FTagNameLabel->setGeometry(16, 18, 80, 22);
    FTagNameList = new QComboBox(this);
    FTagNameList->setEditable(true);
    // A tag name typed by hand stays the current text but is not added to the list when Enter is
    // pressed.
    FTagNameList->setInsertPolicy(QComboBox::NoInsert);
    FTagNameList->addItems({QStringLiteral("Title"), QStringLiteral("Artist"), QStringLiteral("Album"),
                            QStringLiteral("AlbumArtist"), QStringLiteral("Year"), QStringLiteral("Comment"),
                            QStringLiteral("Genre"), QStringLiteral("TrackNumber"), QStringLiteral("DiscNumber")});
    FTagNameList->setCurrentText(QStringLiteral("Title"));
    FTagNameList->setGeometry(100, 18, 178, 22);
    FTagNameLabel->setBuddy(FTagNameList);

    FOperatorLabel = new QLabel(QStringLiteral("Operator:"), this);
    FOperatorLabel->setGeometry(16, 50, 80, 22);
    FOperatorList = new QComboBox(this);
    FOperatorList->addItems(
        {QStringLiteral("is"), QStringLiteral("contains"), QStringLiteral("starts with"), QStringLiteral("ends with")});
    FOperatorList->setCurrentIndex(0);
    FOperatorList->setGeometry(100, 50, 178, 22);
    FOperatorLabel->setBuddy(FOperatorList);

    FValueLabel = new QLabel(QStringLiteral("Value:"), this);
    FValueLabel->setGeometry(16, 82, 80, 22);
    FValueEdit = new QLineEdit(this);
    FValueEdit->setGeometry(100, 82, 178, 22);
    FValueLabel->setBuddy(FValueEdit);

    FOKButton = new QPushButton(QStringLiteral("&OK"), this);
    FOKButton->setGeometry(110, 134, 80, 26);
    FOKButton->setDefault(true);
    FCancelButton = new QPushButton(QStringLiteral("&Cancel"), this);
    FCancelButton->setGeometry(198, 134, 80, 26);

    connect(FOKButton, &QPushButton::clicked, this, &TTagFilterChooser::Accept);
    connect(FCancelButton, &QPushButton::clicked, this, &TTagFilterChooser::Cancel);
}

// Checks for the double quote alone, so empty texts pass. It needs no dialog, which lets other
// code test a pair of texts with the same rule.
QString TTagFilterChooser::EntryProblem(const QString& TagName, const QString& Value)
{
    if (TagName.contains(QLatin1Char('"')) || Value.contains(QLatin1Char('"')))
        return DoubleQuoteText;
    return QString();
}

void TTagFilterChooser::showEvent(QShowEvent* Event)
{
    Load();
    // Centres the fixed 294 by 176 window by stepping back 147 and 88 pixels from the middle of
    // the primary screen's free area.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    QDialog::showEvent(Event);
}

void TTagFilterChooser::Load()
{
    // An empty entry leaves the controls as they are, so a newly built dialog offers "Title", "is"
    // and no value.
    if (FFilterSettings.isEmpty())
        return;
    const TTagFilter filter = ParseTagFilter(FFilterSettings);
    FTagNameList->setCurrentText(filter.Element);
    // The comparison is matched without regard to case, so "Contains" selects "contains". One that
    // matches no item leaves the current selection in place.
    for (int i = 0; i < FOperatorList->count(); ++i) {
        if (FOperatorList->itemText(i).compare(filter.ComparisonType, Qt::CaseInsensitive) == 0) {
            FOperatorList->setCurrentIndex(i);
            break;
        }
    }
    FValueEdit->setText(filter.Value);
}

void TTagFilterChooser::Accept()
{
    // Checked before anything is stored: a refused entry leaves the old settings untouched and the
    // typed texts in place for correction.
    const QString problem = EntryProblem(FTagNameList->currentText(), FValueEdit->text());
    if (!problem.isEmpty()) {
        ShowMessage(this, TMessageKind::Error, problem);
        return;
    }
    // The entry as a list item is written with its ";" escaped; the dialog hands out the entry itself.
    FFilterSettings = EscapeSemicolons(
        FormatTagFilter(TTagFilter{FTagNameList->currentText(), FOperatorList->currentText(), FValueEdit->text()}),
        true);
    accept();
}

void TTagFilterChooser::Cancel()
{
    // The stored entry is not written here, so a caller that reads it after a cancel gets back
    // what it set.
    reject();
}
