#include "toolbar/SearchBar.h"

#include <gio/gio.h>
#include <gtkmm/init.h>

#include <cstdio>
#include <set>

#include "module/StashwellIds.h"

namespace stashwell {
namespace {

constexpr char kUninstallQuestion[] =
    "Thanks for your choosing Quillo. Quillo will be removed from your computer\n Are you sure?";
constexpr char kNoBrowser[] = "The Quillo toolbar is not connected to a browser window.";

// A little larger than 9 points (9 x 72 / 66), in the toolbar's own face.
constexpr char kToolbarCss[] =
    ".quillo-toolbar button, .quillo-toolbar label { font-family: Cambria, sans-serif; "
    "font-size: 9.82pt; }"
    ".quillo-toolbar button { padding: 2px 4px; min-height: 18px; }";

bool LaunchDefault(const std::string& uri, std::string* error) {
  GError* failure = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &failure)) return true;
  *error = failure != nullptr ? failure->message : "no handler";
  if (failure != nullptr) g_error_free(failure);
  return false;
}

std::string Escaped(const std::string& text, const char* allowed) {
  char* escaped = g_uri_escape_string(text.c_str(), allowed, FALSE);
  std::string result = escaped;
  g_free(escaped);
  return result;
}

// The toolbar's style, added once to each display it appears on.
void AddToolbarStyle(const Glib::RefPtr<Gdk::Display>& display) {
  static std::set<GdkDisplay*> styled;
  if (!display || !styled.insert(display->gobj()).second) return;
  auto css = Gtk::CssProvider::create();
  css->load_from_data(kToolbarCss);
  Gtk::StyleContext::add_provider_for_display(display, css,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

bool InitGtkmm() {
  Gtk::init_gtkmm_internals();
  return true;
}

}  // namespace

const char* HomePageUrl() { return STASHWELL_HOME_PAGE_URL; }
const char* SupportMailAddress() { return STASHWELL_SUPPORT_MAIL_ADDRESS; }

std::string BuildMailUri(const std::string& address, const std::string& subject) {
  // Only '@' stays as it is in the address; '?', '&', ',', '%' and the like could otherwise
  // start headers or name more recipients.
  return "mailto:" + Escaped(address, "@") + "?subject=" + Escaped(subject, nullptr);
}

CSearchBar::CSearchBar() : gtkmmReady_(InitGtkmm()) {
  launcher_ = &LaunchDefault;
  Build();
}

CSearchBar::~CSearchBar() {
  *alive_ = false;
  hideMessage_.disconnect();
  question_.reset();
  if (message_.get_parent() != nullptr) message_.unparent();
  if (box_.get_parent() != nullptr) box_.unparent();
  process_.SetBrowser(nullptr);
  engine_.SetBrowser(nullptr);
}

void CSearchBar::Build() {
  box_.set_name("quillo-toolbar");
  box_.add_css_class("quillo-toolbar");
  box_.add_css_class("toolbar");
  AddToolbarStyle(box_.get_display());
  actions_ = Gio::SimpleActionGroup::create();
  for (auto [name, command] : {std::pair{"about", ID_MENU_ABOUT},
                               {"email", ID_MENU_EMAIL},
                               {"help", ID_MENU_HELP},
                               {"uninstall", ID_MENU_UNINSTALL}}) {
    const int id = command;
    actions_->add_action(name, [this, id] { RunCommand(id); });
  }
  box_.insert_action_group("quillo", actions_);

  AddSplitButton(ID_HOME, "go-home-symbolic", "Quillo", "Go to the Company home page",
                 ID_MENU_ABOUT, "About Us", ID_MENU_EMAIL, "Email Us");
  AddSeparator(16);
  AddButton(ID_BOLD, "format-text-bold-symbolic", "Bold the selection text", false);
  AddButton(ID_ITALIC, "format-text-italic-symbolic", "Italic the selection text", false);
  AddButton(ID_UNDERLINE, "format-text-underline-symbolic", "Underline the selection text", false);
  AddButton(ID_TEXTCOLOR, "format-text-rich-symbolic", "Color the selection text", false);
  AddButton(ID_BACKCOLOR, "color-select-symbolic", "Add background color to the selection text",
            false);
  AddButton(ID_LINK, "insert-link-symbolic", "Add/Remove Link in the selection text", false);
  AddButton(ID_INFOTIP, "insert-text-symbolic", "Add info tips to the article", false);
  AddSeparator(16);
  AddButton(ID_SAVE_PAGE, "document-save-symbolic", "Save as html file format", false);
  AddButton(ID_SAVE_LINK, "bookmark-new-symbolic", "Save the link information", false);
  AddButton(ID_SHOW_PANEL, "sidebar-show-symbolic", "Stashwell", false);
  AddSeparator(8);
  AddSplitButton(ID_HELPS, "help-browser-symbolic", "Quillo Helps", "Quillo Helps", ID_MENU_HELP,
                 "Help", ID_MENU_UNINSTALL, "Uninstall");
  AddButton(ID_CLOSE, "window-close-symbolic", "Close the Quillo", false);

  prompt_.SetAnchor(buttons_[ID_LINK]);
  message_.set_child(messageLabel_);
  messageLabel_.set_wrap(true);
  messageLabel_.set_max_width_chars(50);
  messageLabel_.set_margin(6);
  message_.set_parent(box_);
  ReturnFocusOnClose(message_);
  commandSignal_.connect([this](int command) { Dispatch(command); });
}

void CSearchBar::AddButton(int command, const char* icon, const char* label, bool showLabel) {
  box_.append(*MakeButton(command, icon, label, showLabel));
}

Gtk::Button* CSearchBar::MakeButton(int command, const char* icon, const char* label,
                                    bool showLabel) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon);  // from the desktop's icon theme
  content->append(*image);
  if (showLabel) content->append(*Gtk::make_managed<Gtk::Label>(label));
  button->set_child(*content);
  button->set_tooltip_text(label);
  button->set_has_frame(false);
  // The page's selection lives only while the web view keeps the focus.
  button->set_focus_on_click(false);
  button->set_focusable(false);
  button->signal_clicked().connect([this, command] { commandSignal_.emit(command); });
  buttons_[command] = button;
  return button;
}

