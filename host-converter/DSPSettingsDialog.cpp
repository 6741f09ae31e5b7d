/*
 * Lets the user pick a DSP module and edit its settings in a panel that the module itself places
 * on the dialog. The overrides supply the list, load the chosen module and fetch its settings text
 * back before its instance is destroyed.
 */
#include "DSPSettingsDialog.h"

#include "PluginModules.h"
#include "SuiteFiles.h"
#include "TraceLog.h"

TDSPSettingsDialog::TDSPSettingsDialog(const SX_MESSAGE_LOG& Log, const QString& ModuleFolder, QString& Name,
                                       QString& Settings, int32_t& Result)
    : TPluginDialog(QStringLiteral("DSP settings"), QStringLiteral("DSP module:")), FLog(Log),
      FModuleFolder(ModuleFolder), FName(Name), FSettings(Settings), FResult(Result),
      FHandler(std::make_unique<TPluginModules>(Log, ModuleFolder)), FDSP(std::make_unique<TDSPPlugin>())
{
}

TDSPSettingsDialog::~TDSPSettingsDialog()
{
    // Has to run while FDSP and this class's overrides still exist; both are gone once the base
    // destructor starts.
    TakePanelBack();
}

void TDSPSettingsDialog::Run()
{
    TTraceScope Scope(FLog, "clDSPFrm::Run");
    FResult = Execute(FName, FSettings);
}

void TDSPSettingsDialog::FillList()
{
    for (const QString& Path : FHandler->ListDSPs())
        DropList()->AddItem(SxFileTitle(Path), IconPathOf(Path));
}

bool TDSPSettingsDialog::LoadAndShow(const QString& Name, const QString& Settings)
{
    if (!FHandler->LoadDSP(Name, *FDSP)) {
        SxError(QStringLiteral("Failed to load DSP '") + Name + QStringLiteral("'"), FLog,
                QStringLiteral("clDSPFrm::LoadAndShow"));
        return false;
    }
    const QPoint At = PanelPoint();
    // The inner cast comes first so that the handle carries the address of the QWidget part;
    // RemoveAndDestroy passes the same value.
    FDSP->DSP_ShowConfigBit(FDSP->Instance, static_cast<SX_WINDOW>(static_cast<QWidget*>(this)), At.x(), At.y(),
                            SxText(Settings));
    return true;
}

QString TDSPSettingsDialog::RemoveAndDestroy()
{
    if (!FDSP->Instance)
        return {};
    // The text is fetched and turned into a QString while the instance that supplies it is still
    // alive.
    const QString Text = FromSxText(
        FDSP->DSP_RemoveConfigBit(FDSP->Instance, static_cast<SX_WINDOW>(static_cast<QWidget*>(this)), 0, 0));
    FDSP->DestroyInstance();
    return Text;
}

QString TDSPSettingsDialog::SettingsOfChosen(const QString& /*Name*/)
{
    return {};
}

void TDSPSettingsDialog::KeepSettingsOfLeft(const QString& /*Name*/, const QString& /*Settings*/) {}
