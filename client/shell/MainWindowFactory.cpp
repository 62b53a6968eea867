#include "client/shell/MainWindowFactory.h"

namespace {

// Set and read on the user-interface thread only.
MainWindowFactory& Installed() {
  static MainWindowFactory factory;
  return factory;
}

}  // namespace

void SetMainWindowFactory(MainWindowFactory factory) { Installed() = std::move(factory); }

const MainWindowFactory& GetMainWindowFactory() { return Installed(); }
