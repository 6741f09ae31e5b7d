/*
 * Reads and writes text values under the current user's root of the settings store, turning an
 * ESettingsStoreError into an empty text or false; the encoder functions at the end build a key
 * per encoder and go through the same two general functions.
 */
#include "SuiteSettings.h"

#include "SettingsStore.h"
#include "SuiteLocation.h"

#include <memory>

namespace {

// One connection per thread, opened again when the store's place changes (tests move the user's folders).
TSettingsStore* ThreadStore()
{
    thread_local std::unique_ptr<TSettingsStore> store;
    const QString path = TSettingsStore::DefaultPath();
    if (!store || store->DatabasePath() != path) {
        // Lets go of the old store before the new one is constructed; if that construction throws,
        // the pointer stays null and this thread's next call tries again.
        store.reset();
        store = std::make_unique<TSettingsStore>(path);
    }
    return store.get();
}

QString EncoderKey(const QString& EncoderName)
{
    return SuiteCodecKeyPath + QLatin1Char('\\') + EncoderName;
}

} // namespace

QString SuiteSettingsReadText(const QString& Key, const QString& Value)
{
    if (Key.isEmpty())
        return {};
    // ThreadStore is called inside the try, so an ESettingsStoreError thrown while opening is
    // handled like one from the read.
    try {
        const TSettingsValue<QString> text = ThreadStore()->ReadString(TRootKey::CurrentUser, Key, Value);
        // A caller cannot tell a failed read from a stored empty text.
        return text.ok() ? text.Value : QString();
    } catch (const ESettingsStoreError&) {
        return {};
    }
}

bool SuiteSettingsWriteText(const QString& Key, const QString& Value, const QString& Text)
{
    if (Key.isEmpty())
        return false;
    try {
        ThreadStore()->WriteString(TRootKey::CurrentUser, Key, Value, Text);
        return true;
    } catch (const ESettingsStoreError&) {
        return false;
    }
}

QString SxReadEncoderSettings(const QString& EncoderName)
{
    return EncoderName.isEmpty() ? QString() : SuiteSettingsReadText(EncoderKey(EncoderName), SuiteSettingsValueName);
}

// An empty name is refused here because EncoderKey would still return a non-empty key ending in a
// backslash, which the key check in SuiteSettingsWriteText lets through.
bool SxWriteEncoderSettings(const QString& EncoderName, const QString& Settings)
{
    return !EncoderName.isEmpty() && SuiteSettingsWriteText(EncoderKey(EncoderName), SuiteSettingsValueName, Settings);
}
