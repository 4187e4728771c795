// Complete snapshots: pages with stylesheets, images, fonts and frames are saved from a real web
// view, the site is stopped, and each snapshot is opened again from its file.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <map>
#include <memory>

#include "browser/PanelNotification.h"
#include "capture/DataEngine.h"
#include "capture/SavedTextRequest.h"
#include "collection/CollectionStore.h"
#include "markup/NoteBoxMarkup.h"
#include "tests/platform/dom/PageHarness.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell::test {
namespace {

// Initialised before main runs, so it is in place before a test can ask for the session bus. FALSE
// leaves a value that the environment already has.
const bool kNoSessionBus = g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", FALSE);

// A site on 127.0.0.1 that can be stopped, as a site that goes away.
class Site {
 public:
  // Port 0 lets the system pick a free port, so two sites can run at once. The port is known only
  // after listening has begun and is read back into base_, which the addresses from Put and Url
  // start with.
  Site() {
    soup_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(soup_, nullptr, &Site::OnRequest, this, nullptr);
    GError* error = nullptr;
    EXPECT_TRUE(soup_server_listen_local(soup_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error));
    if (error != nullptr) g_error_free(error);
    GSList* uris = soup_server_get_uris(soup_);
    if (uris != nullptr)
      base_ = "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
    // The caller owns both the list and the addresses in it, so the two are freed together.
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~Site() {
    Stop();
    g_object_unref(soup_);
  }
  // Adds or replaces what a path serves and returns its full address, ready to be loaded. A path
  // is looked up at request time, so pages can be added while the server runs.
  std::string Put(const std::string& path, const std::string& body, const std::string& type) {
    files_[path] = {type, body};
    return base_ + path;
  }
  std::string Url(const std::string& path) const { return base_ + path; }
  // Closes the listening socket, so a later request fails to connect instead of getting a 404. Url
  // still gives the old addresses afterwards.
  void Stop() { soup_server_disconnect(soup_); }

 private:
  // Static because libsoup takes a plain C function; the site itself arrives as the user data
  // given with the handler.
  static void OnRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                        gpointer data) {
    auto* site = static_cast<Site*>(data);
    auto found = site->files_.find(path);
    // A path that was not put in gets a 404 with a small HTML body, even where the page wanted an
    // image. 13 is the length of that body.
    if (found == site->files_.end()) {
      soup_server_message_set_status(message, 404, nullptr);
      soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, "<h1>gone</h1>", 13);
      return;
    }
    soup_server_message_set_status(message, 200, nullptr);
    // SOUP_MEMORY_COPY makes libsoup keep its own copy, so replacing the entry in files_ cannot
    // change a response still being sent.
    soup_server_message_set_response(message, found->second.first.c_str(), SOUP_MEMORY_COPY,
                                     found->second.second.data(), found->second.second.size());
  }
  SoupServer* soup_ = nullptr;
  std::string base_;
  std::map<std::string, std::pair<std::string, std::string>> files_;
};

// Makes an image of one plain colour. The colour is packed as red, green, blue, alpha: 0xff0000ff
// is opaque red. Different sizes let the probe tell by the natural width which image is showing.
std::string Png(int width, int height, guint32 rgba) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, rgba);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  // Built with the explicit size, because PNG data contains NUL bytes.
  std::string bytes(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

// What must look the same in the live page and in the reopened snapshot.
constexpr char kProbe[] = R"js(
const sizes = (doc) => [...doc.images].map(i => i.naturalWidth + 'x' + i.naturalHeight + '@' + i.width);
const frames = [...document.querySelectorAll('iframe')].map(f => {
  try {
    const m = f.contentDocument.getElementById('marked');
    return sizes(f.contentDocument).join('+') + (m ? ' ' + getComputedStyle(m).color : '');
  } catch (e) { return 'no access'; } });
const marked = document.getElementById('marked');
const style = marked ? getComputedStyle(marked) : null;
const box = document.getElementById('annotation');
const r = box ? box.getBoundingClientRect() : null;
return JSON.stringify({mode: document.compatMode, images: sizes(document), frames,
  color: style && style.color, font: style && style.fontFamily, width: marked && marked.offsetWidth,
  box: r && [r.left, r.top, r.width, r.height]});
)js";

// True when every image of the document (and its frames) that is expected to show, shows.
constexpr char kImagesShown[] = R"js(
const all = (doc) => [...doc.images, ...[...doc.querySelectorAll('iframe')].flatMap(f => {
  try { return [...f.contentDocument.images]; } catch (e) { return []; } })];
return all(document).filter(i => !i.hasAttribute('data-gone'))
                    .every(i => i.complete && i.naturalWidth > 0) ? 'shown' : 'missing';
)js";

