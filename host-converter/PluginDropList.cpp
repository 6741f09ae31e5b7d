/*
 * Fills a combo box with plug-in names and icons and paints the rows of its list. AddItem loads
 * each icon once, fits it to the icon square and stores it with the text in the combo box's own
 * model; the delegate set by the constructor reads both back through the decoration and display
 * roles. Its paint and sizeHint rely on the same column layout, so spacing must change in both
 * together.
 */
#include "PluginDropList.h"

#include "PluginModules.h"
#include "TraceLog.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

constexpr int IconSide = 16;

// Draws a list item as a 16 x 16 icon and the text in Tahoma, with the selection highlight and the focus frame.
class TPluginDropListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        Painter->save();
        const bool Selected = Option.state & QStyle::State_Selected;
        const QPalette::ColorGroup Group = Option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        Painter->fillRect(Option.rect, Option.palette.brush(Group, Selected ? QPalette::Highlight : QPalette::Base));

        QRect TextRect = Option.rect.adjusted(2, 0, -2, 0);
        const QIcon Icon = qvariant_cast<QIcon>(Index.data(Qt::DecorationRole));
        // Centred vertically: in an 18 pixel high row at x 0 the icon starts at y 1 and covers x 2
        // to 17, which puts the text at x 22.
        const QRect IconRect(TextRect.left(), TextRect.top() + (TextRect.height() - IconSide) / 2, IconSide, IconSide);
        if (!Icon.isNull())
            Icon.paint(Painter, IconRect, Qt::AlignCenter, Selected ? QIcon::Selected : QIcon::Normal);
        // Items without an icon keep the icon's room, so that every name starts at the same column.
        TextRect.setLeft(IconRect.right() + 5);

        Painter->setFont(Option.font);
        Painter->setPen(Option.palette.color(Group, Selected ? QPalette::HighlightedText : QPalette::Text));
        Painter->drawText(
            TextRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
            Option.fontMetrics.elidedText(Index.data(Qt::DisplayRole).toString(), Qt::ElideRight, TextRect.width()));

        if (Option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect Focus;
            // Only the base part is assigned, since the two option types share no more than
            // QStyleOption.
            Focus.QStyleOption::operator=(Option);
            Focus.backgroundColor = Option.palette.color(Group, Selected ? QPalette::Highlight : QPalette::Base);
            const QWidget* Widget = Option.widget;
            QStyle* Style = Widget ? Widget->style() : QApplication::style();
            Style->drawPrimitive(QStyle::PE_FrameFocusRect, &Focus, Painter, Widget);
        }
        Painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        const QSize Text = Option.fontMetrics.size(Qt::TextSingleLine, Index.data(Qt::DisplayRole).toString());
        // A 60 pixel wide name asks for 85 pixels, enough for paint to show it without an
        // ellipsis; the height never falls below 18.
        return {2 + IconSide + 5 + Text.width() + 2, std::max(IconSide + 2, Text.height() + 2)};
    }
};

} // namespace

TPluginDropList::TPluginDropList(QWidget* Parent) : QComboBox(Parent)
{
    setEditable(false);
    setIconSize(QSize(IconSide, IconSide));
    QFont Tahoma = font();
    Tahoma.setFamilies({QStringLiteral("Tahoma")});
    Tahoma.setStyleHint(QFont::SansSerif);
    setFont(Tahoma);
    setItemDelegate(new TPluginDropListDelegate(this));
}

void TPluginDropList::AddItem(const QString& Text, const QString& IconPath)
{
    // Image stays null for an empty path or a failed load. Scaling keeps the proportions, so a 32
    // x 16 picture becomes 16 x 8.
    QPixmap Image;
    if (!IconPath.isEmpty() && Image.load(IconPath) && Image.size() != QSize(IconSide, IconSide))
        Image = Image.scaled(IconSide, IconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    addItem(Image.isNull() ? QIcon() : QIcon(Image), Text);
}

int TPluginDropList::FindText(const QString& Text) const
{
    // The first match wins when names differ only in case.
    for (int i = 0; i < count(); ++i)
        if (itemText(i).compare(Text, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool TPluginDropList::HasIcon(int Index) const
{
    return !itemIcon(Index).isNull();
}
