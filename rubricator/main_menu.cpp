/*
 * Turns the two classifier trees into linked menu documents. The builder reads both indexes,
 * records the references of document-kind nodes by path, adds the nodes that instructions name,
 * grafts thematic branches, prunes and collapses the result, then writes the sections one after
 * another. Path text joins these stages: it is set before grafting, handed down to grafted nodes
 * in buildSection, and at last used to look up in run_.pathRefs which references a leaf may show.
 * Each stage works on the tree the one before it left, so their order matters.
 */
#include "rubricator/main_menu.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rubricator/classifier_tree.h"
#include "rubricator/rubricator_messages.h"
#include "rubricator/service_document.h"
#include "storage/base/classifier_index.h"
#include "support/log/logger.h"

namespace veltra::rubricator {
namespace {

using storage::ClassifierIndex;
using support::gLog;
using support::kError;
using support::kLogCp1251;
using support::kLogCp866;
using support::kLogKoi8r;
using support::kWarning;

// At most this many references in one leaf list: with a name of a few dozen
// bytes the paragraph stays under 16,384 bytes.
constexpr size_t kMaxLeafReferences = 2035;

// The title is a pointer to member, so the table can be constant while the text is taken from
// run_.texts when the section is written.
struct MenuEntry {
  const char* key;
  std::string RubricatorTexts::*title;
  DocId doc;
};

constexpr MenuEntry kMenuEntries[] = {
    {"Docs", &RubricatorTexts::documents, 1},      {"Comm", &RubricatorTexts::comments, 4},
    {"Form", &RubricatorTexts::forms, 5},          {"Proj", &RubricatorTexts::projects, 9},
    {"Prak", &RubricatorTexts::court, 10},         {"Inte", &RubricatorTexts::international, 11},
    {"Ques", &RubricatorTexts::questions, 13},     {"Bref", &RubricatorTexts::businessRefs, 12},
};

// One parsed text: "1:Old:Tax\Income" gives mode 1, relative "Old" and classPath "Tax\Income". An
// empty relative means the node itself, an empty classPath the root of the filtered thematic tree.
struct Instruction {
  int mode = 0;
  std::string relative;
  std::string classPath;
};

// The instructions of a node, in order; a bad one is logged and ends them.
std::vector<Instruction> parseInstructions(const std::vector<std::string>& texts) {
  std::vector<Instruction> out;
  for (const std::string& text : texts) {
    // Only the first two colons separate; further ones stay in the class path. A mode without
    // digits is read as 0.
    const size_t first = text.find(':');
    const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos) {
      gLog.message(kError, kLogKoi8r, msg::kBadPrefixData);
      break;
    }
    Instruction in;
    in.mode = int(std::strtol(text.c_str(), nullptr, 10));
    in.relative = text.substr(first + 1, second - first - 1);
    in.classPath = text.substr(second + 1);
    out.push_back(std::move(in));
  }
  return out;
}

// Splits NUL-terminated texts.
std::vector<std::string> splitTexts(const std::vector<uint8_t>& bytes) {
  std::vector<std::string> texts;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = start;
    while (end < bytes.size() && bytes[end] != 0) ++end;
    // Two NULs in a row yield no empty text, and the last text needs no NUL: "A", NUL, NUL, "B"
    // gives "A" and "B".
    if (end > start) texts.emplace_back(reinterpret_cast<const char*>(bytes.data()) + start, end - start);
    start = end + 1;
  }
  return texts;
}

// The whole slot `slot` of the node at `path`; none when it does not open.
std::optional<std::vector<uint8_t>> readNodeSlot(ClassifierIndex& index, const std::string& path, int slot) {
  std::unique_ptr<storage::SlotStream> s = index.openNodeStream(path, slot, false);
  if (!s) return std::nullopt;
  // A negative length or read result becomes an empty vector, which callers tell apart from none:
  // graft may hang whole branches into a node whose slot is empty, but leaves alone one whose slot
  // does not open.
  std::vector<uint8_t> bytes(size_t(std::max(s->length(), 0)));
  const int32_t got = bytes.empty() ? 0 : s->read(bytes.data(), int32_t(bytes.size()));
  bytes.resize(size_t(std::max(got, 0)));
  (void)index.closeStream(std::move(s));
  return bytes;
}

// Shown text of a menu item: the name without its four-character ordering
// prefix.
std::string linkText(const ClassifierNode& node) {
  std::string name = node.shownName();
  return name.size() > 4 ? name.substr(4) : std::string();
}

// forest_ owns the nodes of both trees and the filtered copies, so the plain node pointers hold as
// long as the builder does. The steps of build() change the trees in place.
class MainMenuBuilder {
 public:
  MainMenuBuilder(RubricatorRun& run, ClassifierIndex& classes, ClassifierIndex& docKinds)
      : run_(run), classes_(classes), docKinds_(docKinds) {}

