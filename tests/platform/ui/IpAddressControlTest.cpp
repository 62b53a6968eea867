// The IP address control takes an address as an operator types, pastes and
// corrects it: '.' and a third digit move on, Backspace goes back across
// fields, a pasted dotted address fills all four, and a field left empty is
// reported as such.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/testing/UiTesting.h"

namespace {

constexpr int kAddress = 30;
constexpr int kOther = 31;

// clang-format off
const ui::DialogTemplate kAddressForm{301, "IDD_ADDRESS_FORM", {0, 0, 200, 60}, "宋体", 9,
                                      ui::WS_POPUP | ui::WS_CAPTION, 0, "Address", {
    {ui::ControlKind::IpAddress, kAddress, "", {5, 5, 100, 15}, ""},
    {ui::ControlKind::Edit, kOther, "", {5, 25, 100, 12}, ""},
}};
// clang-format on

class AddressForm : public ui::Dialog {
 public:
  AddressForm() : ui::Dialog(kAddressForm) {}
  int changes = 0;

 protected:
  bool OnCommand(ui::WPARAM wParam, ui::LPARAM lParam) override {
    if (ui::LOWORD(wParam) == kAddress && ui::HIWORD(wParam) == ui::EN_CHANGE) ++changes;
    return ui::Dialog::OnCommand(wParam, lParam);
  }
};

// What the control holds: its four octets and how many fields are filled.
std::string Read(const ui::IpAddressCtrl& control) {
  std::uint32_t value = 0;
  const int filled = control.GetAddress(value);
  char text[40];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u/%d", value >> 24, (value >> 16) & 0xFFu, (value >> 8) & 0xFFu,
                value & 0xFFu, filled);
  return text;
}

struct Step {
  enum Kind { kType, kPaste, kBackspace } kind;
  std::string text;  // typed or pasted
  int count = 1;     // Backspace presses
};

Step Type(std::string text) { return {Step::kType, std::move(text)}; }
Step Paste(std::string text) { return {Step::kPaste, std::move(text)}; }
Step Backspace(int count) { return {Step::kBackspace, {}, count}; }

TEST(IpAddressControl, TypingPastingAndBackspaceGiveTheAddressMeant) {
  struct Case {
    const char* what;
    const char* before;  // what the control held; the keyboard then enters its first field
    std::vector<Step> steps;
    const char* after;  // the octets and the number of filled fields
  };
  // A table of one case a row, which the formatter would split field by field.
  // clang-format off
  const Case cases[] = {
      {"dots move on, and each field typed into is replaced", "192.168.1.64", {Type("10.96.1.24")}, "10.96.1.24/4"},
      {"a third digit moves on; the dot after it does not again", "0.0.0.0", {Type("192.168.1.10")}, "192.168.1.10/4"},
      {"a third digit alone moves on", "0.0.0.0", {Type("172016001200")}, "172.16.1.200/4"},
      {"a pasted address fills all four", "10.0.0.2", {Paste("192.168.1.10")}, "192.168.1.10/4"},
      {"from a middle field too, blanks around it dropped", "10.0.0.2", {Type("10.9"), Paste(" 192.168.1.10\n")},
       "192.168.1.10/4"},
      {"dotted text that is no address changes nothing", "10.0.0.2", {Paste("192.168.1"), Paste("1.2.3.400")},
       "10.0.0.2/4"},
      {"a number pasted goes into its field", "10.0.0.2", {Paste("7")}, "7.0.0.2/4"},
      {"Backspace in an empty field goes back to the one before", "0.0.0.0",
       {Type("10.96.1.24"), Backspace(4), Type("3.4")}, "10.96.3.4/4"},
      {"and back across every field", "0.0.0.0", {Type("1.2.3.4"), Backspace(7), Type("5.6.7.8")}, "5.6.7.8/4"},
      {"Backspace deletes within a field as ever", "10.96.1.24", {Type("10.96"), Backspace(1)}, "10.9.1.24/4"},
      {"a field emptied is no field filled", "10.96.1.24", {Type("1.2.3.4"), Backspace(3)}, "1.2.0.0/2"},
      {"a number above 255 and a dot in an empty field are refused", "", {Type(".300.1")}, "30.1.0.0/2"},
  };
  // clang-format on
  AddressForm form;
  ASSERT_TRUE(form.Create());
  form.ShowWindow(ui::SW_SHOW);
  auto* control = form.Item<ui::IpAddressCtrl>(kAddress);
  ASSERT_NE(control, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The keyboard elsewhere first, so that the control takes it in its first field.
    form.GetDlgItem(kOther)->SetFocus();
    if (*c.before == '\0') {
      control->ClearAddress();
    } else {
      form.SetDlgItemText(kAddress, c.before);
    }
    form.changes = 0;
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::kType:
          ui::testing::TypeKeys(*control, step.text);
          break;
        case Step::kPaste:
          ui::testing::TypeKeys(*control, "");  // the keyboard into the control
          ui::testing::PasteKeys(step.text);
          break;
        case Step::kBackspace:
          for (int i = 0; i < step.count; ++i) ui::testing::PressKey(ui::VK_BACK);
          break;
      }
    }
    EXPECT_EQ(Read(*control), c.after);
    if (std::string(c.after) != c.before + std::string("/4")) {
      EXPECT_GT(form.changes, 0) << "the dialog hears of the change";
    }
  }
}

// The field's menu pastes as its keys do.
TEST(IpAddressControl, TheMenusPasteTakesAWholeAddressToo) {
  AddressForm form;
  ASSERT_TRUE(form.Create());
  form.ShowWindow(ui::SW_SHOW);
  auto* control = form.Item<ui::IpAddressCtrl>(kAddress);
  ASSERT_NE(control, nullptr);
  control->SetAddress(10, 0, 0, 2);
  ui::testing::TypeKeys(*control, "1.2");  // the keyboard in the second field
  ASSERT_TRUE(ui::testing::PasteFromMenu("192.168.1.10")) << "the field showed its menu with Paste";
  EXPECT_EQ(Read(*control), "192.168.1.10/4");
}

}  // namespace
