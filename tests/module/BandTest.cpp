// The two bands of the module, created through its class factories and hosted in a real GTK box.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "module/StashwellIds.h"
#include "platform/com/DeskBand.h"
#include "platform/com/WebBrowser.h"
#include "platform/com/WindowHandle.h"
#include "tests/module/ModuleFixture.h"

namespace stashwell {
namespace {

// A band site as a host gives it; `withWindow` and `withFocusSite` take parts away.
class TestSite final : public ComObject<IOleWindow, IInputObjectSite, IServiceProvider> {
 public:
  TestSite(GtkWidget* container, bool withWindow, bool withFocusSite)
      : container_(container), withWindow_(withWindow), withFocusSite_(withFocusSite) {}
  HRESULT GetWindow(HWND* out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = HwndFromWidget(container_);
    return S_OK;
  }
  HRESULT ContextSensitiveHelp(BOOL) override { return S_OK; }
  HRESULT OnFocusChangeIS(IUnknown*, BOOL) override { return S_OK; }
  HRESULT QueryService(REFGUID, REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }

 protected:
  HRESULT QueryOtherInterface(REFIID, void**) override { return E_NOINTERFACE; }

 public:
  // Refuses a part that was taken away before the base class can answer for it. The class still
  // implements both interfaces, so this check alone makes the site look incomplete to a band.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if ((!withWindow_ && iid == IOleWindow::kIid) ||
        (!withFocusSite_ && iid == IInputObjectSite::kIid)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(iid, out);
  }

 private:
  // Borrowed: the site takes no reference, so the fixture's container has to outlive it.
  GtkWidget* container_;
  bool withWindow_, withFocusSite_;
};

class BandTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check()) << "no display"; }
  void SetUp() override {
    // A new widget starts with a floating reference. Sinking it makes the fixture the owner, and
    // TearDown gives that one reference back.
    container_ = GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)));
  }
  void TearDown() override { g_object_unref(container_); }
  GtkWidget* container_ = nullptr;
};

