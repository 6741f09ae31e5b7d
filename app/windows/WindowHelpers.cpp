#include "WindowHelpers.h"

#include <QApplication>
#include <QFileDialog>
#include <QObject>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace {

QString ProgramTitle()
{
    return QStringLiteral("Quilvane Murelo");
}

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

int gModalDepth = 0;
std::function<void()> gAfterModalRuns;

// Closes the modal windows from the innermost out; each close ends its run once control is back in its loop.
void CloseModalWindows()
{
    for (int guard = 0; guard < 64; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        modal->close();
        if (modal->isVisible())
            modal->hide();
    }
}

} // namespace

TModalScope::TModalScope()
{
    ++gModalDepth;
    // A run that starts while the program is on its way out is ended as soon as its window is up.
    if (gAfterModalRuns)
        QTimer::singleShot(0, qApp, CloseModalWindows);
}

TModalScope::~TModalScope()
{
    if (--gModalDepth > 0) {
        if (gAfterModalRuns)
            CloseModalWindows();
        return;
    }
    if (gAfterModalRuns) {
        // The window that started the run is still on the stack here, and code below it may run pending events
        // (a converter library freeing its windows does). A deferred delete is the one event Qt holds back until
        // control has returned to the loop it was posted from, so the work waits for that.
        auto* trigger = new QObject;
        QObject::connect(trigger, &QObject::destroyed, [] {
            if (gModalDepth > 0 || !gAfterModalRuns)
                return;
            std::function<void()> work = std::move(gAfterModalRuns);
            gAfterModalRuns = nullptr;
            work();
        });
        trigger->deleteLater();
    }
}

int TModalScope::Depth()
{
    return gModalDepth;
}

void TModalScope::AfterModalRuns(std::function<void()> Work)
{
    if (gModalDepth == 0) {
        Work();
        return;
    }
    gAfterModalRuns = std::move(Work);
    CloseModalWindows();
}

QMessageBox::StandardButton ShowMessage(QWidget* Parent, TMessageKind Kind, const QString& Text,
                                        QMessageBox::StandardButtons Buttons)
{
    const TModalScope modal;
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

QString BrowseForFolder(const QString& InitialFolder, const QString& Title, QWidget* Parent)
{
    const TModalScope modal;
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
    return Level >= 0 && Level < captions.size() ? captions[Level] : QString();
}

void PaintProgramNote(QPainter& Painter)
{
    Painter.drawEllipse(QRectF(7.5, 18.5, 9, 7));
    Painter.drawRect(QRectF(14.2, 6.5, 2.6, 15));
    QPainterPath flag;
    flag.moveTo(16.8, 6.5);
    flag.cubicTo(19.5, 9.5, 24.5, 10.5, 23.5, 16.5);
    flag.cubicTo(22, 12.5, 19, 12.5, 16.8, 12);
    flag.closeSubpath();
    Painter.drawPath(flag);
}
