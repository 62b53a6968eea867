#pragma once
// Start with the system: the "Vistrel" entry of the user's session autostart.
// Callers do not look at the result; without rights nothing happens.

void SetAutoRun();
void ClearAutoRun();
