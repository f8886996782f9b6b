// Numbering: each generated document takes the value nextServiceId() has
// when its link is written, and every finished document (14 included) moves
// the counter on by one more, so some numbers are given to no document.
//
// Choices where the layout leaves room:
//  - A source directly under the root that has no issues is looked up by
//    its own name (its path has no parent part).
//  - Entries of one parent with the same name make one node.
//  - A name whose "\" falls within its first four characters is shown as
//    an empty text.
#include "rubricator/published_by.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "rubricator/rubricator_messages.h"
#include "rubricator/service_document.h"
#include "storage/base/classifier_index.h"
#include "storage/btree/index_cursor.h"
#include "support/bytes.h"
#include "support/log/logger.h"

namespace veltra::rubricator {
namespace {

using storage::ClassifierIndex;
using support::gLog;
using support::kError;
using support::kLogKoi8r;

constexpr size_t kMaxLeafReferences = 2035;

struct TopicNode {
  std::string name;
  std::map<std::string, std::unique_ptr<TopicNode>> children;  // by name, byte for byte
};

// The shown part of a source name: from its fifth character up to its
// first "\" when that lies past the first character.
std::string shownPart(const std::string& name) {
  size_t end = name.size();
  const size_t slash = name.find('\\');
  if (slash != std::string::npos && slash > 0) end = slash;
  return end > 4 ? name.substr(4, end - 4) : std::string();
}

class PublishedByWriter {
 public:
  PublishedByWriter(RubricatorRun& run, ClassifierIndex& index) : run_(run), index_(index) {}

  int write(DocId id, TopicNode& node, const std::string& parentPath) {
    const std::string path = parentPath.empty() ? node.name : parentPath + "\\" + node.name;
    const std::string name = id == kPublishedByDoc ? run_.texts.publishedBy : shownPart(node.name);
    node.name = name;
    DocumentWriter writer;
    if (!openServiceDocument(run_, writer, id, name, NameAttribute::kWithNul)) {
      gLog.message(kError, kLogKoi8r, msg::kCreateNewDocumentError);
      return kStepFailed;
    }
    const MenuSpacing spacing = leadBlanks(int(node.children.size()));
    (void)blankParagraph(writer, spacing.before);
    for (auto& [childName, child] : node.children) {
      const std::string text = shownPart(childName);
      if (!child->children.empty()) {
        const DocId sub = ++nextServiceId();
        (void)writeLink(writer, kParaPlain, text, sub);
        if (write(sub, *child, path) != kStepOk) {
          // The documents above keep their links: this one is finished
          // with what it has.
          run_.countFailure(finishDocument(writer));
          return kStepFailed;
        }
      } else {
        writeLeaf(writer, path.empty() ? childName : path + "\\" + childName, text);
      }
      (void)blankParagraph(writer, spacing.after);
    }
    run_.countFailure(finishDocument(writer));
    ++nextServiceId();
    return kStepOk;
  }

 private:
  void writeLeaf(DocumentWriter& writer, const std::string& key, const std::string& text) {
    std::unique_ptr<storage::SlotStream> s = index_.openNodeStream(key, 0, false);
    if (!s) return;
    ReferenceList refs;
    if (s->length() >= 4) {
      std::vector<uint8_t> bytes(size_t(s->length()));
      const int32_t got = s->read(bytes.data(), int32_t(bytes.size()));
      for (int32_t off = 0; off + 4 <= got; off += 4) refs.push_back(Reference{les32(&bytes[size_t(off)]), 0});
      normalize(refs);
    }
    (void)index_.closeStream(std::move(s));
    if (refs.empty()) return;
    if (refs.size() > kMaxLeafReferences) refs.resize(kMaxLeafReferences);
    // A list whose order cannot be had (a document weighs -1) is left out.
    if (sortReferences(run_, refs.data(), refs.size()) != 0) return;
    (void)writeListLink(writer, text, refs.data(), refs.size());
  }

  RubricatorRun& run_;
  ClassifierIndex& index_;
};

}  // namespace

int buildPublishedBy(RubricatorRun& run) {
  storage::Index* found = run.base->index(storage::kPublishedInIndex);
  if (!found || found->kind() != storage::KeyKind::kClassifier) return kStepFailed;
  auto& index = static_cast<ClassifierIndex&>(*found);

  TopicNode root;
  std::unordered_map<int32_t, TopicNode*> byNumber{{0, &root}};
  storage::IndexCursor cursor(index);
  int r = cursor.seek(nullptr);
  for (; r != storage::kIndexPageFailure && !cursor.atEnd(); r = cursor.next()) {
    const uint8_t* entry = cursor.entry();
    const int32_t number = ClassifierIndex::nodeNumber(entry);
    auto parent = byNumber.find(int32_t(ClassifierIndex::nodeParent(entry)));
    if (parent == byNumber.end()) {
      gLog.message(kError, kLogKoi8r, msg::kHierarchyError, int(number));
      return kStepAbort;
    }
    const std::string name = index.nodeName(entry);
    std::unique_ptr<TopicNode>& child = parent->second->children[name];
    if (!child) {
      child = std::make_unique<TopicNode>();
      child->name = name;
    }
    byNumber[number] = child.get();
  }
  if (root.children.empty()) return kStepFailed;
  PublishedByWriter writer(run, index);
  return writer.write(kPublishedByDoc, root, std::string());
}

}  // namespace veltra::rubricator