// Takes each band through a whole life in the order a host would: create, site, ask for its size,
// show, hide, close, unsite, release. The order matters, since the window exists only between
// SetSite and CloseDW and the last check needs every reference gone.
TEST_F(BandTest, EachBandIsSitedSizedShownAndClosed) {
  struct Row {
    const char* name;
    CLSID clsid;
    POINTL min, actual;
    std::string title;
    DWORD modeFlags;
  } rows[] = {
      // The toolbar's ideal width is the sum of its buttons' widths (its own tests check it).
      {"toolbar band", CLSID_SearchBand, {20, 22}, {-1, 22}, "", DBIMF_USECHEVRON | DBIMF_BREAK},
      {"side band",
       CLSID_StashwellBand,
       {250, 20},
       {250, 20},
       "Stashwell Assistant",
       DBIMF_VARIABLEHEIGHT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto band = test::CreateFromModule<IDeskBand>(row.clsid);
    ASSERT_TRUE(band);
    // Starts as a non-null value, so that the null check below proves GetWindow wrote to it.
    HWND window = reinterpret_cast<HWND>(1);
    EXPECT_EQ(band->GetWindow(&window), S_OK);
    EXPECT_EQ(window, nullptr) << "no window before siting";
    EXPECT_EQ(band->GetWindow(nullptr), E_INVALIDARG);

    auto site = MakeComObject<TestSite>(container_, true, true);
    // A second interface of the same object, with a reference of its own that must also go before
    // the module counts as unused.
    auto withSite = band.As<IObjectWithSite>();
    ASSERT_EQ(withSite->SetSite(site->GetUnknown()), S_OK);
    ComPtr<IInputObjectSite> held;
    EXPECT_EQ(withSite->GetSite(IInputObjectSite::kIid, held.put_void()), S_OK);
    ASSERT_EQ(band->GetWindow(&window), S_OK);
    ASSERT_NE(window, nullptr);
    // Siting makes the window but leaves placing it to the host; gtk_box_append needs a widget
    // that has no parent yet.
    gtk_box_append(GTK_BOX(container_), WidgetFromHwnd(window));

    DESKBANDINFO info;
    // Asks for every field, the background colour included. The band answers by clearing the
    // colour's bit, which tells the host that it supplies none.
    info.dwMask = DBIM_MINSIZE | DBIM_MAXSIZE | DBIM_INTEGRAL | DBIM_ACTUAL | DBIM_TITLE |
                  DBIM_MODEFLAGS | DBIM_BKCOLOR;
    ASSERT_EQ(band->GetBandInfo(0, DBIF_VIEWMODE_NORMAL, &info), S_OK);
    EXPECT_EQ(info.dwMask & DBIM_BKCOLOR, 0u);
    EXPECT_EQ(info.ptMinSize.x, row.min.x);
    EXPECT_EQ(info.ptMinSize.y, row.min.y);
    EXPECT_EQ(info.ptMaxSize.y, -1);
    EXPECT_EQ(info.ptIntegral.x, 1);
    // A negative expected width means it is not compared here: the toolbar's row has -1, the side
    // band's 250.
    if (row.actual.x >= 0) {
      EXPECT_EQ(info.ptActual.x, row.actual.x);
    }
    EXPECT_EQ(info.ptActual.y, row.actual.y);
    EXPECT_EQ(info.wszTitle, row.title);
    EXPECT_EQ(info.dwModeFlags, row.modeFlags);
    EXPECT_EQ(band->GetBandInfo(0, 0, nullptr), S_OK);

    EXPECT_EQ(band->ShowDW(TRUE), S_OK);
    EXPECT_TRUE(gtk_widget_get_visible(WidgetFromHwnd(window)));
    EXPECT_EQ(band->ShowDW(FALSE), S_OK);
    EXPECT_FALSE(gtk_widget_get_visible(WidgetFromHwnd(window)));
    EXPECT_EQ(band.As<IInputObject>()->HasFocusIO(), S_FALSE);
    EXPECT_EQ(band.As<IPersistStream>()->IsDirty(), S_FALSE);

    EXPECT_EQ(band->CloseDW(0), S_OK);
    // A band may take its window out itself when it closes (and free it): remove it only when
    // it is still one of the container's children.
    for (GtkWidget* child = gtk_widget_get_first_child(container_); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
      // Compares pointers only, so a window the band has already freed is not touched through its
      // old handle.
      if (child == WidgetFromHwnd(window)) {
        gtk_box_remove(GTK_BOX(container_), child);
        // The loop must end here: a removed child has no next sibling and may already be freed
        // when the step expression would read it.
        break;
      }
    }
    // Closed, the band answers as it did before siting: success with a null window.
    EXPECT_EQ(band->GetWindow(&window), S_OK);
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(withSite->SetSite(nullptr), S_OK);
    EXPECT_EQ(withSite->GetSite(IInputObjectSite::kIid, held.put_void()), E_FAIL);
    EXPECT_FALSE(held);
    withSite.reset();
    band.reset();
  }
  // Asked after the loop, when the pointers of both rows are gone. One leaked reference to a band
  // would keep the module from reporting that it can be unloaded.
  EXPECT_EQ(test::Module().canUnloadNow(), S_OK) << "every band object was released";
}

TEST_F(BandTest, ASiteWithoutWindowOrFocusSiteIsRefused) {
  for (const CLSID& clsid : {CLSID_SearchBand, CLSID_StashwellBand}) {
    auto band = test::CreateFromModule<IObjectWithSite>(clsid);
    ASSERT_TRUE(band);
    // Each site lacks just one of the two interfaces, so each refusal tests one requirement. The
    // same band is offered both, which also shows that a failed SetSite does not make it accept
    // the next incomplete site.
    auto noWindow = MakeComObject<TestSite>(container_, false, true);
    EXPECT_EQ(band->SetSite(noWindow->GetUnknown()), E_FAIL);
    auto noFocus = MakeComObject<TestSite>(container_, true, false);
    EXPECT_EQ(band->SetSite(noFocus->GetUnknown()), E_FAIL);
    band.As<IDockingWindow>()->CloseDW(0);
  }
}

}  // namespace
}  // namespace stashwell
