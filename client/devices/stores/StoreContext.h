#pragma once
// What the configuration stores need of the application: its language id
// (for the default scheme names) and its app root (where "config" lives).
// The stores take it as an interface so that they stand without the
// application object, and tests give each store a context of its own.
#include <filesystem>
#include <string_view>

class StoreContext {
 public:
  virtual ~StoreContext() = default;
  virtual int LanguageId() const = 0;
  virtual std::filesystem::path AppRoot() const = 0;

  // A file under the app root named by a system path text
  // ("\config\alarmscheme.xml").
  std::filesystem::path FilePath(std::string_view systemText) const;
};

// The context of the process-wide stores (each store's GetInstance). It asks
// the installed context on every call, so a store made before the
// installation follows it. Without one it answers platform::sys::AppRoot()
// and the language chosen in "Language.ini" there.
const StoreContext& ProcessStoreContext();

// Installs the context of the process-wide stores (null restores the
// default). The context must outlive its installation. Called on the
// user-interface thread at start-up, before the stores are used.
void SetProcessStoreContext(const StoreContext* context);
