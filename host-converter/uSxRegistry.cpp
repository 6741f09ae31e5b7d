/*
 * Reads and writes the current user's text values through a store connection held per thread. The
 * encoder functions build a key and pass through the same two text functions, which turn an empty
 * key or an ERegistryError into an empty text or false.
 */
#include "uSxRegistry.h"

#include "uRegistry.h"
#include "uSuiteLocation.h"

#include <memory>

namespace {

// One connection per thread, opened again when the store's place changes (tests move the user's folders).
TRegistryStore* ThreadStore()
{
    thread_local std::unique_ptr<TRegistryStore> store;
    const QString path = TRegistryStore::DefaultPath();
    if (!store || store->DatabasePath() != path) {
        // Cleared first, so that if opening the new store throws, the pointer stays null and the
        // next call tries again.
        store.reset();
        store = std::make_unique<TRegistryStore>(path);
    }
    return store.get();
}

QString EncoderKey(const QString& EncoderName)
{
    return SuiteCodecKeyPath + QLatin1Char('\\') + EncoderName;
}

} // namespace

QString SxRegistryReadText(const QString& Key, const QString& Value)
{
    if (Key.isEmpty())
        return {};
    try {
        const TRegistryValue<QString> text = ThreadStore()->ReadString(TRootKey::CurrentUser, Key, Value);
        // A stored empty text and a failed read look the same to the caller.
        return text.ok() ? text.Value : QString();
    } catch (const ERegistryError&) {
        return {};
    }
}

bool SxRegistryWriteText(const QString& Key, const QString& Value, const QString& Text)
{
    if (Key.isEmpty())
        return false;
    try {
        ThreadStore()->WriteString(TRootKey::CurrentUser, Key, Value, Text);
        return true;
    } catch (const ERegistryError&) {
        return false;
    }
}

QString SxReadEncoderSettings(const QString& EncoderName)
{
    // An empty name is stopped here because its key, ending in a backslash, would pass the
    // empty-key check.
    return EncoderName.isEmpty() ? QString() : SxRegistryReadText(EncoderKey(EncoderName), SuiteSettingsValueName);
}

bool SxWriteEncoderSettings(const QString& EncoderName, const QString& Settings)
{
    return !EncoderName.isEmpty() && SxRegistryWriteText(EncoderKey(EncoderName), SuiteSettingsValueName, Settings);
}
