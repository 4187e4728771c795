// libFuzzer target for the collection's XML loader: any bytes either load or fail with a reason
// and leave no document; whatever loads is saved, the saved text loads again, and saving settles.
// Built only with -DSTASHWELL_FUZZ=ON (clang); run: xml_loader_fuzz -max_total_time=60.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "collection/XmlDocumentWrapper.h"

namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "xml_loader_fuzz: %s\n", what);
  std::abort();
}

// Reads what the store reads of each element while it is visited.
void Visit(const stashwell::CXmlNodeWrapper& element, int depth) {
  Check(depth >= 1 && depth <= stashwell::CXmlDocumentWrapper::kMaxDepth, "depth out of bounds");
  std::string key;
  element.GetAttribute("KEY", key);
  for (int i = 0, n = element.AttributeCount(); i < n; ++i)
    Check(stashwell::IsDocumentText(element.AttributeValueAt(i)), "attribute text not UTF-8");
  (void)element.BaseNameView();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using stashwell::CXmlDocumentWrapper;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CXmlDocumentWrapper document;
  if (!document.LoadText(bytes, Visit)) {
    Check(!document.LastError().empty(), "a refusal without a reason");
    Check(document.GetDocumentElement().IsEmpty(), "a refused document left behind");
    return 0;
  }
  Check(!document.GetDocumentElement().IsEmpty(), "loaded without a document element");
  // Every name and text the parser produced is UTF-8 without NUL: the loader's own UTF-8 check
  // and its character-reference check let nothing else through.
  struct TextCheck : pugi::xml_tree_walker {
    bool for_each(pugi::xml_node& node) override {
      Check(stashwell::IsDocumentText(node.name()) && stashwell::IsDocumentText(node.value()),
            "node text not UTF-8");
      for (pugi::xml_attribute a : node.attributes())
        Check(stashwell::IsDocumentText(a.name()) && stashwell::IsDocumentText(a.value()),
              "attribute not UTF-8");
      return true;
    }
  } textCheck;
  document.GetDocumentElement().Node().root().traverse(textCheck);
  std::string saved = document.SaveToString();
  CXmlDocumentWrapper again;
  if (!again.LoadText(saved, Visit)) {
    std::fprintf(stderr, "saved text does not load again (%s):\n%s\n", again.LastError().c_str(),
                 saved.c_str());
    std::abort();
  }
  // One round may still change text content: pugixml writes a carriage return in text (one that
  // came from "&#13;") as it is, which the next read turns into a line feed, as XML says. After
  // that the text is stable.
  std::string second = again.SaveToString();
  CXmlDocumentWrapper third;
  Check(third.LoadText(second), "a second save does not load");
  Check(third.SaveToString() == second, "a third save differs from the second");
  return 0;
}
