/*
 * Shows message boxes and folder choosers and supplies the log level captions. Both kinds of
 * window first look for an installed hook, which then answers in their place with its result
 * passed straight back. The hooks are shared by the whole process and stay until replaced; setting
 * an empty one brings the windows back.
 */
#include "uWindowHelpers.h"

#include <QFileDialog>

namespace {

QString ProgramTitle()
{
    return QStringLiteral("Quilvane Murelo");
}

// Handed out by reference, so that SetMessageHook assigns the same object ShowMessage tests. It is
// created empty on first use.
TMessageHook& MessageHook()
{
    static TMessageHook hook;
    return hook;
}

TFolderHook& FolderHook()
{
    static TFolderHook hook;
    return hook;
}

} // namespace

QMessageBox::StandardButton ShowMessage(QWidget* Parent, TMessageKind Kind, const QString& Text,
                                        QMessageBox::StandardButtons Buttons)
{
    if (MessageHook())
        return MessageHook()(Kind, Text, Buttons);
    QMessageBox::Icon icon = QMessageBox::Information;
    switch (Kind) {
    case TMessageKind::Information:
        icon = QMessageBox::Information;
        break;
    case TMessageKind::Warning:
        icon = QMessageBox::Warning;
        break;
    case TMessageKind::Error:
        icon = QMessageBox::Critical;
        break;
    case TMessageKind::Confirmation:
        icon = QMessageBox::Question;
        break;
    }
    QMessageBox box(icon, ProgramTitle(), Text, Buttons, Parent);
    const int pressed = box.exec();
    return QMessageBox::StandardButton(pressed);
}

void SetMessageHook(TMessageHook Hook)
{
    MessageHook() = std::move(Hook);
}

// An empty result means that the user cancelled.
QString BrowseForFolder(const QString& InitialFolder, const QString& Title, QWidget* Parent)
{
    if (FolderHook())
        return FolderHook()(InitialFolder, Title);
    // File-system folders only; the chooser's accept button reads "Select" where the style allows it.
    QFileDialog dialog(Parent, Title, InitialFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Select"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

// The number is ignored, and the chooser gets no initial folder.
QString BrowseForFolderClassic(const QString& Title, int32_t, QWidget* Owner)
{
    return BrowseForFolder(QString(), Title, Owner);
}

void SetFolderHook(TFolderHook Hook)
{
    FolderHook() = std::move(Hook);
}

QStringList LogLevelCaptions()
{
    return {QStringLiteral("Errors"), QStringLiteral("Warnings"), QStringLiteral("Info"), QStringLiteral("Debug")};
}

QString LogLevelCaption(TLogLevel Level)
{
    const QStringList captions = LogLevelCaptions();
    // The level serves as an index, so the captions must stay in the order of TLogLevel's values;
    // -1 or 4 gives an empty text.
    return Level >= 0 && Level < captions.size() ? captions[Level] : QString();
}