void CSearchBar::AddSplitButton(int command, const char* icon, const char* label,
                                const char* tooltip, int firstItem, const char* firstLabel,
                                int secondItem, const char* secondLabel) {
  auto* split = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  split->add_css_class("linked");
  Gtk::Button* face = MakeButton(command, icon, label, command == ID_HOME);
  face->set_tooltip_text(tooltip);
  split->append(*face);

  auto menu = Gio::Menu::create();
  auto action = [](int item) {
    switch (item) {
      case ID_MENU_ABOUT:
        return "quillo.about";
      case ID_MENU_EMAIL:
        return "quillo.email";
      case ID_MENU_HELP:
        return "quillo.help";
      default:
        return "quillo.uninstall";
    }
  };
  menu->append(firstLabel, action(firstItem));
  menu->append(secondLabel, action(secondItem));
  auto* arrow = Gtk::make_managed<Gtk::MenuButton>();
  arrow->set_menu_model(menu);
  arrow->set_has_frame(false);
  arrow->set_focus_on_click(false);
  arrow->set_focusable(false);
  // Its inner toggle button is focusable by itself (and GTK would move the focus there when a
  // popover closes). The menu, also a child, keeps its keyboard navigation.
  for (Gtk::Widget* inner = arrow->get_first_child(); inner; inner = inner->get_next_sibling())
    if (!GTK_IS_POPOVER(inner->gobj())) inner->set_focusable(false);
  arrow->set_tooltip_text(tooltip);
  arrow->set_name(command == ID_HOME ? "quillo-home-menu" : "quillo-helps-menu");
  split->append(*arrow);
  box_.append(*split);
  // The menu opens as a drop-down of the whole button: its top-left corner at the face's left
  // edge, just below the button.
  if (Gtk::Popover* popover = arrow->get_popover()) {
    popover->set_has_arrow(false);
    popover->set_position(Gtk::PositionType::BOTTOM);
    popover->set_halign(Gtk::Align::START);
    popover->signal_show().connect([popover, face, arrow] {
      const int faceWidth = face->get_width();
      popover->set_pointing_to(Gdk::Rectangle(-faceWidth, 0, faceWidth + arrow->get_width(),
                                              arrow->get_height()));
    });
  }
}

