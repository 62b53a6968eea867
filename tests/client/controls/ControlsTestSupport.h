#pragma once
// Shared pieces of the control tests: the app root with the generated art,
// the art's resource ids, language files, pixel helpers and screenshots.
#include <string>

#include "client/devices/base/IniFile.h"
#include "platform/ui/Gdi.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTesting.h"

namespace controls_test {

// The app root's language file ("lang\Lang_CN.ini" ...), loaded.
CIniFile LanguageFile(const char* systemPath);

// Pixels equal to `color` inside the rectangle of the picture.
int CountColor(const ui::Bitmap& picture, const ui::Rect& area, ui::COLORREF color);
// The darkest channel value of the pixels inside the rectangle (255 when empty).
int DarkestChannel(const ui::Bitmap& picture, const ui::Rect& area);

// Writes a picture under the build's screenshot folder; returns the path.
std::string SaveShot(const ui::Bitmap& picture, const std::string& name);
using ui::testing::WithTitleBar;

}  // namespace controls_test
