#pragma once
// The control panel's four configuration buttons. Each constructs its dialog,
// runs it modally and destroys it; the three guarded ones first check the
// signed-in operator's right and, without it, show [MSG_STRING] IDS_NO_RIGHT
// and open nothing. User-interface thread only.
#include "platform/ui/Window.h"

class CRecordControl;

// The record-schedule dialog, with RIGHT_RECORDPLAN; whether it ran.
bool RunScheduleDialog(ui::Window* parent = nullptr);
// The alarm-scheme dialog, with RIGHT_ALARMSCHEME; whether it ran.
bool RunSchemeDialog(ui::Window* parent = nullptr);
// The options sheet, with RIGHT_OPTION, captioned "参数" under language 2052
// and "Parameter" otherwise, at its first page; the recording page moves the
// recordings of `recordControl` (null: none). Whether it ran.
bool RunOptionsSheet(CRecordControl* recordControl, ui::Window* parent = nullptr);
// The batch IR-cut tool; no right is needed.
void RunBatchConfigDialog(ui::Window* parent = nullptr);