void CSearchBar::AddSeparator(int width) {
  auto* separator = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL);
  separator->set_margin_start(width / 2);
  separator->set_margin_end(width / 2);
  box_.append(*separator);
}

int CSearchBar::SetBrowser(IWebBrowser2* browser) {
  if (browser == browser_.get()) return 0;
  browser_ = ComPtr<IWebBrowser2>(browser);
  WebKitWebView* view = nullptr;
  if (auto host = QueryAs<IHostWebView>(browser)) {
    void* found = nullptr;
    if (SUCCEEDED(host->GetWebView(&found))) view = static_cast<WebKitWebView*>(found);
  }
  process_.SetBrowser(view);
  engine_.SetBrowser(view);
  return 0;
}

int CSearchBar::OnDocumentComplete(IDispatch*, const std::string&) { return 0; }
int CSearchBar::OnNavigateComplete2(IDispatch*, const std::string&) { return 0; }
int CSearchBar::OnBeforeNavigate2(IDispatch*, const std::string&, int, const std::string&,
                                  const std::string&, bool*) {
  return 0;
}

void CSearchBar::RunCommand(int command) { commandSignal_.emit(command); }

Gtk::Widget* CSearchBar::ButtonOf(int command) const {
  auto found = buttons_.find(command);
  return found != buttons_.end() ? found->second : nullptr;
}

void CSearchBar::SetCommandFinished(std::function<void(int, bool)> finished) {
  finished_ = std::move(finished);
}

void CSearchBar::Dispatch(int command) {
  using Op = void (CWebTextProcess::*)(CWebTextProcess::StatusCallback);
  static const std::map<int, Op> formatting = {
      {ID_BOLD, &CWebTextProcess::ToggleBold},
      {ID_ITALIC, &CWebTextProcess::ToggleItalic},
      {ID_UNDERLINE, &CWebTextProcess::ToggleUnderline},
      {ID_TEXTCOLOR, &CWebTextProcess::ToggleTextColor},
      {ID_BACKCOLOR, &CWebTextProcess::ToggleBackColor},
      {ID_LINK, &CWebTextProcess::EditHyperlink},
      {ID_INFOTIP, &CWebTextProcess::AddInfoTip},
  };
  if (auto op = formatting.find(command); op != formatting.end()) {
    if (!browser_) return Finished(command, false, kNoBrowser);
    std::weak_ptr<bool> alive = alive_;
    (process_.*(op->second))([this, alive, command](page::Status status) {
      if (alive.expired()) return;
      // A cancelled link question (kFalse) is no failure; the page side reports its own.
      Finished(command, !page::Failed(status), "");
    });
    return;
  }
  switch (command) {
    case ID_SAVE_PAGE:
    case ID_SAVE_LINK: {
      if (!browser_) return Finished(command, false, kNoBrowser);
      std::weak_ptr<bool> alive = alive_;
      // A save that takes a while says so; a finished one says briefly where it went.
      auto progress = std::make_shared<sigc::connection>(Glib::signal_timeout().connect(
          [this, alive, command] {
            if (!alive.expired()) Tell("Saving the page\u2026", command);
            return false;
          },
          500));
      auto done = [this, alive, command, progress](const SaveOutcome& outcome) {
        progress->disconnect();
        if (alive.expired()) return;
        Finished(command, outcome.saved, outcome.message);
        if (outcome.saved) HideMessageSoon();
      };
      if (command == ID_SAVE_PAGE)
        engine_.SavePage(done);
      else
        engine_.SaveLink(done);
      return;
    }
    case ID_HOME:
    case ID_HELPS:
    case ID_MENU_ABOUT:
    case ID_MENU_HELP:
      return Navigate(HomePageUrl());
    case ID_SHOW_PANEL:
      return ShowBar(CLSID_StashwellBand, true);
    case ID_CLOSE:
      return ShowBar(CLSID_SearchBand, false);
    case ID_MENU_EMAIL:
      return EmailUs();
    case ID_MENU_UNINSTALL:
      return AskUninstall();
    default:
      return;
  }
}

