// What a screen reader hears, read over the real accessibility bus (not GTK's in-process view of
// it): the panel's controls and each tree row by name and role (a row: the entry's name, its kind
// as the description), and the toolbar's buttons by role, in the real executable.

#include "tests/endtoend/OtherBrowser.h"
// GLib defines TRUE and FALSE as macros: the component headers must come first.
#include <gtest/gtest.h>

#include <string>

namespace stashwell {
namespace {

using test::AccessibleNode;

constexpr const char* kCollection = R"(<?xml version="1.0" encoding="UTF-8"?>
<FOLDER KEY="00000000000000000000000000000001" NAME="Stashwell">
  <FOLDER KEY="f0000000000000000000000000000001" NAME="Reading" VALUE="\Reading"/>
  <HTML KEY="a0000000000000000000000000000001" NAME="My Page" VALUE="My Page" LINK="https://page.example/"/>
  <LINK KEY="c0000000000000000000000000000001" NAME="A Link" VALUE="" LINK="https://link.example/"/>
</FOLDER>
)";

class AccessibilityBusTest : public test::OtherBrowserTest {};

TEST_F(AccessibilityBusTest, PanelControlsRowsAndToolbarButtonsReadTheirNamesAndRoles) {
  test::WriteFile(temp_.home() + "stashwell.xml", kCollection);
  test::PageServer server("<html><head><title>Read aloud</title></head><body>p</body></html>");
  ASSERT_NO_FATAL_FAILURE(StartOther(server.Url("/")));
  ASSERT_NO_FATAL_FAILURE(OpenOthersPanel());
  std::vector<AccessibleNode> tree = OtherTree();

  struct Control {
    const char* name;
    const char* role;
  };
  for (const Control& control : {Control{"Collection", "list"}, Control{"Go", "button"},
                                 Control{"Link Address", "text box"},
                                 Control{"Show Snapshot", "button"},
                                 Control{"Goto Html File", "button"},
                                 Control{"Export Html", "button"}}) {
    bool found = false;
    for (const AccessibleNode& node : tree) {
      found = found || (node.name == control.name && node.role == control.role);
    }
    EXPECT_TRUE(found) << control.name << " does not read as a " << control.role;
  }

  struct Row {
    const char* name;
    const char* kind;
  };
  for (const Row& row : {Row{"Reading", "folder"}, Row{"My Page", "saved page"},
                         Row{"A Link", "link"}}) {
    std::string heard;
    for (const AccessibleNode& node : tree) {
      if (node.name == row.name) heard += " [" + node.role + ": " + node.description + "]";
    }
    bool found = false;
    for (const AccessibleNode& node : tree) {
      found = found || (node.name == row.name && node.description == row.kind);
    }
    EXPECT_TRUE(found) << row.name << " does not read as a " << row.kind << "; heard:" << heard;
  }

  // The toolbar: its split buttons and push buttons are buttons to a screen reader, and the one
  // that opens the panel reads as "Stashwell" (its label).
  const AccessibleNode* quillo = test::OtherBrowserTest::Find(tree, "button", "Quillo");
  ASSERT_NE(quillo, nullptr) << "no Quillo toolbar button";
  size_t buttons = 0;
  for (const AccessibleNode& node : tree) buttons += node.role == "button";
  EXPECT_GE(buttons, 10u) << "the toolbar's buttons do not read as buttons";
}

}  // namespace
}  // namespace stashwell