  int build() {
    classRoot_ = forest_.buildTree(classes_);
    kindRoot_ = forest_.buildTree(docKinds_);
    if (!classRoot_ || !kindRoot_) {
      gLog.message(kWarning, kLogCp1251, msg::kMainMenuEmpty);
      return kStepFailed;
    }
    // References are collected first, while the paths in the tree are still those of stored nodes.
    // Insertion, grafting and collapsing produce paths that the index does not know.
    collectReferences();
    placePrefixNodes();
    graft();
    // After grafting, a branch that still ends in a document-kind leaf has no thematic node to
    // list references for, so it is dropped.
    if (pruneDocKinds(kindRoot_, &docKinds_)) {
      gLog.message(kWarning, kLogCp1251, msg::kMainMenuEmpty);
      return kStepFailed;
    }
    collapseChains(kindRoot_, &classes_);
    run_.setProgress(83);
    int k = 0;
    for (const MenuEntry& entry : kMenuEntries) {
      buildSection(entry);
      run_.setProgress(84 + k++);
    }
    return kStepOk;
  }

 private:
  // The references of every "DocKind" node, by its path.
  void collectReferences() {
    visitPreorder(kindRoot_, [this](ClassifierNode& node, const std::string* path) {
      if (node.level() < 0) return true;
      if (std::optional<std::vector<uint8_t>> bytes = readNodeSlot(docKinds_, *path, 0))
        run_.pathRefs[*path] = referencesOf(*bytes);
      return true;
    }, true);
  }

  // Path texts, and the nodes the instructions' relative paths name.
  void placePrefixNodes() {
    visitPreorder(kindRoot_, [this](ClassifierNode& node, const std::string* path) {
      // Nodes inserted during a visit are met further down in the same walk. Stopping at them
      // keeps the path text inherited from their parent, which names a stored node; their own path
      // does not.
      if (node.synthetic) return false;
      node.pathText = *path;
      for (const Instruction& in : parseInstructions(forest_.slotTexts(*node.key)))
        if (!in.relative.empty()) forest_.insertPath(&node, in.relative);
      return true;
    }, true);
  }

  void graft() {
    visitPreorder(kindRoot_, [this](ClassifierNode& node, const std::string* path) {
      if (node.level() < 0) return true;
      // Branches grafted at a parent are met on the way down; stopping here keeps thematic nodes
      // from being handled as document kinds.
      if (node.index() == &classes_) return false;
      const std::string pathText = node.pathText.value_or(std::string());
      // Each node gets its own copy, because merging and the path texts set later change the
      // copied nodes; with a shared copy, one node's path text would show up under another.
      ClassifierNode* copy = forest_.filteredCopy(classRoot_, {pathText});
      std::optional<std::vector<uint8_t>> bytes = readNodeSlot(docKinds_, pathText, 1);
      if (!bytes) return true;
      // Without instructions, a childless node takes the top branches that passed the filter, and
      // a node with children keeps just those.
      if (bytes->empty()) {
        if (node.children.empty()) forest_.mergeChildren(&node, copy->children);
        return true;
      }
      for (const Instruction& in : parseInstructions(splitTexts(*bytes))) {
        // An inserted node has the path text of its stored ancestor, so it reads the same slot and
        // picks its instructions by path: with path text "Acts", "0::Tax" applies at "Acts" and
        // "0:Old:Tax" at "Acts\Old".
        const bool applies = in.relative.empty() ? *path == pathText : *path == pathText + "\\" + in.relative;
        if (!applies) continue;
        ClassifierNode* branch = in.classPath.empty() ? copy : findPath(copy, in.classPath);
        // A class path not found in the filtered copy ends this node's instructions and keeps the
        // walk out of its subtree; grafts already made stay.
        if (!branch) return false;
        switch (in.mode) {
          case 0:
            forest_.mergeChildren(&node, in.classPath.empty() ? copy->children
                                                              : std::vector<ClassifierNode*>{branch});
            break;
          case 1:
            if (!branch->children.empty()) {
              forest_.mergeChildren(&node, branch->children);
            } else {
              forest_.rekey(&node, branch);
            }
            break;
          case 2:
            // Without children the node counts as a leaf, so its parent's document shows it as a
            // list read through the branch's key, and it gets no document of its own.
            node.children.clear();
            forest_.rekey(&node, branch);
            break;
          default:
            break;
        }
      }
      return true;
    }, true);
  }

