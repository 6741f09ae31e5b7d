#pragma once
// Shared by the tests of the worker's parts: a context (TWorkerContext) over an initialised worker's configuration,
// facts cache and shared state, whose log is kept in memory, so that a part is driven through its own interface
// without the worker's steps.

#include "CommonTypes.h"
#include "FileEntry.h"
#include "FileEntryList.h"
#include "WorkerContext.h"
#include "workerfixture.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

namespace partcontext {

class TPartContext {
public:
    explicit TPartContext(workerfixture::TWorkerHarness& Harness)
        : Context{.Shared = Harness.Shared,
                  .Settings = [&Harness]() -> TApplicationSettings& { return Harness.worker().AppSettings(); },
                  .FactsCache = [&Harness] { return Harness.worker().FactsCache(); },
                  .Log = [this](const QString& Message, TLogLevel Level) { Lines.emplace_back(Message, Level); },
                  .Logs = [](TLogLevel) { return true; },
                  .Interrupted = [this] { return Interrupt; },
                  .StopRequested = [this] { return Interrupt; },
                  .StartPacing = [] {},
                  .Pace = [] {},
                  .ConverterFor = [&Harness](const QString& Path,
                                             bool& Builtin) { return Harness.worker().ConverterFor(Path, Builtin); },
                  .ConverterInUse = [&Harness] { return Harness.worker().ConverterInUse(); },
                  .LogConverterMessages =
                      [&Harness](TConverterLibrary& Converter) { Harness.worker().LogConverterMessages(Converter); },
                  .MirrorChanged = [](const QString&) {}}
    {
    }
    TPartContext(const TPartContext&) = delete;
    TPartContext& operator=(const TPartContext&) = delete;

    // The lines logged at that level, in order.
    QStringList Logged(TLogLevel Level) const
    {
        QStringList lines;
        for (const auto& [text, level] : Lines)
            if (level == Level)
                lines.append(text);
        return lines;
    }

    std::vector<std::pair<QString, TLogLevel>> Lines;
    bool Interrupt = false;
    TWorkerContext Context;
};

// A library file as the collection leaves it, with the destination naming gave it.
inline std::unique_ptr<TFileEntry> Entry(const QString& Source, int32_t ProfileID, const QString& Destination,
                                         bool Ancillary = false)
{
    auto file = std::make_unique<TFileEntry>();
    file->FileName = Source;
    file->ProfileID = ProfileID;
    file->DestinationFileName = Destination;
    file->IsAncilliaryExtension = Ancillary;
    const qsizetype slash = Source.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = Source.lastIndexOf(QLatin1Char('.'));
    file->Extension = dot > slash ? Source.mid(dot) : QString();
    return file;
}

} // namespace partcontext
