/*
 * Copies each text over the last, which ends the earlier pointer's validity.
 */
#include "HeldText.h"

#include <csignal>
#include <pthread.h>

const SX_CHAR* TSxHeldText::Hold(const QString& Text)
{
    FText.assign(reinterpret_cast<const char16_t*>(Text.utf16()), static_cast<size_t>(Text.size()));
    return FText.c_str();
}
