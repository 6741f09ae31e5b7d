/*
 * Runs the modal dialogs for encoder and DSP settings and supplies the encoder's part of the codec
 * dialog. The entry points check the thread, build the dialog on the stack and return the result
 * that Run leaves in their local variable. Name and settings travel both ways through references
 * to the caller's strings, so these must outlive the dialog. The overrides list the encoders, load
 * one and show its panel, take the panel's text back, and read or store the text per encoder.
 */
#include "PluginSettingsDialog.h"

#include "PluginModules.h"
#include "SuiteFiles.h"
#include "SuiteSettings.h"
#include "TraceLog.h"

#include <QApplication>
#include <QThread>

namespace {

bool OnWindowThread()
{
    // The cast gives null when there is no application or only a QCoreApplication, so a program
    // without widgets is refused as well.
    const auto* App = qobject_cast<QApplication*>(QCoreApplication::instance());
    return App && QThread::currentThread() == App->thread();
}

} // namespace

TPluginSettingsDialog::TPluginSettingsDialog(const SX_MESSAGE_LOG& Log, const QString& ModuleFolder, QString& Name,
                                             QString& Settings, int32_t& Result)
    : TPluginDialog(QStringLiteral("Codec settings"), QStringLiteral("Convert to:")), FLog(Log),
      FModuleFolder(ModuleFolder), FName(Name), FSettings(Settings), FResult(Result),
      FHandler(std::make_unique<TPluginModules>(Log, ModuleFolder)), FEncoder(std::make_unique<TEncoderPlugin>())
{
}

TPluginSettingsDialog::~TPluginSettingsDialog()
{
    // The panel and the instance go before the module does.
    TakePanelBack();
}

void TPluginSettingsDialog::Run()
{
    TTraceScope Scope(FLog, "clSettingsFrm::Run");
    // The result is 1 even after Cancel, but the name is then empty; the name check below is what
    // keeps a cancelled dialog from storing anything.
    FResult = Execute(FName, FSettings);
    // The chosen text becomes the encoder's last one, the text the dialog starts from next time.
    if (FResult && !FName.isEmpty())
        SxWriteEncoderSettings(FName, FSettings);
}

void TPluginSettingsDialog::FillList()
{
    const TEncoderPluginList Encoders = FHandler->ListEncoders();
    for (qsizetype i = 0; i < Encoders.Paths.size(); ++i) {
        // The whole text is compared, without regard to case; value(i) gives an empty text rather
        // than failing if the lists differ in length.
        if (Encoders.Extensions.value(i).compare(QStringLiteral(".IGNORE"), Qt::CaseInsensitive) == 0)
            continue;
        DropList()->AddItem(SxFileTitle(Encoders.Paths[i]), IconPathOf(Encoders.Paths[i]));
    }
}

bool TPluginSettingsDialog::LoadAndShow(const QString& Name, const QString& Settings)
{
    if (!FHandler->LoadEncoder(Name, *FEncoder)) {
        SxError(QStringLiteral("Failed to load encoder '") + Name + QStringLiteral("'"), FLog,
                QStringLiteral("clSettingsFrm::LoadAndShow"));
        return false;
    }
    const QPoint At = PanelPoint();
    // The cast to QWidget* settles which address the plug-in receives as its window;
    // RemoveAndDestroy passes the same one.
    FEncoder->ENC_ShowConfigBit(FEncoder->Instance, static_cast<SX_WINDOW>(static_cast<QWidget*>(this)), At.x(), At.y(),
                                SxText(Settings));
    return true;
}

QString TPluginSettingsDialog::RemoveAndDestroy()
{
    // Without an instance there is no panel to remove, and the plug-in's functions are not called.
    if (!FEncoder->Instance)
        return {};
    // The panel comes out through the instance, so its text is fetched before the instance is
    // destroyed.
    const QString Text = FromSxText(
        FEncoder->ENC_RemoveConfigBit(FEncoder->Instance, static_cast<SX_WINDOW>(static_cast<QWidget*>(this)), 0, 0));
    FEncoder->DestroyInstance();
    return Text;
}

QString TPluginSettingsDialog::SettingsOfChosen(const QString& Name)
{
    return SxReadEncoderSettings(Name);
}

void TPluginSettingsDialog::KeepSettingsOfLeft(const QString& Name, const QString& Settings)
{
    SxWriteEncoderSettings(Name, Settings);
}

int32_t SxShowCodecDialog(const SX_MESSAGE_LOG& Log, const QString& ModuleFolder, QString& Name, QString& Settings)
{
    if (!OnWindowThread()) {
        SxError(QStringLiteral("The codec settings dialog needs the thread of the application's windows"), Log);
        // Result 0 with both texts empty is also what the caller gets when the given encoder does
        // not load.
        Name.clear();
        Settings.clear();
        return 0;
    }
    int32_t Result = 0;
    TPluginSettingsDialog Form(Log, ModuleFolder, Name, Settings, Result);
    Form.Run();
    return Result;
}

int32_t SxShowDSPDialog(const SX_MESSAGE_LOG& Log, const QString& ModuleFolder, QString& Name, QString& Settings)
{
    if (!OnWindowThread()) {
        SxError(QStringLiteral("The DSP settings dialog needs the thread of the application's windows"), Log);
        Name.clear();
        Settings.clear();
        return 0;
    }
    int32_t Result = 0;
    TDSPSettingsDialog Form(Log, ModuleFolder, Name, Settings, Result);
    Form.Run();
    return Result;
}
