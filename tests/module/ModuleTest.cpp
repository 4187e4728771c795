/*
 * Exercises the add-on module through its entry points: registration, class factories, icon names
 * and the attach check. The registration tests call the module, then read the registry back,
 * either row by row against a table or as a dump of a whole hive. The class object tests share the
 * one module that Module() loads for the process, so its count of live objects and locks carries
 * over between them, and they check that it is back at rest before they end. The attach check is
 * tested as a plain function over paths and again by running a copied loader program under telling
 * names.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "module/RegistrationScripts.h"
#include "module/StashwellIds.h"
#include "module/StashwellInterfaces.h"
#include "module/StashwellModule.h"
#include "platform/com/ComponentCategories.h"
#include "platform/com/DeskBand.h"
#include "platform/com/WebBrowser.h"
#include "platform/registry/Registry.h"
#include "tests/module/ModuleFixture.h"
#include "tests/support/TestEnvironment.h"

namespace stashwell {
namespace {

using registry::Root;
using test::Module;

// Whether this build has the widget toolkit, without which the module makes no bands.
#ifdef STASHWELL_WITH_GUI
constexpr bool kWithToolkit = true;
#else
// Tested with a plain if rather than the preprocessor, so the band code below is compiled in both
// kinds of build and only its execution differs.
constexpr bool kWithToolkit = false;
#endif

// The text form serves both as registry key name and as label in failure messages.
std::string Id(const GUID& g) { return GuidToString(g); }

// The result has no trailing slash, so callers add their own: "/a/lib/stashwell.so" gives
// "/a/lib".
std::string Dir(const std::string& path) { return std::filesystem::path(path).parent_path(); }

// A string value as registration wrote it; "<missing>" when absent.
std::string Text(Root root, const std::string& path, const std::string& name = "") {
  // An empty name reads the key's default value. The two marker texts keep the lookup total, so a
  // table row can expect absence by naming "<missing>", and a value of another type fails its
  // comparison with a readable reason.
  auto value = registry::GetValue(root, path, name);
  if (!value) return "<missing>";
  if (value->type != registry::ValueType::String) return "<not a string>";
  return value->data;
}

// Every key and value of a hive as sorted lines, so that two hives compare regardless of order.
void DumpKey(const registry::RegistryKey& key, const std::string& path,
             std::set<std::string>& out) {
  // The key's own path is a line too; without it a key that has neither values nor subkeys would
  // not show up in a comparison.
  out.insert(path);
  for (const auto& [name, value] : key.values()) {
    // Type, data and number all go into the line, so two values that differ in just one of them
    // give different lines.
    out.insert(path + " | " + name + " = " + std::to_string(static_cast<int>(value.type)) + ":" +
               value.data + std::to_string(value.number));
  }
  // The top call passes an empty path, so the paths in the dump begin with a backslash, as in
  // "\CLSID\{...}".
  for (const auto& sub : key.subkeys()) DumpKey(*sub, path + "\\" + sub->name(), out);
}
std::set<std::string> Dump(Root root) {
  std::set<std::string> lines;
  // Reads the hive afresh on each call, so two dumps taken around a registration show what it
  // changed.
  DumpKey(*registry::ReadHive(root), "", lines);
  return lines;
}

class RegistrationTest : public test::TempHomeTest {
 protected:
  // The resolved path is what registration is expected to write as the server path, so the rows
  // compare with this and not with a path spelled by the test.
  const std::string& module() { return Module().path; }
};

// Covers the values by table and then, one by one, the keys and the binary value that the table
// cannot express.
TEST_F(RegistrationTest, WritesEveryKeyAndValueOfTheScripts) {
  // Stops here on failure, because otherwise each row below would report "<missing>" and hide the
  // real cause.
  ASSERT_EQ(Module().registerServer(), S_OK);
  const std::string appid = Id(APPID_Stashwell), libid = Id(LIBID_StashwellLib);
  const std::string bar = "CLSID\\" + Id(CLSID_SearchBand),
                    side = "CLSID\\" + Id(CLSID_StashwellBand),
                    bho = "CLSID\\" + Id(CLSID_StashwellManager);
  // Ends in a backslash so that a button's id can be appended directly.
  const std::string ext = "Software\\Microsoft\\Internet Explorer\\Extensions\\";
  struct Row {
    Root root;
    // An empty name stands for the key's default value. An expected "<missing>" asserts that the
    // value is absent, as for the helper object's AppID.
    std::string path, name, expected;
  } rows[] = {
      {Root::ClassesRoot, "AppID\\" + appid, "", "Stashwell"},
      {Root::ClassesRoot, "AppID\\Stashwell.DLL", "AppID", appid},
      // Toolbar band.
      {Root::ClassesRoot, "Stashwell.SearchBand.1", "", "SearchBand Class"},
      {Root::ClassesRoot, "Stashwell.SearchBand.1\\CLSID", "", Id(CLSID_SearchBand)},
      {Root::ClassesRoot, "Stashwell.SearchBand", "", "SearchBand Class"},
      {Root::ClassesRoot, "Stashwell.SearchBand\\CLSID", "", Id(CLSID_SearchBand)},
      {Root::ClassesRoot, "Stashwell.SearchBand\\CurVer", "", "Stashwell.SearchBand.1"},
      {Root::ClassesRoot, bar, "", "SearchBand Class"},
      {Root::ClassesRoot, bar, "AppID", appid},
      {Root::ClassesRoot, bar + "\\ProgID", "", "Stashwell.SearchBand.1"},
      {Root::ClassesRoot, bar + "\\VersionIndependentProgID", "", "Stashwell.SearchBand"},
      {Root::ClassesRoot, bar + "\\InprocServer32", "", module()},
      {Root::ClassesRoot, bar + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {Root::ClassesRoot, bar + "\\TypeLib", "", libid},
      {Root::LocalMachine, ext + Id(GUID_SearchBandButton), "BandCLSID", Id(CLSID_SearchBand)},
      {Root::LocalMachine, ext + Id(GUID_SearchBandButton), "ButtonText", "Quillo"},
      {Root::LocalMachine, ext + Id(GUID_SearchBandButton), "CLSID",
       "{E0DD6CAB-2D10-11D2-8F1A-0000F87ABD16}"},
      {Root::LocalMachine, ext + Id(GUID_SearchBandButton), "Default Visible", "Yes"},
      {Root::LocalMachine, ext + Id(GUID_SearchBandButton), "HotIcon", module() + ",171"},
      {Root::LocalMachine, ext + Id(GUID_SearchBandButton), "Icon", module() + ",171"},
      // Side band.
      {Root::ClassesRoot, "Stashwell.StashwellBand.1", "", "StashwellBand"},
      {Root::ClassesRoot, "Stashwell.StashwellBand\\CurVer", "", "Stashwell.StashwellBand.1"},
      {Root::ClassesRoot, side, "", "StashwellBand"},
      {Root::ClassesRoot, side, "AppID", appid},
      {Root::ClassesRoot, side + "\\InprocServer32", "", module()},
      {Root::LocalMachine, ext + Id(GUID_StashwellBandButton), "BandCLSID",
       Id(CLSID_StashwellBand)},
      {Root::LocalMachine, ext + Id(GUID_StashwellBandButton), "ButtonText", "Stashwell"},
      {Root::LocalMachine, ext + Id(GUID_StashwellBandButton), "Icon", module() + ",103"},
      // Helper object: no AppID value on its class key.
      {Root::ClassesRoot, "Stashwell.StashwellManager.1", "", "StashwellManager Class"},
      {Root::ClassesRoot, "Stashwell.StashwellManager\\CurVer", "", "Stashwell.StashwellManager.1"},
      {Root::ClassesRoot, bho, "", "StashwellManager Class"},
      {Root::ClassesRoot, bho, "AppID", "<missing>"},
      {Root::ClassesRoot, bho + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {Root::LocalMachine,
       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\" +
           Id(CLSID_StashwellManager),
       "", "Stashwell Manager"},
      // Type library.
      {Root::ClassesRoot, "TypeLib\\" + libid + "\\1.0", "", "Stashwell 1.0 Type Library"},
      {Root::ClassesRoot, "TypeLib\\" + libid + "\\1.0", "Name", "StashwellLib"},
      {Root::ClassesRoot, "TypeLib\\" + libid + "\\1.0\\409\\linux", "", module()},
      {Root::ClassesRoot, "TypeLib\\" + libid + "\\1.0\\HELPDIR", "", Dir(module())},
      {Root::ClassesRoot, "Interface\\" + Id(IID_IStashwellManager), "", "IStashwellManager"},
      {Root::ClassesRoot, "Interface\\" + Id(IID_ISearchBand) + "\\TypeLib", "", libid},
      {Root::ClassesRoot, "Interface\\" + Id(IID_IStashwellBand) + "\\TypeLib", "Version", "1.0"},
      // Where the page side lives.
      {Root::LocalMachine, kPageModulesKey, kPageModuleValue, Dir(module()) + "/stashwell-page.so"},
  };
  // EXPECT rather than ASSERT, so that one run lists all rows that differ.
  for (const auto& row : rows) {
    EXPECT_EQ(Text(row.root, row.path, row.name), row.expected)
        << row.path << " : '" << row.name << "'";
  }
  // These keys matter by being there, whatever values they hold, so only their existence is
  // checked. The category key is what marks one class as a toolbar band and the other as a side
  // band.
  EXPECT_TRUE(registry::KeyExists(Root::ClassesRoot, bar + "\\Programmable"));
  EXPECT_TRUE(registry::KeyExists(Root::ClassesRoot,
                                  bar + "\\Implemented Categories\\" + Id(CATID_CommBand)));
  EXPECT_TRUE(registry::KeyExists(Root::ClassesRoot,
                                  side + "\\Implemented Categories\\" + Id(CATID_InfoBand)));
  // The helper object is not a band, so it must not be filed under a category.
  EXPECT_FALSE(registry::KeyExists(Root::ClassesRoot, bho + "\\Implemented Categories"));

  // Read directly because Text() would answer "<not a string>" for a binary value. The value has
  // to exist even though its data is empty, which is why presence, type and data are checked
  // apart.
  auto shown = registry::GetValue(Root::LocalMachine, kToolbarStateKey, Id(CLSID_SearchBand));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->type, registry::ValueType::Binary);
  EXPECT_EQ(shown->data, "");
}

// Compares whole hives after a first and a second registration, so that a duplicated, lost or
// altered line is noticed wherever it is.
TEST_F(RegistrationTest, RegisteringTwiceLeavesOneSetAndRewritesReplacedKeys) {
  ASSERT_EQ(Module().registerServer(), S_OK);
  const std::string bar = "CLSID\\" + Id(CLSID_SearchBand);
  // Left-overs inside replaced keys disappear; other keys of the browser stay.
  ASSERT_EQ(registry::CreateKey(Root::ClassesRoot, bar + "\\Stale"), registry::Status::Ok);
  // Stands for another component's class: a sibling under the shared CLSID key, which replacing
  // the add-on's own class key must leave alone.
  ASSERT_EQ(registry::SetValue(Root::ClassesRoot, "CLSID\\{00000000-0000-0000-0000-000000000001}",
                               "", registry::RegistryValue::String("other")),
            registry::Status::Ok);
  // Indexed by the numeric value of Root. Only the slots of the two roots that registration writes
  // to are filled and compared.
  std::set<std::string> first[3];
  // The stale key is taken out before the dump and put back after it, so the reference holds the
  // registered state plus the foreign class but not the left-over.
  ASSERT_EQ(registry::DeleteTree(Root::ClassesRoot, bar + "\\Stale"), registry::Status::Ok);
  for (Root root : {Root::ClassesRoot, Root::LocalMachine})
    first[static_cast<int>(root)] = Dump(root);
  ASSERT_EQ(registry::CreateKey(Root::ClassesRoot, bar + "\\Stale"), registry::Status::Ok);
  ASSERT_EQ(Module().registerServer(), S_OK);
  // Shows that the class key is replaced as a whole; merging the new values into the old key would
  // have kept this subkey.
  EXPECT_FALSE(registry::KeyExists(Root::ClassesRoot, bar + "\\Stale"));
  for (Root root : {Root::ClassesRoot, Root::LocalMachine}) {
    // Equal sets mean that the second run added nothing, lost nothing and changed no value.
    EXPECT_EQ(Dump(root), first[static_cast<int>(root)]) << registry::RootName(root);
  }
  // The dumps already agree on this key; this line also proves that the first registration had not
  // removed it before the dump was taken.
  EXPECT_EQ(Text(Root::ClassesRoot, "CLSID\\{00000000-0000-0000-0000-000000000001}"), "other");
}

TEST_F(RegistrationTest, UnregisteringRemovesTheAddOnAndKeepsSharedKeys) {
  // Another add-on's helper object and toolbar state stay untouched.
  const std::string bhoKey =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
  // The foreign entries are made before registering, so that both registration and its removal run
  // with them in place.
  ASSERT_EQ(
      registry::CreateKey(Root::LocalMachine, bhoKey + "\\{00000000-0000-0000-0000-000000000002}"),
      registry::Status::Ok);
  ASSERT_EQ(registry::SetValue(Root::LocalMachine, kToolbarStateKey,
                               "{00000000-0000-0000-0000-000000000002}",
                               registry::RegistryValue::Binary("")),
            registry::Status::Ok);
  // So does another add-on's page-side module in the key the two share.
  ASSERT_EQ(registry::SetValue(Root::LocalMachine, kPageModulesKey, "Other",
                               registry::RegistryValue::String("/x.so")),
            registry::Status::Ok);
  ASSERT_EQ(Module().registerServer(), S_OK);
  ASSERT_EQ(Module().unregisterServer(), S_OK);

  struct Row {
    Root root;
    std::string path;
    // True for keys that have to survive the removal, false for those that have to be gone.
    bool stays;
  } rows[] = {
      {Root::ClassesRoot, "AppID", true},
      {Root::ClassesRoot, "CLSID", true},
      {Root::ClassesRoot, "AppID\\" + Id(APPID_Stashwell), false},
      {Root::ClassesRoot, "AppID\\Stashwell.DLL", false},
      {Root::ClassesRoot, "Stashwell.SearchBand.1", false},
      {Root::ClassesRoot, "Stashwell.SearchBand", false},
      {Root::ClassesRoot, "Stashwell.StashwellBand", false},
      {Root::ClassesRoot, "Stashwell.StashwellManager.1", false},
      {Root::ClassesRoot, "CLSID\\" + Id(CLSID_SearchBand), false},
      {Root::ClassesRoot, "CLSID\\" + Id(CLSID_StashwellBand), false},
      {Root::ClassesRoot, "CLSID\\" + Id(CLSID_StashwellManager), false},
      {Root::ClassesRoot, "TypeLib\\" + Id(LIBID_StashwellLib), false},
      {Root::ClassesRoot, "Interface\\" + Id(IID_ISearchBand), false},
      {Root::LocalMachine,
       "Software\\Microsoft\\Internet Explorer\\Extensions\\" + Id(GUID_SearchBandButton), false},
      {Root::LocalMachine,
       "Software\\Microsoft\\Internet Explorer\\Extensions\\" + Id(GUID_StashwellBandButton),
       false},
      {Root::LocalMachine, bhoKey + "\\" + Id(CLSID_StashwellManager), false},
      {Root::LocalMachine, bhoKey + "\\{00000000-0000-0000-0000-000000000002}", true},
      {Root::LocalMachine, kToolbarStateKey, true},
      // Unmarked keys on the way go when nothing else is left in them.
      {Root::LocalMachine, "Software\\Microsoft\\Internet Explorer\\Extensions", false},
      {Root::LocalMachine, kPageModulesKey, true},
  };
  // Shared parents such as CLSID stay while the add-on's own keys below them go. The Extensions
  // key goes as well, since the two buttons were all it held here.
  for (const auto& row : rows) {
    EXPECT_EQ(registry::KeyExists(row.root, row.path), row.stays) << row.path;
  }
  // In the two shared keys the add-on owns single values, not the key. Its value must go while the
  // key and the neighbour's value stay.
  EXPECT_FALSE(registry::GetValue(Root::LocalMachine, kToolbarStateKey, Id(CLSID_SearchBand)));
  EXPECT_TRUE(registry::GetValue(Root::LocalMachine, kToolbarStateKey,
                                 "{00000000-0000-0000-0000-000000000002}"));
  EXPECT_FALSE(registry::GetValue(Root::LocalMachine, kPageModulesKey, kPageModuleValue));
  EXPECT_TRUE(registry::GetValue(Root::LocalMachine, kPageModulesKey, "Other"));

  // Unregistering again finds nothing to remove and still succeeds.
  EXPECT_EQ(Module().unregisterServer(), S_OK);
}

// A hive that cannot be parsed must not block registration, and its content must not be lost
// either.
TEST_F(RegistrationTest, ADamagedHiveIsKeptAsideAndRegistrationStillWorks) {
  const std::string path = registry::HiveFilePath(Root::ClassesRoot);
  // Neither element is closed, so the file breaks off in the middle and cannot be read as a hive.
  test::WriteFile(path, "<hive><key name='CLSID'>");
  // Capturing has to begin before the call. It redirects the process's standard error, so it also
  // catches what the separately loaded module prints.
  testing::internal::CaptureStderr();
  ASSERT_EQ(Module().registerServer(), S_OK);
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("damaged"), std::string::npos) << messages;
  bool keptAside = false;
  for (const auto& entry : std::filesystem::directory_iterator(Dir(path))) {
    // Looks for a file beside the hive with the marker in its path and exactly the broken text in
    // it, so a copy that was emptied or repaired would not count.
    keptAside = keptAside || (entry.path().string().find(".damaged-") != std::string::npos &&
                              test::ReadFile(entry.path()) == "<hive><key name='CLSID'>");
  }
  EXPECT_TRUE(keptAside);
  // The hive in use is a working one again, with the new registration in it.
  EXPECT_EQ(Text(Root::ClassesRoot, "Stashwell.SearchBand"), "SearchBand Class");
}

TEST_F(RegistrationTest, AMissingPageModuleIsReportedButRegistered) {
  // The module object linked into this test, registering a module file in a folder without the
  // page-side module.
  const std::string moduleFile = temp_.root() + "/lib/stashwell.so";
  // The test creates neither file. Registration derives this path from the module's folder, and
  // the expected texts below rely on that.
  const std::string page = temp_.root() + "/lib/stashwell-page.so";
  testing::internal::CaptureStderr();
  // Goes through the linked-in object because this call takes the module path as an argument,
  // whereas the loaded module registers its own.
  ASSERT_EQ(CStashwellModule::Instance().RegisterServer(moduleFile), S_OK);
  std::string messages = testing::internal::GetCapturedStderr();
  // The message has to name the full path, so that a reader of it knows which file to supply.
  EXPECT_NE(messages.find(page), std::string::npos) << messages;
  EXPECT_EQ(Text(Root::LocalMachine, kPageModulesKey, kPageModuleValue), page);
  EXPECT_EQ(Text(Root::ClassesRoot, "CLSID\\" + Id(CLSID_SearchBand) + "\\InprocServer32"),
            moduleFile);
  // Given the same path as at registration, so that the removal covers the entries just written.
  ASSERT_EQ(CStashwellModule::Instance().UnregisterServer(moduleFile), S_OK);
  EXPECT_FALSE(registry::KeyExists(Root::ClassesRoot, "CLSID\\" + Id(CLSID_SearchBand)));
}

// Runs without a registry: the factories come straight from the module's entry point.
TEST(ClassObjectTest, AnswersTheThreeClassesAndRefusesOthers) {
  for (const CLSID& clsid : {CLSID_StashwellManager, CLSID_StashwellBand, CLSID_SearchBand}) {
    ComPtr<IClassFactory> factory, again;
    ASSERT_EQ(Module().getClassObject(clsid, IClassFactory::kIid, factory.put_void()), S_OK)
        << Id(clsid);
    ASSERT_EQ(Module().getClassObject(clsid, IUnknown::kIid, again.put_void()), S_OK) << Id(clsid);
    // Pointers to different interfaces of one object may differ, so the two answers are compared
    // by their IUnknown identity, which COM keeps unique per object.
    EXPECT_EQ(Identity(factory.get()), Identity(again.get())) << "one factory per class";
  }
  // Starts as a non-null value, so the null check below proves that the refusing call cleared it
  // and did not merely leave it alone.
  void* out = reinterpret_cast<void*>(1);
  // A category id is a valid GUID but names no class, which makes it a fitting unknown class.
  EXPECT_EQ(Module().getClassObject(CATID_InfoBand, IClassFactory::kIid, &out),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Module().getClassObject(CLSID_SearchBand, IClassFactory::kIid, nullptr), E_POINTER);
}

TEST(ClassObjectTest, LiveObjectsAndLocksKeepTheModuleLoaded) {
  // The starting point has to be a count of zero. An object leaked by an earlier test in the same
  // process would fail here and not in a later step.
  ASSERT_EQ(Module().canUnloadNow(), S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(
      Module().getClassObject(CLSID_StashwellManager, IClassFactory::kIid, factory.put_void()),
      S_OK);
  EXPECT_EQ(Module().canUnloadNow(), S_OK) << "a class factory alone does not count";

  ComPtr<IObjectWithSite> manager;
  ASSERT_EQ(factory->CreateInstance(nullptr, IObjectWithSite::kIid, manager.put_void()), S_OK);
  // The pointers returned by these queries are temporaries, gone at the end of each statement, so
  // the reset below drops the last reference to the object.
  EXPECT_TRUE(manager.As<IStashwellManager>());
  EXPECT_TRUE(manager.As<IDispatch>());
  EXPECT_FALSE(manager.As<IDeskBand>());
  EXPECT_EQ(Module().canUnloadNow(), S_FALSE);
  manager.reset();
  EXPECT_EQ(Module().canUnloadNow(), S_OK);

  // A lock holds the module without any object alive, and one unlock per lock gives it back.
  factory->LockServer(TRUE);
  EXPECT_EQ(Module().canUnloadNow(), S_FALSE);
  factory->LockServer(FALSE);
  EXPECT_EQ(Module().canUnloadNow(), S_OK);

  for (const CLSID& band : {CLSID_StashwellBand, CLSID_SearchBand}) {
    // Without the toolkit a band still has its class factory; it is creating the object that
    // fails, and the out pointer must come back null.
    if (!kWithToolkit) {
      ComPtr<IClassFactory> bandFactory;
      ASSERT_EQ(Module().getClassObject(band, IClassFactory::kIid, bandFactory.put_void()), S_OK);
      void* none = reinterpret_cast<void*>(1);
      EXPECT_EQ(bandFactory->CreateInstance(nullptr, IDeskBand::kIid, &none), E_NOTIMPL)
          << Id(band);
      EXPECT_EQ(none, nullptr);
      continue;
    }
    auto object = test::CreateFromModule<IDeskBand>(band);
    // CreateFromModule gives null both when there is no factory and when creation fails, so this
    // one check covers the two.
    ASSERT_TRUE(object) << Id(band);
    CLSID reported{};
    // The object has to know which class it was made as, since a host stores this id to create the
    // band again.
    ASSERT_EQ(object.As<IPersistStream>()->GetClassID(&reported), S_OK);
    EXPECT_EQ(reported, band);
    EXPECT_TRUE(object.As<IInputObject>() && object.As<IObjectWithSite>() &&
                object.As<IDispatch>());
  }
  // Each band was released at the end of its loop pass. The manager's factory is still held here
  // and, as before, does not count.
  EXPECT_EQ(Module().canUnloadNow(), S_OK);
}

// An outer object that takes in one of the module's objects.
class Outer final : public ComObject<IPersist> {
 public:
  // Needed only to make the class complete; no test looks at the id.
  HRESULT GetClassID(CLSID* out) override {
    *out = GUID_NULL;
    return S_OK;
  }
  // The inner object's own IUnknown, held as an owning reference, so the inner object lives until
  // the outer one is destroyed.
  ComPtr<IUnknown> inner;

 protected:
  HRESULT QueryOtherInterface(REFIID iid, void** out) override {
    // Hands the request to the aggregated object, which is how the outer one comes to answer
    // IObjectWithSite. Until inner is set the answer is E_NOINTERFACE.
    return inner ? inner->QueryInterface(iid, out) : E_NOINTERFACE;
  }
};

// Checks the COM rules of aggregation: what the factory accepts, whose identity the inner object
// shows, and how long it lives.
TEST(ClassObjectTest, EachClassCanBeAggregated) {
  for (const CLSID& clsid : {CLSID_StashwellManager, CLSID_StashwellBand, CLSID_SearchBand}) {
    if (!kWithToolkit && clsid != CLSID_StashwellManager) continue;  // bands are widgets
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(Module().getClassObject(clsid, IClassFactory::kIid, factory.put_void()), S_OK);
    auto outer = MakeComObject<Outer>();
    ComPtr<IObjectWithSite> wrong;
    // An outer object may ask only for IUnknown at creation, since that is the one interface
    // through which it controls the inner object's lifetime. Asking for another one must be
    // refused.
    EXPECT_EQ(factory->CreateInstance(outer->GetUnknown(), IObjectWithSite::kIid, wrong.put_void()),
              CLASS_E_NOAGGREGATION)
        << Id(clsid);
    ASSERT_EQ(factory->CreateInstance(outer->GetUnknown(), IUnknown::kIid, outer->inner.put_void()),
              S_OK)
        << Id(clsid);
    // The query enters through the outer object and is answered by the inner one.
    auto site = QueryAs<IObjectWithSite>(outer->GetUnknown());
    ASSERT_TRUE(site) << Id(clsid);
    // An interface of the inner object must lead back to the outer object's IUnknown, so that a
    // client sees a single object.
    EXPECT_EQ(Identity(site.get()), outer->GetUnknown()) << Id(clsid);
    // An aggregated object keeps the module loaded just as a free-standing one does.
    EXPECT_EQ(Module().canUnloadNow(), S_FALSE);
  }
  // Each pass destroyed its outer object and with it the inner one, so nothing is left to count.
  EXPECT_EQ(Module().canUnloadNow(), S_OK);
}

TEST(ClassObjectTest, ButtonIconsHaveThemedNames) {
  ASSERT_NE(Module().iconName, nullptr);
  // 171 and 103 are the numbers that registration writes after the comma in the buttons' icon
  // values; 5 appears in none of them and gets a null name.
  EXPECT_NE(Module().iconName(171), nullptr);
  EXPECT_NE(Module().iconName(103), nullptr);
  EXPECT_EQ(Module().iconName(5), nullptr);
}

// The match may lie anywhere in the path, folder names included, but needs the whole
// "explorer.exe": "/usr/bin/explorer" lacks the ending, and "iexplore.exe" has no "r" before the
// dot.
TEST(AttachCheckTest, RefusesTheShellByAnyLetterCase) {
  struct Row {
    const char* path;
    bool refused;
  } rows[] = {
      {"/usr/bin/stashwell", false}, {"/opt/shell/explorer.exe", true},
      {"/opt/EXPLORER.EXE", true},   {"/home/x/Explorer.Exe.d/stashwell", true},
      {"/usr/bin/explorer", false},  {"/usr/bin/iexplore.exe", false},
  };
  for (const Row& row : rows) EXPECT_EQ(IsRefusedHostPath(row.path), row.refused) << row.path;
}

// Runs the loader under `name` in a fresh folder; its exit status.
int RunLoaderAs(const std::string& folder, const std::string& name) {
  // The loader is copied because the check judges the host by its path, so the name and the folder
  // of the running program are the test's input.
  std::filesystem::create_directories(folder);
  std::string copy = folder + "/" + name;
  // Overwriting lets a second call with the same folder and name succeed.
  std::filesystem::copy_file(STASHWELL_LOADER_PATH, copy,
                             std::filesystem::copy_options::overwrite_existing);
  // Makes sure the copy can be executed, whatever mode the file was copied with.
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  // Gives the loader exactly one argument, the module's path; with any other number it would exit
  // with 2.
  const char* argv[] = {copy.c_str(), Module().path.c_str(), nullptr};
  int status = -1;
  GError* error = nullptr;
  // Waits for the program to end. The status it fills in is the raw wait status, not yet the exit
  // code.
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                    nullptr, nullptr, &status, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    // Cannot be mistaken for an answer of the loader, whose exit codes are 0, 2 and 3.
    return -1;
  }
  // A loader ended by a signal has no exit code and gives -1 too, so a crash while attaching fails
  // the row.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Repeats the path check with a real process. The first row shows that the loader can attach at
// all, so the 3 in the others means refusal, while a module that failed to load would give 2. In
// the last row the folder name alone is enough.
TEST_F(RegistrationTest, AShellProcessCannotLoadTheModule) {
  struct Row {
    const char* folder;
    const char* name;
    int status;
  } rows[] = {
      {"bin", "stashwell", 0},
      {"bin", "Explorer.EXE", 3},
      {"EXPLORER.exe.d", "browser", 3},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RunLoaderAs(temp_.root() + "/" + row.folder, row.name), row.status)
        << row.folder << "/" << row.name;
  }
}

}  // namespace
}  // namespace stashwell
