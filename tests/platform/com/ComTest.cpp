/*
 * Exercises the COM layer from GUID text up to objects, class factories, aggregation, connection
 * points and variants. Thing is the plain object that most object tests create, Outer wraps one
 * through aggregation, and Sink records the events fired at it. The module count is shared by the
 * whole process, so tests take its value first and compare against that instead of zero.
 */
#include <gtest/gtest.h>

#include "platform/com/ClassFactory.h"
#include "platform/com/ComponentCategories.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/DeskBand.h"
#include "platform/com/WebBrowser.h"

namespace stashwell {
namespace {

TEST(GuidTest, ParsesAndFormatsTheRegistryForm) {
  struct Row {
    const char* name;
    const char* text;
    bool valid;
  } rows[] = {
      {"braces upper", "{00021493-0000-0000-C000-000000000046}", true},
      {"braces lower", "{00021493-0000-0000-c000-000000000046}", true},
      {"no braces", "00021493-0000-0000-C000-000000000046", true},
      {"missing brace", "{00021493-0000-0000-C000-000000000046", false},
      {"bad digit", "{0002149G-0000-0000-C000-000000000046}", false},
      {"dash moved", "{000214930-000-0000-C000-000000000046}", false},
      {"empty", "", false},
  };
  // The "dash moved" row has the right length and the right number of digits and dashes, so only a
  // check of each dash's position can refuse it.
  for (const Row& row : rows) {
    auto guid = ParseGuid(row.text);
    EXPECT_EQ(guid.has_value(), row.valid) << row.name;
    if (guid) {
      // Output is in braces and upper case whatever form was read, so the three valid rows give
      // the same text.
      EXPECT_EQ(GuidToString(*guid), "{00021493-0000-0000-C000-000000000046}") << row.name;
    }
  }
  EXPECT_EQ(*ParseGuid("{00021493-0000-0000-C000-000000000046}"), CATID_InfoBand);
  EXPECT_EQ(CATID_InfoBand.Data1, 0x00021493u);
  // The last eight bytes are stored in the order they are written, so the group "C000" starts with
  // 0xC0.
  EXPECT_EQ(CATID_InfoBand.Data4[0], 0xC0);
}

TEST(GuidTest, NewGuidsDifferAndRoundTrip) {
  GUID a = NewGuid();
  GUID b = NewGuid();
  EXPECT_NE(a, b);
  EXPECT_NE(a, GUID_NULL);
  EXPECT_EQ(ParseGuid(GuidToString(a)), a);
}

struct ITestThing : IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = GuidLiteral("{3882CBAD-A338-4932-9E3F-E3C6B4AF9D35}");
  virtual int Value() = 0;
};

// A band-shaped object: a primary interface with a chain of bases plus two more interfaces.
class Thing final : public ComObject<IDeskBand, IObjectWithSite, ITestThing> {
 public:
  // The flag belongs to the caller and must outlive the object, since the destructor writes to it.
  // Null means nobody wants to know.
  explicit Thing(bool* destroyed = nullptr) : destroyed_(destroyed) {}
  ~Thing() override {
    if (destroyed_) *destroyed_ = true;
  }
  HRESULT GetWindow(HWND* out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return S_OK;
  }
  HRESULT ContextSensitiveHelp(BOOL) override { return S_OK; }
  HRESULT ShowDW(BOOL) override { return S_OK; }
  HRESULT CloseDW(DWORD) override { return S_OK; }
  HRESULT ResizeBorderDW(const RECT*, IUnknown*, BOOL) override { return E_NOTIMPL; }
  HRESULT GetBandInfo(DWORD, DWORD, DESKBANDINFO*) override { return S_OK; }
  HRESULT SetSite(IUnknown*) override { return S_OK; }
  HRESULT GetSite(REFIID, void** out) override {
    *out = nullptr;
    return E_FAIL;
  }
  int Value() override { return 42; }

 private:
  bool* destroyed_;
};

TEST(ComObjectTest, AnswersEveryInterfaceOnItsChainsWithOneIdentity) {
  auto thing = MakeComObject<Thing>();
  // Thing reaches IUnknown through three interfaces, so a plain conversion would be ambiguous;
  // GetUnknown picks the one pointer that stands for the object.
  IUnknown* identity = thing->GetUnknown();
  ComPtr<IUnknown> unknown = QueryAs<IUnknown>(identity);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown.get(), identity);

