#pragma once
// The application's language texts in the form dialog templates take them
// (ui::Dialog::ApplyLanguageTexts): a key that is missing or empty has none.
#include "platform/ui/Dialog.h"

ui::TextLookup AppTextLookup();
