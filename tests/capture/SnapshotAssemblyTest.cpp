// A snapshot's body put together in order while its resources come in any order: each part goes
// once it is final, the limit is kept in the order of the resources, and a style element waits
// for what its sheet writes in.

#include "capture/SnapshotAssembly.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace stashwell::capture {
namespace {

constexpr char kNonce[] = "swresN0nce";

// The text of the parts the stream holds now (there must be some), or of all that are left when
// it has ended.
std::string TakeText(BodyStream& stream) {
  std::vector<BodyPart> parts;
  std::string out;
  if (!stream.TakeAll(&parts)) return out;
  for (BodyPart& part : parts) {
    if (part.makeUnits) part.units = part.makeUnits();
    if (part.make)
      out += part.make();
    else if (part.units)
      out += NarrowUnits(*part.units);
    else if (!part.text.empty())
      out += part.text;
    else
      out += stream.source().substr(part.begin, part.end - part.begin);
  }
  return out;
}

class Assembly {
 public:
  Assembly(std::string text, std::vector<std::string> addresses, size_t maxBytes)
      : stream(std::make_shared<BodyStream>(std::move(text))) {
    std::vector<TokenUse> tokens = FindResourceTokens(stream->source(), kNonce);
    for (const std::string& address : addresses) table.IndexOf(address, 100);
    for (const TokenUse& use : tokens)
      (use.sheet ? table.resources[use.index].sheet : table.resources[use.index].data) = true;
    assembly = std::make_unique<SnapshotAssembly>(stream, std::move(tokens), maxBytes);
  }

  // Resource `index` is in with `bytes` (none: it could not be had); as a worker would have it,
  // with its data: address made when `made`.
  void Settle(size_t index, const char* bytes, bool made = false) {
    Resource& resource = table.resources[index];
    resource.settled = true;
    if (bytes != nullptr)
      resource.loaded = Loaded{"image/png", "", Bytes(g_bytes_new(bytes, strlen(bytes)))};
    if (bytes != nullptr && made) {
      resource.slot = std::make_shared<UnitsSlot>();
      resource.slot->Fill(std::make_shared<const std::string>(
          DataAddressUnits("image/png", resource.loaded->bytes.view())));
    }
  }
  // The sheet resource `index` holds, read, its references named as the snapshot names them.
  void Read(size_t index) {
    Resource& resource = table.resources[index];
    Sheet sheet;
    sheet.text = std::string(resource.loaded->bytes.view());
    sheet.references = FindCssReferences(sheet.text, resource.address);
    for (const CssReference& reference : sheet.references) {
      sheet.at.push_back(table.IndexOf(reference.address, 100));
      Resource& referred = table.resources[sheet.at.back()];
      (reference.kind == CssReference::kImport ? referred.sheet : referred.data) = true;
    }
    table.resources[index].read = std::make_shared<const Sheet>(std::move(sheet));
  }

  std::shared_ptr<BodyStream> stream;
  ResourceTable table;
  std::unique_ptr<SnapshotAssembly> assembly;
};

std::string Data(const char* bytes) { return DataAddress("image/png", bytes); }

TEST(SnapshotAssembly, PartsGoInTheTextsOrderAsSoonAsTheyAreFinal) {
  Assembly a("<img src=\"swresN0ncea0_\"><img src=\"swresN0ncea1_\"><p>end</p>",
             {"http://a/0.png", "http://a/1.png"}, 1000);
  a.assembly->Advance(a.table);
  EXPECT_EQ(TakeText(*a.stream), "<img src=\"") << "the text up to the first token at once";
  // The second resource first: it waits for the first, which comes as its worker made it.
  a.Settle(1, "B");
  a.assembly->Advance(a.table);
  a.Settle(0, "A", true);
  a.assembly->Advance(a.table);
  EXPECT_EQ(TakeText(*a.stream), Data("A") + "\"><img src=\"" + Data("B"));
  a.assembly->Finish(a.table);
  EXPECT_EQ(TakeText(*a.stream), "\"><p>end</p>");
  EXPECT_EQ(TakeText(*a.stream), "") << "ended";
  EXPECT_EQ(a.assembly->counts().inlined, 2u);
}

TEST(SnapshotAssembly, TheLimitIsKeptInTheResourcesOrderWhateverOrderTheyCome) {
  struct Row {
    const char* name;
    size_t maxBytes;
    bool secondFirst;
    std::string text;
    unsigned inlined, overLimit, missing;
  } rows[] = {
      {"room for both", 5, true, "[" + Data("AAA") + "][" + Data("BB") + "]", 2, 0, 0},
      {"room for the first only, the second in first", 3, true,
       "[" + Data("AAA") + "][http://a/1.png]", 1, 1, 0},
      {"room for the second only", 2, false, "[http://a/0.png][" + Data("BB") + "]", 1, 1, 0},
  };
  for (const Row& row : rows) {
    Assembly a("[swresN0ncec0_][swresN0ncec1_]", {"http://a/0.png", "http://a/1.png"},
               row.maxBytes);
    for (size_t index : row.secondFirst ? std::vector<size_t>{1, 0} : std::vector<size_t>{0, 1}) {
      a.Settle(index, index == 0 ? "AAA" : "BB");
      a.assembly->Advance(a.table);
    }
    a.assembly->Finish(a.table);
    std::string text;
    for (std::string part = TakeText(*a.stream); !part.empty(); part = TakeText(*a.stream))
      text += part;
    EXPECT_EQ(text, row.text) << row.name;
    EXPECT_EQ(a.assembly->counts().inlined, row.inlined) << row.name;
    EXPECT_EQ(a.assembly->counts().overLimit, row.overLimit) << row.name;
  }
}

TEST(SnapshotAssembly, AStyleElementWaitsForWhatItsSheetWritesIn) {
  Assembly a("<style>swresN0nces0_</style><img src=\"swresN0ncea1_\">",
             {"http://a/s.css", "http://a/1.png"}, 1000);
  a.Settle(0, "b{background:url(i.png)}");
  a.Read(0);  // names http://a/i.png, the third resource
  a.Settle(1, "B", true);
  a.assembly->Advance(a.table);
  EXPECT_EQ(TakeText(*a.stream), "<style>") << "the sheet waits for its image";
  a.Settle(2, "I");
  a.assembly->Advance(a.table);
  EXPECT_EQ(TakeText(*a.stream),
            "b{background:url(\"" + Data("I") + "\")}</style><img src=\"" + Data("B"));
  a.assembly->Finish(a.table);
  EXPECT_EQ(TakeText(*a.stream), "\">");
  EXPECT_EQ(a.assembly->counts().inlined, 3u);
}

TEST(SnapshotAssembly, AtTheEndWhatDidNotComeKeepsItsAddress) {
  Assembly a("<style>swresN0nces0_</style><img src=\"swresN0ncea1_\">x",
             {"http://a/s.css", "http://a/1.png?a=\"b\""}, 1000);
  a.Settle(0, nullptr);  // could not be had
  a.assembly->Advance(a.table);
  EXPECT_EQ(TakeText(*a.stream), "<style>@import url(\"http://a/s.css\");</style><img src=\"");
  a.assembly->Finish(a.table);  // the image never came
  EXPECT_EQ(TakeText(*a.stream), "http://a/1.png?a=&quot;b&quot;\">x");
  EXPECT_EQ(a.assembly->counts().missing, 2u);
  EXPECT_EQ(a.assembly->counts().inlined, 0u);
}

}  // namespace
}  // namespace stashwell::capture