  void buildSection(const MenuEntry& entry) {
    std::vector<uint8_t> bytes;
    const int read = readAuxStream(*run_.base, entry.key, bytes);
    if (read != 1) return;  // no section without its list
    const std::vector<std::string> texts = splitTexts(bytes);
    // A single path missing from the tree, like a list of several, leads to the filtered thematic
    // tree. That copy has not been through the collapse in build(), so it is collapsed here.
    ClassifierNode* root = texts.size() == 1 ? findPath(kindRoot_, texts[0]) : nullptr;
    if (!root) {
      root = forest_.filteredCopy(classRoot_, texts);
      collapseChains(root, &classes_);
    }
    if (root->children.empty()) return;

    // The union of the references of all listed paths, stored under the section key, serves leaves
    // without path text, as in a tree filtered from the thematic classifier.
    ReferenceList refs;
    for (const std::string& text : texts) {
      auto it = run_.pathRefs.find(text);
      if (it != run_.pathRefs.end()) unite(refs, it->second);
    }
    run_.pathRefs[entry.key] = std::move(refs);

    // Ids are given out before any document is written, because a parent links to its children by
    // docId. With the counter at 100 and three nodes, they get 101 to 103 and the counter moves to
    // 104; the root then trades its 101 for the section's fixed number.
    int32_t next = nextServiceId();
    visitPreorder(root, [&next](ClassifierNode& node, const std::string*) {
      node.docId = ++next;
      // In pre-order a parent has its path text before its children are reached, so a grafted leaf
      // ends up with that of the nearest node above that had one.
      for (ClassifierNode* child : node.children)
        if (!child->pathText) child->pathText = node.pathText;
      return true;
    }, false);
    nextServiceId() = next + 1;

    root->docId = entry.doc;
    // The root carries the section title only while its documents are written; the node may belong
    // to the shared tree, where a later section can show it under its own name.
    std::optional<std::string> shown = root->displayName;
    root->displayName = run_.texts.*entry.title;
    visitPreorder(root, [this, &entry](ClassifierNode& node, const std::string*) {
      if (!node.children.empty()) writeMenuDocument(node, entry.key);
      return true;
    }, false);
    root->displayName = std::move(shown);
  }

  void writeMenuDocument(ClassifierNode& node, const std::string& entryKey) {
    std::string name = node.shownName();
    // The prefix goes only when its fourth character is "=": "010=Taxes" becomes "Taxes", while
    // other names stay whole.
    if (name.size() >= 4 && name[3] == '=') name.erase(0, 4);
    DocumentWriter writer;
    if (!openServiceDocument(run_, writer, node.docId, name, NameAttribute::kWithNul)) {
      gLog.message(kError, kLogKoi8r, msg::kCreateNewDocumentError);
      return;
    }
    const MenuSpacing spacing = leadBlanks(int(node.children.size()));
    (void)blankParagraph(writer, spacing.before);
    for (ClassifierNode* child : node.children) {
      const std::string text = linkText(*child);
      if (!child->children.empty()) {
        (void)writeLink(writer, kParaPlain, text, child->docId);
      } else {
        writeLeafList(writer, *child, text, entryKey);
      }
      (void)blankParagraph(writer, spacing.after);
    }
    run_.countFailure(finishDocument(writer));
  }

  // A leaf lists the references of its classifier node that the documents
  // of its "DocKind" node (or of the section) allow.
  void writeLeafList(DocumentWriter& writer, const ClassifierNode& leaf, const std::string& text,
                     const std::string& entryKey) {
    // A path without recorded references allows nothing: the intersection is then empty and the
    // leaf is skipped with a warning.
    static const ReferenceList kNone;
    auto allowedIt = run_.pathRefs.find(leaf.pathText ? *leaf.pathText : entryKey);
    const ReferenceList& allowed = allowedIt == run_.pathRefs.end() ? kNone : allowedIt->second;
    const std::string keyName = leaf.keyName();
    // The path is taken from the key and not from the place in the menu tree, since a grafted or
    // collapsed node no longer stands where its index has it.
    std::optional<std::vector<uint8_t>> bytes = readNodeSlot(*leaf.index(), forest_.fullPath(*leaf.key), 0);
    if (!bytes) {
      gLog.message(kWarning, kLogCp866, msg::kNoKeyData, keyName.c_str());
      return;
    }
    ReferenceList refs = intersect(referencesOf(*bytes), allowed);
    if (refs.empty()) {
      gLog.message(kWarning, kLogCp866, msg::kEmptyKeyList, keyName.c_str());
      return;
    }
    if (refs.size() > kMaxLeafReferences) refs.resize(kMaxLeafReferences);
    // A list whose order cannot be had (a document weighs -1) is left out.
    if (sortReferences(run_, refs.data(), refs.size()) != 0) return;
    (void)writeListLink(writer, text, refs.data(), refs.size());
  }

  RubricatorRun& run_;
  ClassifierIndex& classes_;
  ClassifierIndex& docKinds_;
  ClassifierForest forest_;
  ClassifierNode* classRoot_ = nullptr;
  ClassifierNode* kindRoot_ = nullptr;
};

}  // namespace

int buildMainMenu(RubricatorRun& run) {
  // The base makes every index of the classifier kind a ClassifierIndex.
  storage::Index* classIndex = run.base->index(storage::kClassIndex);
  storage::Index* kindIndex = run.base->index(storage::kDocKindIndex);
  // static_cast checks nothing at run time, so the kind is tested first; a missing index or one of
  // another kind fails the step.
  auto* classes = classIndex && classIndex->kind() == storage::KeyKind::kClassifier
                      ? static_cast<ClassifierIndex*>(classIndex) : nullptr;
  auto* docKinds = kindIndex && kindIndex->kind() == storage::KeyKind::kClassifier
                       ? static_cast<ClassifierIndex*>(kindIndex) : nullptr;
  if (!classes || !docKinds) {
    gLog.message(kWarning, kLogCp1251, msg::kMainMenuEmpty);
    return kStepFailed;
  }
  MainMenuBuilder builder(run, *classes, *docKinds);
  return builder.build();
}

}  // namespace veltra::rubricator
