#pragma once
// The property sheet: tabs over pages made from dialog templates, a caption
// from the opener, a first page, pages initialised when first shown, custom
// OK and Cancel texts and no Apply button. OK calls OnApply of every page
// that was shown, in page order, then ends the sheet with IDOK; a page that
// refuses its values stops the run there, and the sheet stays open on that
// page with what the operator typed, for another OK or Cancel.
#include <string>
#include <vector>

#include "platform/ui/Dialog.h"

namespace ui {

class PropertyPage : public Dialog {
 public:
  explicit PropertyPage(const DialogTemplate& dialogTemplate, const std::string& title = "");
  void SetTitle(const std::string& title) { title_ = title; }
  const std::string& Title() const { return title_; }
  bool WasShown() const { return shown_; }
  // The sheet's OK and Cancel for this page (the defaults read the controls / do nothing).
  void OnOK() override;
  void OnCancel() override;
  // The sheet's OK for this page: whether it took its values. A page that
  // refuses them has said why. The default is OnOK, which always takes them.
  virtual bool OnApply();
  // The page becomes the current one or stops being it.
  virtual bool OnSetActive();
  virtual bool OnKillActive();
  // Enter and Esc belong to the sheet.
  bool OnDialogKey(int, Window*) override { return false; }

 private:
  friend class PropertySheet;
  std::string title_;
  bool shown_ = false;
};

class PropertySheet : public Dialog {
 public:
  PropertySheet(const std::string& caption, Window* parent = nullptr, int firstPage = 0);
  void AddPage(PropertyPage& page);
  int GetPageCount() const { return static_cast<int>(pages_.size()); }
  PropertyPage* GetPage(int index) const;
  int GetActiveIndex() const { return active_; }
  bool SetActivePage(int index);
  void SetButtonTexts(const std::string& ok, const std::string& cancel);
  // The tab of a page in the sheet's client coordinates (empty before the
  // sheet is made or for no such page): where the user clicks to show it.
  Rect GetTabRect(int index) const;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

 private:
  std::vector<PropertyPage*> pages_;
  std::string caption_;
  int first_ = 0;
  int active_ = -1;
  std::string okText_ = "OK";
  std::string cancelText_ = "Cancel";
  void* tabs_ = nullptr;
};

}  // namespace ui
