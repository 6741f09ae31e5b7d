/*
 * Writes the keys that lead the host to this suite, all inside one transaction that is committed
 * last. A store error at any step skips the commit and comes back as text in Error.
 */
#include "BlandroRegister.h"

#include "SettingsStore.h"
#include "SuiteLocation.h"

#include <QFileInfo>

bool RegisterSuite(TSettingsStore& Store, const QString& ProgramPath, QString& Error)
{
    // The stored path must hold whatever folder a later reader runs in, so a relative one is made
    // absolute first.
    const QString program = QFileInfo(ProgramPath).absoluteFilePath();
    try {
        TSettingsTransaction transaction(Store);
        // The host reads the 32-bit key before the 64-bit one: an older registration there would hide this one.
        Store.DeleteKey(TRootKey::ClassesRoot, SuiteTypeLibraryKey(false));
        Store.WriteString(TRootKey::ClassesRoot, SuiteTypeLibraryKey(true), QString(), program);
        Store.WriteString(TRootKey::ClassesRoot, QStringLiteral("TypeLib\\%1\\1.0").arg(SuiteTypeLibraryGUID),
                          QString(), QStringLiteral("Sondexa"));
        Store.WriteString(TRootKey::CurrentUser, SuiteKeyPath, QStringLiteral("InstallDir"), QFileInfo(program).path());
        Store.CreateKey(TRootKey::CurrentUser, SuiteCodecKeyPath);
        // Deleting and creating the key again leaves it present but empty.
        Store.DeleteKey(TRootKey::CurrentUser, SuiteDecoderCacheKeyPath);
        Store.CreateKey(TRootKey::CurrentUser, SuiteDecoderCacheKeyPath);
        transaction.Commit();
    } catch (const ESettingsStoreError& error) {
        Error = QString::fromUtf8(error.what());
        return false;
    }
    return true;
}
