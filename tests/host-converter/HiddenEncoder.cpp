// An encoder module for the settings dialog tests: it loads and gives instances like any encoder, but names
// ".IGNORE" as the extension it writes, which keeps it out of the dialog's list. Its panel is one line of text
// that is its settings text, on a panel larger than the dialog is drawn for.
#include "ConfigBit.h"
#include "SuitePanel.h"

#include <QLineEdit>

namespace {

class THiddenPanel : public TSxSettingsPanel {
public:
    explicit THiddenPanel(QWidget* Parent) : TSxSettingsPanel(Parent), FText(new QLineEdit(this))
    {
        setFixedSize(700, 260);
        FText->setGeometry(4, 8, 692, 24);
    }
    QString SettingsText() const override { return FText->text(); }
    void SetSettingsText(const QString& Text) override { FText->setText(Text); }

private:
    QLineEdit* FText;
};

struct THiddenInstance {
    TSxConfigBit Config;
    TSxHeldText Held;
};

THiddenInstance* Instance(SX_INSTANCE Handle)
{
    return reinterpret_cast<THiddenInstance*>(Handle);
}

} // namespace

extern "C" {

SX_API SX_INSTANCE ENC_Create(const SX_MESSAGE_LOG* /*Log*/)
{
    return reinterpret_cast<SX_INSTANCE>(new THiddenInstance);
}

SX_API int32_t ENC_Destroy(SX_INSTANCE Handle)
{
    delete Instance(Handle);
    return 1;
}

SX_API int32_t ENC_Get(SX_INSTANCE Handle, const SX_CHAR* Name, SX_QUERY* Query)
{
    if (!Handle || !Query)
        return 0;
    const QString What = QString::fromUtf16(Name);
    if (What == QStringLiteral("Extension")) {
        Query->Extension = u".IGNORE";
        return 1;
    }
    if (What == QStringLiteral("Settings")) {
        Query->Extension = Instance(Handle)->Held.Hold(Instance(Handle)->Config.Settings());
        return 1;
    }
    return 0;
}

SX_API int32_t ENC_Set(SX_INSTANCE Handle, const SX_CHAR* Name, SX_QUERY* Query)
{
    if (!Handle || !Query || QString::fromUtf16(Name) != QStringLiteral("Settings"))
        return 0;
    Instance(Handle)->Config.SetSettings(QString::fromUtf16(Query->Extension));
    return 1;
}

SX_API int32_t ENC_ShowConfigBit(SX_INSTANCE Handle, SX_WINDOW Parent, int32_t X, int32_t Y, const SX_CHAR* Settings)
{
    if (!Handle)
        return 0;
    return Instance(Handle)->Config.Show(Parent, X, Y, QString::fromUtf16(Settings),
                                         [](QWidget* Host) { return new THiddenPanel(Host); })
               ? 1
               : 0;
}

SX_API const SX_CHAR* ENC_RemoveConfigBit(SX_INSTANCE Handle, SX_WINDOW /*Parent*/, intptr_t /*Pass1*/,
                                          intptr_t /*Pass2*/)
{
    return Handle ? Instance(Handle)->Config.Remove() : u"";
}

SX_API int32_t ENC_BeginConversion(SX_INSTANCE /*Handle*/, SX_ENCODER_JOB* /*Job*/)
{
    return 0;
}

SX_API int32_t ENC_EndConversion(SX_INSTANCE /*Handle*/, SX_ENCODER_JOB* /*Job*/, int32_t* /*Abandon*/)
{
    return 0;
}

SX_API int32_t ENC_EncodeBlock(SX_INSTANCE /*Handle*/, SX_ENCODER_BLOCK* /*Block*/)
{
    return 0;
}
}
