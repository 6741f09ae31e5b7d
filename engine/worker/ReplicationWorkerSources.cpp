// The worker's side of the source collection (TSourceCollector does the work): the converters it reads with, and
// the helpers the tests and the one-shot run ask of the worker.

#include "ReplicationWorker.h"

#include "PathParts.h"

void TReplicationWorker::GetAllValidSourceFiles()
{
    FSourceCollector.Collect();
    // A drive that went away is told at once, as the converter warnings are; the log and the run's problems say it
    // at every cycle.
    const QStringList refusals = FSourceCollector.FileSystems().TakeNewRefusals();
    if (refusals.isEmpty() || !WarningRaised || StopRequested())
        return;
    const QString text = refusals.join(QLatin1Char('\n'));
    if (RunOnWindowThread)
        RunOnWindowThread([this, text] { WarningRaised(text); });
    else
        WarningRaised(text);
}

void TReplicationWorker::CollectSourceFiles(const QString& Folder, int32_t ProfileID, TFileEntryList& List,
                                            const QString& Extensions)
{
    TLibraryWalker::TOutcome outcome;
    FWalker.Walk(Folder, ProfileID, List, Extensions, outcome);
}

bool TReplicationWorker::IsFileInList(const QString& Path, const TFileEntryList& List, bool ByDestination,
                                      int32_t ProfileID) const
{
    // A search by destination ignores the profile, since a path can hold only one file, whereas
    // the same source may rightly be listed once for each profile. The texts must match exactly,
    // letter case included.
    for (const auto& file : List) {
        if (ByDestination ? file->DestinationFileName == Path
                          : (file->FileName == Path && file->ProfileID == ProfileID))
            return true;
    }
    return false;
}

int32_t TReplicationWorker::FindProfileIndex(int32_t ProfileID) const
{
    return FSourceCollector.FindProfileIndex(ProfileID);
}

TDateTime TReplicationWorker::GetFileDateTime(const QString& Path)
{
    return FWalker.FileDateTime(Path);
}

TConverterLibrary* TReplicationWorker::ConverterFor(const QString& Path, bool& Builtin)
{
    const QString extension = FileExtension(Path);
    Builtin =
        !extension.isEmpty() && FAppSettings->BuiltinSupportedExtensions().contains(extension, Qt::CaseInsensitive);
    return Builtin ? FBuiltinConverter.get() : FConverter.get();
}
