// What the worker's once-a-second configuration read costs, with the store unchanged and just after a save, for a
// store holding a given number of profiles. Runs in a scratch home of its own.

#include "ApplicationSettings.h"
#include "SettingsStore.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// Replaces the stored profiles with count copies of the default one. The runs share one scratch
// home, so the old list is cleared first: otherwise the 10-profile run would start from what the
// 1-profile run had saved.
void SaveProfiles(int count)
{
    TApplicationSettings settings;
    settings.ReadConfiguration();
    settings.Profiles().clear();
    for (int i = 0; i < count; ++i) {
        auto profile = std::make_unique<TProfileData>(settings.DefaultProfile());
        // A new ID and folders keep the copies distinct: i = 3 gives /music/3/ and /copy/3/.
        profile->ID = settings.GetNewID();
        profile->SourceFolder = QStringLiteral("/music/%1/").arg(i);
        profile->DestinationFolder = QStringLiteral("/copy/%1/").arg(i);
        settings.Profiles().push_back(std::move(profile));
    }
    settings.SaveConfiguration();
}

void UnchangedStore(benchmark::State& state)
{
    SaveProfiles(int(state.range(0)));
    TApplicationSettings settings;
    // This first read is left untimed, so the loop measures only repeat reads by the same object.
    settings.ReadConfiguration();
    for (auto _ : state)
        benchmark::DoNotOptimize(settings.ReadConfiguration());
}
BENCHMARK(UnchangedStore)->Arg(1)->Arg(10)->Arg(50);

void ChangedStore(benchmark::State& state)
{
    SaveProfiles(int(state.range(0)));
    TApplicationSettings settings;
    TSettingsStore store;
    int32_t value = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The written value runs 2, 3, up to 8, then 1, so it differs from the previous one and
        // each timed read follows a real change.
        store.WriteInteger(TRootKey::CurrentUser, QStringLiteral("software\\Vendrel\\Quilvane Murelo"),
                           QStringLiteral("CPUCount"), ++value % 8 + 1);
        state.ResumeTiming();
        benchmark::DoNotOptimize(settings.ReadConfiguration());
    }
}
BENCHMARK(ChangedStore)->Arg(1)->Arg(10)->Arg(50);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    // Set before the application and any settings object exist, so that paths derived from these
    // variables fall inside the scratch folder.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
        setenv(name, home.path().toUtf8().constData(), 1);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
