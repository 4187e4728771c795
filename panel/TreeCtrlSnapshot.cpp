// The panel's snapshot buttons on the tree: show, show in the file manager, export.
#include "collection/StashwellNode.h"
#include "panel/TreeCtrlImpl.h"
#include "platform/keys/NodeKey.h"
#include "platform/text/Utf16.h"

namespace stashwell {
namespace {

constexpr const char* kNotAPage = "Please select a html in the tree";
// A saved page whose KEY names no file (edited by hand: empty, too long, a path).
constexpr const char* kNoSnapshot =
    "This saved page has no usable snapshot: its key in the collection file does not name one.";

// The name proposed for an exported page: its NAME cut to 259 UTF-16 units, with what a file name
// cannot hold replaced; "page" when nothing is left.
std::string ProposedExportName(const std::string& name) {
  std::string cut = Utf16ToUtf8(TruncateUtf16(Utf8ToUtf16(name), 259));
  for (char& c : cut)
    if (c == '/' || (c > 0 && c < 0x20)) c = '_';
  if (cut.empty() || cut == "." || cut == "..") return "page";
  return cut;
}

bool HasExtension(const std::string& path) {
  const std::string base = Glib::path_get_basename(path);
  const std::size_t dot = base.rfind('.');
  return dot != std::string::npos && dot > 0 && dot + 1 < base.size();
}

}  // namespace

std::string CTreeCtrl::SelectedSnapshotPath() const {
  CStashwellNode* node = SelectedNode();
  if (node == nullptr || node->GetKind() != NODE_HTML) return {};
  return SnapshotPath(CollectionFolder(), Attribute(node, ATTR_KEY)).value_or("");
}

bool CTreeCtrl::Impl::TellWhyNoSnapshot() {
  CStashwellNode* node = self.SelectedNode();
  if (node == nullptr || node->GetKind() != NODE_HTML) return false;
  if (SnapshotPath(CollectionFolder(), Attribute(node, ATTR_KEY))) return false;
  Inform(kNoSnapshot);
  return true;
}

void CTreeCtrl::ShowSnapshot() {
  if (impl_->TellWhyNoSnapshot()) return;
  const std::string path = SelectedSnapshotPath();
  if (!path.empty() && owner_ != nullptr) owner_->NavigateBrowser(path);
}

void CTreeCtrl::GotoHtmlFile() {
  if (SelectedNode() == nullptr || impl_->TellWhyNoSnapshot()) return;
  const std::string path = SelectedSnapshotPath();
  if (path.empty()) return impl_->Inform(kNotAPage);
  if (impl_->fileManager) impl_->fileManager(path);
}

void CTreeCtrl::SetFileManagerRunner(std::function<void(const std::string& path)> runner) {
  impl_->fileManager = std::move(runner);
}

void CTreeCtrl::ExportHtml() {
  if (SelectedNode() == nullptr || impl_->TellWhyNoSnapshot()) return;
  const std::string source = SelectedSnapshotPath();
  if (source.empty()) return impl_->Inform(kNotAPage);
  auto* window = dynamic_cast<Gtk::Window*>(get_root());
  auto dialog = Gtk::FileChooserNative::create("Export Html", Gtk::FileChooser::Action::SAVE,
                                               "_Save", "_Cancel");
  if (window != nullptr) dialog->set_transient_for(*window);
  dialog->set_modal(true);
  auto html = Gtk::FileFilter::create();
  html->set_name("Html (*.html)");
  html->add_pattern("*.html");
  auto all = Gtk::FileFilter::create();
  all->set_name("All Files (*.*)");
  all->add_pattern("*");
  dialog->add_filter(html);
  dialog->add_filter(all);
  dialog->set_filter(html);
  // The proposal carries the extension, so that the save dialog asks about replacing the very
  // name that is written.
  dialog->set_current_name(ProposedExportName(Attribute(SelectedNode(), ATTR_NAME)) + ".html");
  // The page chosen now is the one exported, whatever is selected when the reader confirms.
  dialog->signal_response().connect([this, source](int response) {
    auto chooser = std::move(impl_->exportDialog);
    if (response != Gtk::ResponseType::ACCEPT || !chooser) return;
    auto file = chooser->get_file();
    if (file && !file->get_path().empty()) impl_->ExportChosen(source, file->get_path());
  });
  impl_->exportDialog = dialog;
  dialog->show();
}

void CTreeCtrl::Impl::ExportChosen(const std::string& source, const std::string& chosen) {
  // The save dialog asked about the name typed. A name typed without an extension is written
  // with ".html" added; when a file has that longer name, the reader is asked here.
  if (HasExtension(chosen) || !g_file_test((chosen + ".html").c_str(), G_FILE_TEST_EXISTS)) {
    CopySnapshot(source, chosen);
    return;
  }
  const std::string destination = chosen + ".html";
  auto* window = dynamic_cast<Gtk::Window*>(self.get_root());
  const std::string text =
      "A file named \u201c" + Glib::path_get_basename(destination) + "\u201d already exists.";
  replaceQuestion = window != nullptr
                        ? std::make_unique<Gtk::MessageDialog>(*window, text, false,
                                                               Gtk::MessageType::QUESTION,
                                                               Gtk::ButtonsType::NONE, true)
                        : std::make_unique<Gtk::MessageDialog>(
                              text, false, Gtk::MessageType::QUESTION, Gtk::ButtonsType::NONE);
  replaceQuestion->set_title("Export Html");
  replaceQuestion->set_secondary_text("Replacing it overwrites its contents.");
  replaceQuestion->add_button("_Cancel", Gtk::ResponseType::CANCEL);
  replaceQuestion->add_button("_Replace", Gtk::ResponseType::ACCEPT)
      ->add_css_class("destructive-action");
  replaceQuestion->set_default_response(Gtk::ResponseType::CANCEL);
  replaceQuestion->signal_response().connect([this, source, destination](int response) {
    replaceQuestion->hide();
    if (response == Gtk::ResponseType::ACCEPT) CopySnapshot(source, destination);
  });
  replaceQuestion->show();
}

bool CTreeCtrl::ExportSnapshotTo(const std::string& destination) {
  if (SelectedNode() == nullptr || impl_->TellWhyNoSnapshot()) return false;
  const std::string source = SelectedSnapshotPath();
  if (source.empty()) {
    impl_->Inform(kNotAPage);
    return false;
  }
  return impl_->CopySnapshot(source, destination);
}

bool CTreeCtrl::Impl::CopySnapshot(const std::string& source, std::string destination) {
  // A name typed without an extension still opens as a page. The reader confirmed replacing only
  // the name typed: a file under the longer name is never replaced unasked.
  auto flags = Gio::File::CopyFlags::OVERWRITE;
  if (!HasExtension(destination)) {
    destination += ".html";
    flags = Gio::File::CopyFlags::NONE;
  }
  try {
    Gio::File::create_for_path(source)->copy(Gio::File::create_for_path(destination), flags);
    return true;
  } catch (const Glib::Error& error) {
    Inform("The snapshot could not be copied to " + destination + ": " + error.what());
    return false;
  }
}

void CTreeCtrl::Impl::Inform(const std::string& text) {
  auto* window = dynamic_cast<Gtk::Window*>(self.get_root());
  if (window != nullptr)
    message = std::make_unique<Gtk::MessageDialog>(*window, text, false, Gtk::MessageType::INFO,
                                                   Gtk::ButtonsType::OK, true);
  else
    message = std::make_unique<Gtk::MessageDialog>(text, false, Gtk::MessageType::INFO,
                                                   Gtk::ButtonsType::OK, true);
  message->set_title("Inform");
  message->signal_response().connect([this](int) { message->hide(); });
  message->show();
}

Gtk::MessageDialog* CTreeCtrl::Message() const { return impl_->message.get(); }

Gtk::FileChooserNative* CTreeCtrl::ExportChooser() const { return impl_->exportDialog.get(); }

Gtk::MessageDialog* CTreeCtrl::ReplaceQuestion() const { return impl_->replaceQuestion.get(); }

}  // namespace stashwell
