#pragma once
// One conversion of blandro: decode the source with the suite's decoder for its extension, pass the audio through
// the effect chain, encode it with the named encoder, copy and add tags, and let the effects finish the file.
//
// The encoder writes a hidden file beside the destination, which takes the destination's name only when everything
// succeeded: a failed or cancelled run never leaves a partial file, nor destroys an earlier good one.
//
// Runs on the main thread, and gives the watchdog's sign of life after every step and block of work: a plug-in call
// that never returns stops the signs, and the host ends the job. Plug-ins write their own lines straight to standard
// output and standard error (their message log), in the same line format as blandro's.

#include "BlandroCommandFile.h"
#include "BlandroOutput.h"
#include "NamedEvent.h"
#include "Watchdog.h"

enum TBlandroExitCode { BlandroSucceeded = 0, BlandroFailed = 1, BlandroCancelled = 2, BlandroUsage = 3 };

class TBlandroConverter {
public:
    TBlandroConverter(const TBlandroJob& Job, TBlandroOutput& Output, const TNamedEvent* Cancel,
                      const TWatchdog& Watchdog = TWatchdog());
    TBlandroExitCode Run();

    // The hidden file the encoder writes before it takes the destination's name. It fits wherever the destination's
    // name fits (255 bytes): the repeated name is shortened, at a whole character, where needed.
    static QString WorkingPath(const QString& Destination);

    // Called from the handler of SIGTERM, SIGINT and SIGHUP: the running conversion ends as a cancel does, and its
    // unfinished file goes.
    static void RequestStop();

private:
    bool Cancelled() const;

    const TBlandroJob& FJob;
    TBlandroOutput& FOutput;
    const TNamedEvent* FCancel;
    TWatchdog FWatchdog;
};