class CompleteSnapshotTest : public TempHomeTest {
 protected:
  void SetUp() override {
    ReleaseCollectionStore();
    std::string error;
    ASSERT_TRUE(StartPanelNotification(&error)) << error;
    engine.SetBrowser(h.view());
  }
  // Takes SetUp back in reverse: the engine lets go of the view, which belongs to the harness,
  // then notification stops, then the store is released.
  void TearDown() override {
    engine.SetBrowser(nullptr);
    StopPanelNotification();
    ReleaseCollectionStore();
  }
  // Turns the callback into a plain return value by running the loop until it has come. The result
  // slot is shared with the callback, so a callback that comes after the timeout still writes to
  // live memory. On a timeout the caller gets a failed outcome.
  SaveOutcome Save() {
    auto got = std::make_shared<std::optional<SaveOutcome>>();
    engine.SavePage([got](const SaveOutcome& o) { *got = o; });
    EXPECT_TRUE(h.RunUntil([&] { return got->has_value(); }, 20000)) << "the save never finished";
    return got->value_or(SaveOutcome{false, {}, "timed out"});
  }
  // home() ends in a slash and starts with one, which gives the three slashes of a local file
  // address.
  std::string SnapshotUri(const std::string& key) {
    return "file://" + temp_.home() + "Stashwell/" + key + ".html";
  }

  PageHarness& h = PageHarness::Get();
  CDataEngine engine;
};

