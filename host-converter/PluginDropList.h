#pragma once

#include <QComboBox>
#include <QString>

// A drop-down list of plug-ins, each item a 16 x 16 icon (or none) and the plug-in's name. The list owns the
// icons it shows.
class TPluginDropList : public QComboBox {
    Q_OBJECT

public:
    explicit TPluginDropList(QWidget* Parent = nullptr);
    // Appends an item; an icon file that is missing or unreadable gives an item without an icon.
    void AddItem(const QString& Text, const QString& IconPath);
    // The index of the item whose text equals Text without regard to letter case, or -1.
    int FindText(const QString& Text) const;
    // Whether the item shows an icon.
    bool HasIcon(int Index) const;
};
