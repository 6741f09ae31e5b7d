#pragma once

#include "PluginAPI.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Keeps a text alive for a pointer the instance hands out.
class TSxHeldText {
public:
    const SX_CHAR* Hold(const QString& Text);

private:
    std::u16string FText;
};