// Works in two passes: every page is saved while both sites run, then both are stopped and every
// snapshot is opened. Anything still fetched from a site would therefore be absent in the second
// pass and change the probe or the image check.
TEST_F(CompleteSnapshotTest, ReopenedOfflineItLooksAsTheLivePageDid) {
  Site site;
  const std::string face = ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  ASSERT_FALSE(face.empty()) << "the test font (fonts-dejavu-core) is missing";
  site.Put("/img/ball.png", Png(12, 8, 0xff0000ff), "image/png");
  site.Put("/img/one.png", Png(10, 10, 0x00ff00ff), "image/png");
  site.Put("/img/two.png", Png(20, 20, 0x0000ffff), "image/png");
  site.Put("/img/bg.png", Png(4, 4, 0x888888ff), "image/png");
  site.Put("/img/lazy.png", Png(14, 6, 0x123456ff), "image/png");
  site.Put("/fonts/face.ttf", face, "font/ttf");
  site.Put("/css/base.css", "#marked { color: rgb(1, 2, 3); background: url(../img/bg.png); }",
           "text/css");
  site.Put("/css/site.css",
           "@import url(\"base.css\");\n@font-face { font-family: TestFace; src: "
           "url(../fonts/face.ttf); }\n#marked { font-family: TestFace; }",
           "text/css");
  // Another origin: the page cannot read its sheet's rules, the snapshot still takes it in whole.
  Site other;
  // The url() is relative to the sheet, so the image must be fetched from the other site. Resolved
  // against the page it would name a path that the first site does not have.
  other.Put("/far.css", "#marked { color: rgb(4, 5, 6); background: url(img/far.png); }", "text/css");
  other.Put("/img/far.png", Png(6, 6, 0x445566ff), "image/png");
  site.Put("/frame.html",
           "<!DOCTYPE html><link rel=stylesheet href='css/base.css'><p id=marked>framed "
           "<img src='img/ball.png'></p>",
           "text/html");
  // Placed in the styled page and in the one without a document type, so the note goes through a
  // save in both standards and quirks mode.
  const std::string note = markup::NoteBoxMarkup(markup::NotePositionText(300, 200, 0, 0));

  struct Row {
    const char* name;
    std::string path;
    std::string page;
    unsigned missing;  // resources the save reports it could not read
  } rows[] = {
      {"stylesheet with @import, url() background and a web font", "/styled.html",
       "<!DOCTYPE html><html><head><link rel=stylesheet href='css/site.css'>"
       "<link rel=icon href='img/one.png'></head>"
       "<body><p id=marked>Marked text in the page's own font</p>" + note + "</body></html>",
       0},
      {"srcset and picture", "/srcset.html",
       "<!DOCTYPE html><body><img srcset='img/one.png 1x, img/two.png 2x'>"
       "<picture><source srcset='img/two.png' type='image/png'><img src='img/one.png'></picture>"
       "<svg width=30 height=30><image href='img/ball.png' width=12 height=8 /></svg></body>",
       0},
      {"same-origin frame", "/framing.html",
       "<!DOCTYPE html><body><iframe src='frame.html' width=200 height=100></iframe></body>", 0},
      {"lazy image not yet shown", "/lazy.html",
       "<!DOCTYPE html><body><div style='height: 5000px'></div>"
       "<img loading=lazy src='img/lazy.png'></body>",
       0},
      {"an image that is gone", "/gone.html",
       "<!DOCTYPE html><body><img data-gone src='img/missing.png'><img src='img/ball.png'></body>",
       1},
      {"a page below the root with relative addresses", "/deep/er/page.html",
       "<!DOCTYPE html><body><img src='../../img/ball.png'><a id=rel href='next.html'>next</a>"
       "</body>",
       0},
      {"a page without a document type", "/quirks.html",
       "<html><body><p id=marked style='width: 50%'>quirks</p><img src='img/one.png'>" + note +
           "</body></html>",
       0},
      {"another origin's stylesheet with a url() background", "/far.html",
       "<!DOCTYPE html><html><head><link rel=stylesheet href='" + other.Url("/far.css") +
           "'></head><body><p id=marked>far</p></body></html>",
       0},
      {"page scripts", "/scripted.html",
       "<!DOCTYPE html><body onload='window.loaded = 1'><p id=marked>x</p>"
       "<script>window.ran = (window.ran || 0) + 1;</script></body>",
       0},
  };
  struct Saved {
    std::string key, probe;
  };
  std::vector<Saved> saved;
  for (const Row& row : rows) {
    ASSERT_TRUE(h.Load(site.Put(row.path, row.page, "text/html"))) << row.name;
    // The probe is taken once no font is loading, here and again after reopening, so both are read
    // in the same state. The result is not checked: after a timeout the probe is simply taken as
    // things stand.
    h.RunUntil([&] { return h.Js("return document.fonts.status") == "loaded"; });
    // Taken before the save, so it describes the page untouched by it.
    const std::string probe = h.Js(kProbe);
    SaveOutcome outcome = Save();
    ASSERT_TRUE(outcome.saved) << row.name << ": " << outcome.message;
    // Compares two truth values, so the message must speak of unread resources exactly when the
    // row expects some; a needless warning fails too.
    EXPECT_EQ(outcome.message.find("could not be read") != std::string::npos, row.missing > 0)
        << row.name << ": " << outcome.message;
    if (row.missing > 0) {
      // For the row with the missing image this looks for "1 resource".
      EXPECT_NE(outcome.message.find(std::to_string(row.missing) + " resource"), std::string::npos)
          << outcome.message;
    }
    // Goes in at the same index as its row. A failed ASSERT leaves the test, so no row can be
    // skipped and shift the ones after it.
    saved.push_back({outcome.key, probe});
  }

  site.Stop();
  other.Stop();
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    ASSERT_TRUE(h.Load(SnapshotUri(saved[i].key))) << row.name;
    // Even data: images are decoded after the load, so this polls. Images marked data-gone are
    // left out of the check, as they cannot show.
    EXPECT_TRUE(h.RunUntil([&] { return h.Js(kImagesShown) == "shown"; }, 5000)) << row.name;
    h.RunUntil([&] { return h.Js("return document.fonts.status") == "loaded"; });
    std::string probe = h.Js(kProbe);
    // In the probe 14x6@14 means natural width 14, natural height 6 and laid out 14 wide.
    if (std::string(row.path) == "/lazy.html") {
      // The live page had not loaded it yet; the snapshot shows it at its natural size.
      EXPECT_NE(probe.find("14x6@14"), std::string::npos) << probe;
    } else {
      EXPECT_EQ(probe, saved[i].probe) << row.name;
    }
    if (std::string(row.path) == "/far.html") {
      // This colour stands only in the other site's sheet, so seeing it proves that the sheet was
      // taken in and applies.
      EXPECT_NE(probe.find("rgb(4, 5, 6)"), std::string::npos) << probe;
      // The first 26 characters end just before the image data: 5 for url(", 5 for data:, 9 for
      // image/png and 7 for ;base64.
      EXPECT_EQ(h.Js("return getComputedStyle(document.getElementById('marked')).backgroundImage"
                     ".slice(0, 26)"),
                "url(\"data:image/png;base64")
          << "the sheet's own url() taken in";
    }
    // For the page with scripts the live document would give "1 1 1": one script element, run
    // once, and the onload handler run. The snapshot must have lost both the element and the
    // handler's effect.
    EXPECT_EQ(h.Js("return document.scripts.length + ' ' + window.ran + ' ' + window.loaded"),
              "0 undefined undefined")
        << row.name << ": the page's own scripts do not run";
    // Counts elements that would fetch from a web address. Plain links are not counted, since they
    // may keep pointing at the site; the one allowed hit is the image that was answered with a
    // 404.
    EXPECT_EQ(h.Js("return document.querySelectorAll('[src^=http], [srcset*=http], "
                   "link[href^=http]').length"),
              row.missing > 0 ? "1" : "0")
        << row.name << ": only what could not be read still points at the site";
  }

  // Marks added to a reopened snapshot and saved again keep everything inside it.
  ASSERT_TRUE(h.Load(SnapshotUri(saved[0].key)));
  // Changes the open document and not its file, so the colour can be seen after the next load only
  // if the second save wrote it.
  h.Js("document.getElementById('marked').style.backgroundColor = 'rgb(255, 255, 0)'", true);
  SaveOutcome again = Save();
  ASSERT_TRUE(again.saved) << again.message;
  EXPECT_EQ(again.key, saved[0].key) << "the opened snapshot's own file";
  EXPECT_EQ(again.message.find("could not be read"), std::string::npos) << again.message;
  ASSERT_TRUE(h.Load(SnapshotUri(saved[0].key)));
  EXPECT_TRUE(h.RunUntil([&] { return h.Js(kImagesShown) == "shown"; }, 5000));
  h.RunUntil([&] { return h.Js("return document.fonts.status") == "loaded"; });
  EXPECT_EQ(h.Js("return getComputedStyle(document.getElementById('marked')).backgroundColor"),
            "rgb(255, 255, 0)");
  // The background colour is not part of the probe, so the result must still equal the one taken
  // from the live page before the first save.
  EXPECT_EQ(h.Js(kProbe), saved[0].probe);

  // The web font is the page's own, taken in; the base keeps relative links to the page's folder.
  ASSERT_TRUE(h.Load(SnapshotUri(saved[0].key)));
  // fonts.check alone can be true when no face of that name is known, so a face that has really
  // loaded is asked for as well.
  EXPECT_TRUE(h.RunUntil([&] { return h.Js("return document.fonts.check('16px TestFace') && "
                                           "[...document.fonts].some(f => f.status === 'loaded')"
                                           " ? 'yes' : 'no'") == "yes"; }))
      << "web font loaded";
  // Index 5 is the sixth row, and index 0 above is the styled page. Both depend on the order of
  // the table, so new rows belong at its end.
  ASSERT_TRUE(h.Load(SnapshotUri(saved[5].key)));  // the page below the root
  // The file lies in the collection's folder, yet next.html must resolve to the folder the page
  // was saved from.
  EXPECT_EQ(h.Js("return document.getElementById('rel').href"), site.Url("/deep/er/next.html"));
}