  // IDockingWindow and IOleWindow are not in Thing's own list. They are bases of IDeskBand, so
  // finding them shows that the whole chain is searched.
  auto band = unknown.As<IDeskBand>();
  auto docking = unknown.As<IDockingWindow>();
  auto window = unknown.As<IOleWindow>();
  auto site = unknown.As<IObjectWithSite>();
  auto test = unknown.As<ITestThing>();
  ASSERT_TRUE(band && docking && window && site && test);
  EXPECT_EQ(test->Value(), 42);
  // Pointers to different interfaces of one object may differ in value, so sameness is judged by
  // the IUnknown each leads to.
  EXPECT_EQ(Identity(site.get()), Identity(band.get()));
  EXPECT_EQ(Identity(test.get()), identity);

  EXPECT_FALSE(unknown.As<IInputObject>());
  // Starts as a non-null value so that the check below can tell that a failed query clears it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(identity->QueryInterface(IInputObject::kIid, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(identity->QueryInterface(IDeskBand::kIid, nullptr), E_POINTER);
}

TEST(ComObjectTest, LastReleaseDestroysAndCountsOnTheModule) {
  long before = ModuleLocks::Count();
  bool destroyed = false;
  {
    auto thing = MakeComObject<Thing>(&destroyed);
    EXPECT_EQ(ModuleLocks::Count(), before + 1);
    ComPtr<ITestThing> copy = thing.As<ITestThing>();
    // The copy holds a reference of its own, so dropping the first pointer must not destroy the
    // object.
    thing.reset();
    EXPECT_FALSE(destroyed);
    // A move hands the reference over and empties its source. The object then lives until this
    // last pointer goes at the end of the block.
    ComPtr<ITestThing> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(ModuleLocks::Count(), before);
}

TEST(ClassFactoryTest, CreatesAndLocksButDoesNotCountItself) {
  long before = ModuleLocks::Count();
  auto factory = MakeComObject<ClassFactory>(&CreateComInstance<Thing>);
  EXPECT_EQ(ModuleLocks::Count(), before);
  ComPtr<ITestThing> thing;
  ASSERT_EQ(factory->CreateInstance(nullptr, ITestThing::kIid, thing.put_void()), S_OK);
  EXPECT_EQ(thing->Value(), 42);
  EXPECT_EQ(ModuleLocks::Count(), before + 1);
  // Released here so that the counts checked further down are back at the starting value.
  thing.reset();

  // Neither call below may leave an object behind: the first asks for an interface Thing lacks,
  // the second is refused because of the interface asked for. The unchanged count afterwards shows
  // it.
  ComPtr<IUnknown> none;
  EXPECT_EQ(factory->CreateInstance(nullptr, IWebBrowser2::kIid, none.put_void()), E_NOINTERFACE);
  EXPECT_EQ(factory->CreateInstance(factory.get(), ITestThing::kIid, none.put_void()),
            CLASS_E_NOAGGREGATION)
      << "an outer object may ask only for the inner unknown";
  EXPECT_EQ(ModuleLocks::Count(), before);
  // A server lock weighs as much as one live object: the count goes up by one and comes back with
  // the unlock.
  factory->LockServer(TRUE);
  EXPECT_EQ(ModuleLocks::Count(), before + 1);
  factory->LockServer(FALSE);
  EXPECT_EQ(ModuleLocks::Count(), before);
}

// An object that aggregates a Thing: it answers ITestThing through the inner object.
class Outer final : public ComObject<IObjectWithSite> {
 public:
  // Hands its own unknown to the factory as the outer object. It must ask for IUnknown, the only
  // interface a factory gives out when aggregating.
  explicit Outer(IClassFactory* factory) {
    factory->CreateInstance(GetUnknown(), IUnknown::kIid, inner_.put_void());
  }
  HRESULT SetSite(IUnknown*) override { return S_OK; }
  HRESULT GetSite(REFIID, void** out) override {
    *out = nullptr;
    return E_FAIL;
  }
  ComPtr<IUnknown> inner_;  // the inner object's non-delegating unknown

 protected:
  // Passes the query on to the inner object. This needs the inner object's own unknown: one that
  // delegated would send the query back here without end. If creation failed and inner_ is empty,
  // the answer is E_NOINTERFACE.
  HRESULT QueryOtherInterface(REFIID iid, void** out) override {
    return inner_ ? inner_->QueryInterface(iid, out) : E_NOINTERFACE;
  }
};

TEST(ComObjectTest, AnAggregatedObjectAnswersForItsOuterObject) {
  long before = ModuleLocks::Count();
  auto factory = MakeComObject<ClassFactory>(&CreateComInstance<Thing>);
  {
    auto outer = MakeComObject<Outer>(factory.get());
    ASSERT_TRUE(outer->inner_);
    // One for the outer object and one for the inner Thing; the factory adds nothing.
    EXPECT_EQ(ModuleLocks::Count(), before + 2);
    auto thing = QueryAs<ITestThing>(outer->GetUnknown());
    ASSERT_TRUE(thing) << "the outer object offers the inner interface";
    EXPECT_EQ(thing->Value(), 42);
    // Every interface of the inner object leads back to the outer identity and interfaces.
    EXPECT_EQ(Identity(thing.get()), outer->GetUnknown());
    EXPECT_TRUE(thing.As<IObjectWithSite>());
    EXPECT_TRUE(thing.As<IDeskBand>());
    EXPECT_NE(outer->inner_.get(), outer->GetUnknown()) << "the inner unknown is its own";
  }
  EXPECT_EQ(ModuleLocks::Count(), before) << "releasing the outer object releases the inner one";
}

// Records the id of every event it receives. It also sets a lone bool reference argument to true,
// which is how a handler cancels an event, and can unadvise itself from within a call.
class Sink final : public ComObject<IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT Invoke(DISPID id, const DispParams& params, Variant*) override {
    calls.push_back(id);
    if (params.args.size() == 1) {
      if (bool* cancel = params.args[0].AsBoolRef()) *cancel = true;
    }
    if (point && cookie) {
      // The cookie is cleared after use, so a later call would not unadvise a second time.
      point->Unadvise(cookie);
      cookie = 0;
    }
    return S_OK;
  }
  std::vector<DISPID> calls;
  // Borrowed from the test, which keeps the connection point alive. The sink takes itself off only
  // when both this and the cookie are set.
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
};

