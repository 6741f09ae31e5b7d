#pragma once
// The marker files through which a second start of the program, or "murelo retry", reaches the running instance.

// A plain second start asks the running instance to show itself.
void CreateCommandMarker();
bool ConsumeCommandMarker();
// "murelo retry" asks the running instance to retry its failed files through a marker of its own ("retry.bin"
// beside the command marker), so that a plain second start and a retry request never pass for each other and
// neither swallows the other. Create answers false when the marker could not be made.
bool CreateRetryMarker();
bool ConsumeRetryMarker();
bool RetryMarkerExists();
