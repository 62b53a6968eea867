#pragma once
// How start-up gets its main window. The main frame's part of the program
// installs a factory that makes the frame object (not yet its window);
// start-up then creates the window over the whole screen with the title and
// sends it WM_MAINFRAME_CREATED. With no factory installed the program ends
// after the sign-in and the device registry.
#include <functional>
#include <memory>

#include "platform/ui/Window.h"

// Makes the main frame object; null when it cannot be made.
using MainWindowFactory = std::function<std::unique_ptr<ui::Window>()>;

// Installs the factory (an empty one removes it). User-interface thread, before start-up.
void SetMainWindowFactory(MainWindowFactory factory);
const MainWindowFactory& GetMainWindowFactory();