TEST(ConnectionPointTest, FiresToAdvisedSinksInOrderAndToleratesUnadviseInACall) {
  auto point = MakeComObject<ConnectionPoint>(nullptr, DIID_DWebBrowserEvents2);
  auto first = MakeComObject<Sink>();
  auto second = MakeComObject<Sink>();
  DWORD c1 = 0, c2 = 0;
  ASSERT_EQ(point->Advise(first->GetUnknown(), &c1), S_OK);
  ASSERT_EQ(point->Advise(second->GetUnknown(), &c2), S_OK);
  EXPECT_NE(c1, 0u);
  EXPECT_NE(c1, c2);

  // The first sink takes itself off during its call.
  first->point = point.get();
  first->cookie = c1;
  bool cancel = false;
  // The argument carries the address of the local flag, so the sink's write shows up here. The
  // first sink leaves the list during this call, and the second must still be reached.
  point->Fire(DISPID_BEFORENAVIGATE2, DispParams{{Variant::BoolRef(&cancel)}});
  // Only the second sink is left to record this event, and with no arguments there is nothing to
  // cancel.
  point->Fire(DISPID_DOCUMENTCOMPLETE, {});
  EXPECT_TRUE(cancel);
  EXPECT_EQ(first->calls, (std::vector<DISPID>{DISPID_BEFORENAVIGATE2}));
  EXPECT_EQ(second->calls, (std::vector<DISPID>{DISPID_BEFORENAVIGATE2, DISPID_DOCUMENTCOMPLETE}));
  // The sink already used up this cookie itself, so it no longer names a connection.
  EXPECT_EQ(point->Unadvise(c1), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(c2), S_OK);
  EXPECT_EQ(point->SinkCount(), 0u);

  // Thing offers no dispatch interface through which events could be delivered, so it is turned
  // away as a sink.
  auto thing = MakeComObject<Thing>();
  DWORD c3 = 0;
  EXPECT_EQ(point->Advise(thing->GetUnknown(), &c3), CONNECT_E_CANNOTCONNECT);
}

TEST(VariantTest, HoldsEachKind) {
  EXPECT_TRUE(Variant().IsEmpty());
  EXPECT_EQ(Variant(true).AsBool(), true);
  EXPECT_EQ(Variant(int32_t{7}).AsInt(), 7);
  EXPECT_EQ(Variant("{x}").AsString(), "{x}");
  // A string is not converted, so even non-empty text does not count as true. A bool reference,
  // below, is read through to the flag it points at.
  EXPECT_FALSE(Variant("text").AsBool());
  bool flag = true;
  EXPECT_EQ(Variant::BoolRef(&flag).AsBool(), true);
  auto thing = MakeComObject<Thing>();
  EXPECT_EQ(Variant(ComPtr<IUnknown>(thing->GetUnknown())).AsObject().get(), thing->GetUnknown());
}

}  // namespace
}  // namespace stashwell