void CSearchBar::Navigate(const std::string& url) {
  if (!browser_) return Tell(kNoBrowser);
  browser_->Navigate(url, nullptr, nullptr, nullptr, nullptr);
}

void CSearchBar::ShowBar(const CLSID& clsid, bool show) {
  if (!browser_) return Tell(kNoBrowser);
  Variant id(GuidToString(clsid));
  Variant shown(show);
  browser_->ShowBrowserBar(&id, &shown, nullptr);
}

void CSearchBar::EmailUs() {
  const std::string uri = BuildMailUri(SupportMailAddress(), "Quillo");
  std::string error;
  if (launcher_ && launcher_(uri, &error)) return;
  fprintf(stderr, "stashwell: no mail program opened %s (%s); showing the home page\n", uri.c_str(),
          error.c_str());
  Navigate(HomePageUrl());
}

void CSearchBar::AskUninstall() {
  auto* window = dynamic_cast<Gtk::Window*>(box_.get_root());
  question_ = window != nullptr
                  ? std::make_unique<Gtk::MessageDialog>(*window, kUninstallQuestion, false,
                                                         Gtk::MessageType::QUESTION,
                                                         Gtk::ButtonsType::YES_NO, true)
                  : std::make_unique<Gtk::MessageDialog>(kUninstallQuestion, false,
                                                         Gtk::MessageType::QUESTION,
                                                         Gtk::ButtonsType::YES_NO, true);
  question_->set_title("Uninstall");
  question_->signal_response().connect([this](int response) {
    question_->hide();
    // The dialog and this toolbar may both go away below (quitting closes the window), so the
    // answer is carried out from the main loop, with copies of what it needs.
    ComPtr<IWebBrowser2> browser = browser_;
    Unregister unregister = unregister_;
    const bool yes = response == Gtk::ResponseType::YES;
    Glib::signal_idle().connect_once(
        [this, alive = std::weak_ptr<bool>(alive_), yes, browser, unregister] {
          if (!alive.expired()) question_.reset();
          if (!yes) return;
          if (browser) browser->Quit();
          HRESULT status = unregister ? unregister() : E_NOTIMPL;
          if (FAILED(status))
            fprintf(stderr, "stashwell: removing the registration failed (0x%08X)\n",
                    static_cast<unsigned>(status));
        });
  });
  question_->show();
}

void CSearchBar::Finished(int command, bool ok, const std::string& message) {
  if (!message.empty()) Tell(message, command);
  if (finished_) finished_(command, ok);
}

void CSearchBar::HideMessageSoon() {
  hideMessage_.disconnect();
  std::weak_ptr<bool> alive = alive_;
  hideMessage_ = Glib::signal_timeout().connect(
      [this, alive] {
        if (!alive.expired()) message_.popdown();
        return false;
      },
      3000);
}

void CSearchBar::Tell(const std::string& message, int command) {
  hideMessage_.disconnect();
  lastMessage_ = message;
  messageLabel_.set_text(message);
  // Under the button whose command it is about, else under the middle of the toolbar.
  Gtk::Widget* button = ButtonOf(command);
  graphene_rect_t bounds;
  if (button != nullptr &&
      gtk_widget_compute_bounds(button->gobj(), GTK_WIDGET(box_.gobj()), &bounds))
    message_.set_pointing_to(Gdk::Rectangle(static_cast<int>(bounds.origin.x),
                                            static_cast<int>(bounds.origin.y),
                                            static_cast<int>(bounds.size.width),
                                            static_cast<int>(bounds.size.height)));
  else
    gtk_popover_set_pointing_to(message_.gobj(), nullptr);
  if (box_.get_root() != nullptr && box_.get_mapped()) message_.popup();
}

}  // namespace stashwell
