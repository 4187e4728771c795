#pragma once
// A stand-in for this process's side panel: a real registered panel window that records every
// notice it is sent, and answers the saver's questions from fields the test sets.

#include <string>
#include <vector>

#include "browser/PanelNotification.h"
#include "browser/ActivePanel.h"

namespace stashwell::test {

class TestPanel final : public IActivePanel, public IPanelNoticeReceiver {
 public:
  struct Received {
    uint32_t message;
    int32_t wParam;
    PanelNotice notice;
  };

  TestPanel() : window_(CreatePanelWindow(this)) { RegisterPanelWindow(window_); }
  ~TestPanel() override {
    ClearActivePanelBand(this);
    UnregisterPanelWindow(window_);
    DestroyPanelWindow(window_);
  }

  PanelWindow TreeWindow() override { return window_; }
  std::string TargetFolderKey() override { return targetFolder; }
  std::string SelectedItemKey() override { return selected; }
  bool SelectItemByKey(const std::string& key) override {
    selectedAfter.push_back(key);
    return true;
  }
  int32_t OnPanelMessage(uint32_t message, int32_t wParam, int32_t,
                         const PanelNotice& notice) override {
    received.push_back({message, wParam, notice});
    return 0;
  }

  std::string targetFolder;
  std::string selected;
  std::vector<std::string> selectedAfter;
  std::vector<Received> received;

 private:
  PanelWindow window_;
};

}  // namespace stashwell::test