// Resources over the snapshot's limit stay outside, are counted, and the page is still saved.
TEST_F(CompleteSnapshotTest, ResourcesOverTheLimitKeepTheirAddressAndAreCounted) {
  // Calls the capture directly instead of through the engine, since the limits have to be set and
  // the counts read for each row.
  Site site;
  site.Put("/img/a.png", Png(30, 30, 0xff0000ff), "image/png");
  site.Put("/img/b.png", Png(30, 30, 0x00ff00ff), "image/png");
  ASSERT_TRUE(h.Load(site.Put("/two.html",
                              "<!DOCTYPE html><body><img src='img/a.png'><img src='img/b.png'>"
                              "<p>kept</p></body>",
                              "text/html")));
  // The two images differ only in colour, so their sizes are close; the margins of 100 and 10 take
  // up a small difference. Were one image 120 bytes, the limits would be 340, 130 and 10.
  const size_t one = Png(30, 30, 0xff0000ff).size();
  struct Row {
    const char* name;
    capture::ResourceLimits limits;
    unsigned inlined, overLimit;
  } rows[] = {
      {"room for both", {2 * one + 100, 10000}, 2, 0},
      {"room for one", {one + 10, 10000}, 1, 1},
      {"room for none", {10, 10000}, 0, 2},
  };
  // The same loaded page is captured three times. A capture must leave its image addresses alone,
  // or the address count of the following row would be wrong.
  for (const Row& row : rows) {
    auto result = std::make_shared<std::optional<std::pair<page::SavedText, capture::ResourceCounts>>>();
    capture::CaptureSnapshot(h.view(), row.limits,
                             [result](page::SavedText text, capture::ResourceCounts counts) {
                               *result = std::make_pair(std::move(text), counts);
                             });
    // Must stop the test on failure, because the result is dereferenced right after it.
    ASSERT_TRUE(h.RunUntil([&] { return result->has_value(); })) << row.name;
    const auto& [text, counts] = **result;
    EXPECT_EQ(text.status, page::kOk) << row.name;
    EXPECT_EQ(counts.inlined, row.inlined) << row.name;
    EXPECT_EQ(counts.overLimit, row.overLimit) << row.name;
    EXPECT_EQ(counts.missing, 0u) << row.name;
    EXPECT_NE(text.text.find("<p>kept</p>"), std::string::npos) << row.name;
    // The page wrote relative addresses, but an image left out appears with its full http address,
    // so each hit is one such image.
    size_t addresses = 0;
    for (size_t at = text.text.find("src=\"http://"); at != std::string::npos;
         at = text.text.find("src=\"http://", at + 1))
      ++addresses;
    EXPECT_EQ(addresses, row.overLimit) << row.name << ": left as their own address";
  }
}

}  // namespace
}  // namespace stashwell::test
