/*
 * Exercises add-on loading at three levels: a single shared library through AddonModule, the
 * registry entries that ReadAddonCatalog turns into lists, and AddonHost, which joins the two by
 * creating objects from class identifiers. The module and host tests use real library files, and
 * attach and detach calls are checked through a log file whose path SetUp puts in the environment
 * before anything is loaded. The catalog tests need no files: they fill a Hives object in memory
 * and, for the malformed cases, add one bad entry to it.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "host/AddonCatalog.h"
#include "host/AddonHost.h"
#include "host/AddonModule.h"
#include "platform/com/ComponentCategories.h"
#include "platform/com/OleInterfaces.h"
#include "platform/com/WebBrowser.h"
#include "platform/registry/Registry.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell::host {
namespace {

using registry::RegistryKey;
using registry::RegistryValue;
using registry::Root;

// The plain test module serves this class but not kToolbar. The four identifiers below are names
// for registry entries, and the tests pair them with different modules.
constexpr CLSID kPlainObject = GuidLiteral("{6A1C0D22-51B4-4E3F-9E0D-2B7C31A1F021}");
constexpr CLSID kToolbar = GuidLiteral("{11111111-0000-0000-0000-000000000001}");
constexpr CLSID kExplorer = GuidLiteral("{11111111-0000-0000-0000-000000000002}");
constexpr CLSID kHelper = GuidLiteral("{11111111-0000-0000-0000-000000000003}");
constexpr CLSID kCommBand = GuidLiteral("{11111111-0000-0000-0000-000000000004}");

// RTLD_NOLOAD yields a handle only for a library that is already in the process, but it also adds
// a reference. The dlclose gives that back; without it the probe itself would keep the module
// loaded and spoil the next check.
bool IsLoaded(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

class AddonLoadingTest : public test::TempHomeTest {
 protected:
  void SetUp() override { setenv("STASHWELL_TEST_LOG", log().c_str(), 1); }
  std::string log() const { return temp_.root() + "/calls.log"; }
};

TEST_F(AddonLoadingTest, ModuleAttachesCreatesObjectsAndDetachesWhenUnloaded) {
  std::string error;
  auto module = AddonModule::Load(TEST_PLAIN_MODULE, &error);
  ASSERT_TRUE(module) << error;
  {
    // The object must go before the module does, since its release runs code in the library. The
    // inner block makes sure of that and lets CanUnload turn true.
    ComPtr<IObjectWithSite> object;
    ASSERT_EQ(module->CreateInstance(kPlainObject, IObjectWithSite::kIid, object.put_void()), S_OK);
    EXPECT_TRUE(object);
    EXPECT_FALSE(module->CanUnload()) << "a live object keeps the module";
    ComPtr<IUnknown> none;
    EXPECT_EQ(module->CreateInstance(kToolbar, IUnknown::kIid, none.put_void()),
              CLASS_E_CLASSNOTAVAILABLE);
  }
  EXPECT_TRUE(module->CanUnload());
  // Dropping the module unloads it, and the detach line is written on the way, so the log is read
  // only afterwards.
  module.reset();
  EXPECT_EQ(test::ReadFile(log()), "Plain.Attach\nPlain.Detach\n");
  EXPECT_FALSE(IsLoaded(TEST_PLAIN_MODULE));
}

TEST_F(AddonLoadingTest, BadModulesAreRefusedWithAReasonAndUnloaded) {
  struct Row {
    const char* name;
    std::string path;
    const char* reason;
  } rows[] = {
      {"missing file", temp_.root() + "/missing.so", "cannot load module"},
      {"relative path", "stashwell.so", "not an absolute path"},
      {"not a shared library", temp_.root() + "/calls.log", "cannot load module"},
      {"no entry points", TEST_NOENTRY_MODULE, "lacks DllGetClassObject"},
      {"attach check refuses", TEST_REFUSING_MODULE, "refused to load"},
  };
  // Creates the empty file that the "not a shared library" row tries to load; without it that row
  // would be a second missing file. It also starts the log from nothing for the check after the
  // loop.
  test::WriteFile(log(), "");
  for (const auto& row : rows) {
    std::string error;
    EXPECT_FALSE(AddonModule::Load(row.path, &error)) << row.name;
    EXPECT_NE(error.find(row.reason), std::string::npos) << row.name << ": " << error;
    EXPECT_FALSE(IsLoaded(row.path.c_str())) << row.name << ": the module must be unloaded";
  }
  EXPECT_EQ(test::ReadFile(log()), "Plain.Attach\n") << "a refusing module gets no detach call";
}

// A registry in memory with one add-on of each kind.
struct Hives {
  RegistryKey classes{"HKCR"};
  RegistryKey machine{"HKLM"};

  // Three of the four classes carry a category and become bands; the helper has none and is found
  // through its own key instead. kToolbar and kCommBand share a category and are told apart by the
  // entry under the toolbar key, which shows up as registeredToolbar.
  Hives() {
    AddClass(kToolbar, "Toolbar Class", &CATID_CommBand);
    AddClass(kExplorer, "Explorer Class", &CATID_InfoBand);
    AddClass(kHelper, "Helper Class", nullptr);
    AddClass(kCommBand, "Comm Class", &CATID_CommBand);
    machine.Create(std::string(kHelperObjectsKey) + "\\" + GuidToString(kHelper));
    machine.Create(kToolbarKey)->SetValue(GuidToString(kToolbar), RegistryValue::Binary(""));
    AddButton("{22222222-0000-0000-0000-000000000001}", GuidToString(kExplorer), "Panel");
    machine.Create(kPageModulesKey)->SetValue("Stashwell", RegistryValue::String("/opt/page.so"));
  }
  void AddClass(const CLSID& clsid, const char* name, const CATID* category) {
    RegistryKey* key = classes.Create("CLSID\\" + GuidToString(clsid));
    key->SetValue("", RegistryValue::String(name));
    key->Create("InprocServer32")
        ->SetValue("", RegistryValue::String("/opt/" + GuidToString(clsid) + ".so"));
    if (category != nullptr) key->Create("Implemented Categories\\" + GuidToString(*category));
  }
  // The returned key still belongs to `machine`, so a caller can overwrite one value while the
  // Hives object lives, as the "button of another kind" row does.
  RegistryKey* AddButton(const std::string& id, const std::string& band, const char* text) {
    RegistryKey* key = machine.Create(std::string(kExtensionsKey) + "\\" + id);
    key->SetValue("CLSID", RegistryValue::String(GuidToString(CLSID_BandToolbarButton)));
    key->SetValue("BandCLSID", RegistryValue::String(band));
    key->SetValue("ButtonText", RegistryValue::String(text));
    key->SetValue("Icon", RegistryValue::String("/opt/x.so,103"));
    return key;
  }
};

TEST(AddonCatalog, ReadsHelpersBandsButtonsToolbarsAndPageModules) {
  Hives hives;
  AddonCatalog catalog = ReadAddonCatalog(&hives.classes, &hives.machine);
  // gtest evaluates the streamed message only on failure, so front() is not called on an empty
  // list.
  EXPECT_TRUE(catalog.problems.empty()) << catalog.problems.front();
  ASSERT_EQ(catalog.helperObjects.size(), 1u);
  EXPECT_EQ(catalog.helperObjects[0], kHelper);
  ASSERT_EQ(catalog.bands.size(), 3u);
  const BandClass* toolbar = catalog.FindBand(kToolbar);
  const BandClass* explorer = catalog.FindBand(kExplorer);
  const BandClass* comm = catalog.FindBand(kCommBand);
  ASSERT_TRUE(toolbar && explorer && comm);
  EXPECT_EQ(toolbar->kind, BandKind::ToolbarBand);
  EXPECT_TRUE(toolbar->registeredToolbar);
  EXPECT_FALSE(comm->registeredToolbar);
  EXPECT_EQ(explorer->kind, BandKind::ExplorerBar);
  EXPECT_EQ(explorer->name, "Panel") << "the button text names the band";
  EXPECT_EQ(toolbar->name, "Toolbar Class");
  ASSERT_EQ(catalog.buttons.size(), 1u);
  EXPECT_EQ(catalog.buttons[0].band, kExplorer);
  EXPECT_EQ(catalog.buttons[0].icon, "/opt/x.so,103");
  EXPECT_EQ(catalog.ModulePath(kHelper), "/opt/" + GuidToString(kHelper) + ".so");
  EXPECT_EQ(catalog.pageModules, std::vector<std::string>{"/opt/page.so"});
}

// Each row adds one bad entry to a fresh Hives, so exactly one problem is expected and the counts
// must stay at 1 helper, 3 bands, 1 button and 1 page module.
TEST(AddonCatalog, MalformedEntriesAreSkippedWithAReason) {
  struct Row {
    const char* name;
    std::function<void(Hives&)> spoil;
    const char* reason;
  } rows[] = {
      {"helper entry not an identifier",
       [](Hives& h) { h.machine.Create(std::string(kHelperObjectsKey) + "\\not-a-guid"); },
       "not a class identifier"},
      {"helper without module",
       [](Hives& h) {
         h.machine.Create(std::string(kHelperObjectsKey) +
                          "\\{33333333-0000-0000-0000-000000000001}");
       },
       "names no module"},
      {"band without module",
       [](Hives& h) {
         // Creating the deep key also creates the class key above it, which gives a class with a
         // category but no InprocServer32.
         h.classes.Create(
             "CLSID\\{33333333-0000-0000-0000-000000000002}\\Implemented Categories\\" +
             GuidToString(CATID_InfoBand));
       },
       "names no module"},
      {"button of another kind",
       [](Hives& h) {
         h.AddButton("{22222222-0000-0000-0000-000000000002}", GuidToString(kExplorer), "x")
             ->SetValue("CLSID", RegistryValue::String("{00000000-0000-0000-0000-000000000000}"));
       },
       "not a band button"},
      {"button for an unknown band",
       [](Hives& h) {
         h.AddButton("{22222222-0000-0000-0000-000000000003}",
                     "{44444444-0000-0000-0000-000000000000}", "x");
       },
       "names no registered band"},
      {"page module not text",
       [](Hives& h) {
         h.machine.Find(kPageModulesKey)->SetValue("Other", RegistryValue::Dword(7));
       },
       "not a file path"},
  };
  for (const auto& row : rows) {
    Hives hives;
    row.spoil(hives);
    AddonCatalog catalog = ReadAddonCatalog(&hives.classes, &hives.machine);
    ASSERT_EQ(catalog.problems.size(), 1u) << row.name;
    EXPECT_NE(catalog.problems[0].find(row.reason), std::string::npos)
        << row.name << ": " << catalog.problems[0];
    EXPECT_EQ(catalog.helperObjects.size(), 1u) << row.name << ": good entries stay";
    EXPECT_EQ(catalog.bands.size(), 3u) << row.name;
    EXPECT_EQ(catalog.buttons.size(), 1u) << row.name;
    EXPECT_EQ(catalog.pageModules.size(), 1u) << row.name;
  }
}

TEST_F(AddonLoadingTest, UnloadableClassesAreReportedOnceAndTheRegistryIsLeftAlone) {
  auto registerHelper = [](const CLSID& clsid, const std::string& module) {
    registry::SetValue(Root::ClassesRoot, "CLSID\\" + GuidToString(clsid) + "\\InprocServer32", "",
                       RegistryValue::String(module));
    registry::CreateKey(Root::LocalMachine,
                        std::string(kHelperObjectsKey) + "\\" + GuidToString(clsid));
  };
  // Each helper gets a module that fails in a different way: no file, no entry points, and a
  // refusal at attach.
  registerHelper(kToolbar, temp_.root() + "/missing.so");
  registerHelper(kExplorer, TEST_NOENTRY_MODULE);
  registerHelper(kHelper, TEST_REFUSING_MODULE);
  const std::string classesBefore = test::ReadFile(registry::HiveFilePath(Root::ClassesRoot));
  const std::string machineBefore = test::ReadFile(registry::HiveFilePath(Root::LocalMachine));

  // Capture starts before the host exists and ends after its block, so messages from its
  // construction and destruction count too.
  testing::internal::CaptureStderr();
  {
    AddonHost host;
    ASSERT_EQ(host.catalog().helperObjects.size(), 3u);
    // The second round asks for the same three classes again, so a host that did not remember a
    // failure would print its reason twice.
    for (int round = 0; round < 2; ++round) {
      for (const CLSID& clsid : host.catalog().helperObjects) {
        ComPtr<IObjectWithSite> object;
        EXPECT_TRUE(FAILED(host.CreateObject(clsid, IObjectWithSite::kIid, object.put_void())));
        EXPECT_FALSE(object);
      }
    }
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(host.CreateObject(kCommBand, IUnknown::kIid, unknown.put_void()),
              REGDB_E_CLASSNOTREG);
  }
  std::string errors = testing::internal::GetCapturedStderr();
  for (const char* reason : {"cannot load module", "lacks DllGetClassObject", "refused to load",
                             "no module is registered"}) {
    size_t first = errors.find(reason);
    EXPECT_NE(first, std::string::npos) << reason << " in:\n" << errors;
    // The search goes on one character past the first hit. With no first hit, npos + 1 wraps to 0
    // and the search again finds nothing, so only the check above fails.
    EXPECT_EQ(errors.find(reason, first + 1), std::string::npos) << reason << " reported twice";
  }
  EXPECT_EQ(test::ReadFile(registry::HiveFilePath(Root::ClassesRoot)), classesBefore);
  EXPECT_EQ(test::ReadFile(registry::HiveFilePath(Root::LocalMachine)), machineBefore);
}

TEST_F(AddonLoadingTest, CorruptHiveReadsAsEmptyAndIsKept) {
  const std::string garbage = "<hive><key name='x'>not closed";
  // The file has to be in place before the host is built, because the catalog and the error report
  // are both expected by the time the constructor returns.
  test::WriteFile(registry::HiveFilePath(Root::LocalMachine), garbage);
  testing::internal::CaptureStderr();
  AddonHost host;
  std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(host.catalog().helperObjects.empty());
  EXPECT_FALSE(errors.empty()) << "a corrupt hive must be reported";
  EXPECT_EQ(test::ReadFile(registry::HiveFilePath(Root::LocalMachine)), garbage)
      << "reading never changes it";
}

}  // namespace
}  // namespace stashwell::host
