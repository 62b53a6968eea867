#pragma once
// What the four pages of the options sheet share: the look of their static
// texts and the save of "config\config.xml" that undoes the page's changes
// when the file cannot be written. User-interface thread only.
#include "client/devices/app/AppServices.h"
#include "platform/ui/PropertySheet.h"

class COptionPage : public ui::PropertyPage {
 public:
  using ui::PropertyPage::PropertyPage;

 protected:
  // Static texts are drawn in black on the page's own ground.
  const ui::Brush* OnCtlColor(ui::Dc& dc, ui::Window* control, ui::UINT controlType) override;

  // Saves the settings the page has just written into AppConfig. When the
  // file cannot be written, AppConfig becomes `before` again (so memory never
  // holds what the file lacks) and the system's reason is shown. Whether the
  // file was written.
  bool CommitConfig(const AppConfig& before);

  // A brush that fills nothing: the control shows what lies behind it.
  static const ui::Brush& Transparent();
};
