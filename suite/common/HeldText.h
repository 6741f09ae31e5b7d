#pragma once

#include "PluginAPI.h"

#include <QString>

// Keeps a text alive for a pointer the instance hands out.
class TSxHeldText {
public:
    const SX_CHAR* Hold(const QString& Text);

private:
    std::u16string FText;
};
