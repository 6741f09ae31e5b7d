#pragma once
// Shared by the tests of the worker's parts: a context (TWorkerContext) over an initialised worker's configuration,
// facts cache and shared state, whose log is kept in memory, and the parts made over it, so that a part is driven
// through its own interface without the worker's steps.

#include "CollisionResolver.h"
#include "CommonTypes.h"
#include "CopyRetagger.h"
#include "DestinationCleanup.h"
#include "DestinationNamer.h"
#include "FileEntry.h"
#include "FileEntryList.h"
#include "JobRunner.h"
#include "LibraryWalker.h"
#include "PlaylistMirror.h"
#include "SourceCollector.h"
#include "WorkerContext.h"
#include "workerfixture.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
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

struct THarnessHolder {
    workerfixture::TWorkerHarness Harness;
};

// Every part of the work over one initialised worker (over the store as saved), each made over the others as the
// worker makes them, with a list of waiting files and no converters of their own. A test drives the part it is
// about; the others answer it as they would in a cycle.
struct TParts : THarnessHolder, TPartContext {
    TParts()
        : TPartContext(Harness), Playlists(Context), Namer(Context, Playlists, IgnoresCase), Collisions(Context, Namer),
          Retagger(Context, Playlists), Walker(Context), Cleanup(Context, Namer, Retagger, Walker),
          Collector(Context, Sources, Namer, Playlists, Walker),
          Jobs(Context, Sources, Converters, Playlists, Retagger, Collector, Walker)
    {
    }

    // In place of the probe, while set: whether a destination folder ignores case.
    std::function<bool(const QString& Folder)> IgnoresCase;
    TFileEntryList Sources;
    TJobRunner::TConverterPool Converters;
    TPlaylistMirror Playlists;
    TDestinationNamer Namer;
    TCollisionResolver Collisions;
    TCopyRetagger Retagger;
    TLibraryWalker Walker;
    TDestinationCleanup Cleanup;
    TSourceCollector Collector;
    TJobRunner Jobs;
};

// A test of parts over one saved profile of a scratch tree.
class TPartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FTree = workerfixture::MakeTree();
        FProfileID = workerfixture::SaveProfiles({workerfixture::ProfileFor(FTree)}).front().ID;
        FParts = std::make_unique<TParts>();
    }

    workerfixture::TTree FTree;
    int32_t FProfileID = 0;
    std::unique_ptr<TParts> FParts;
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
