#pragma once
// Start with the system: the "Vistrel" entry of the user's session autostart,
// which starts this program on the app home it runs with.
// Callers do not look at the result; without rights nothing happens.

void SetAutoRun();
void ClearAutoRun();
