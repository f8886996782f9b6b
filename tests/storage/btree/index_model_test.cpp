// The B-tree against a model: long random runs of insert, erase, update,
// find and cursor moves, for several key kinds and entry lengths, in small
// pages so that trees get deep and split and merge at every level, with the
// file closed and opened again along the way.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "storage/btree/index.h"
#include "storage/btree/index_cursor.h"
#include "storage/btree/index_fixtures.h"

namespace veltra::storage {
namespace {

using test::Bytes;

struct ModelConfig {
  // Shown as the test's name by the suite's name generator, so each label must be unique and
  // limited to letters, digits and underscores.
  const char* label;
  KeyKind kind;
  int keyLength;  // declared (node kinds add 17)
  int slots;
  int inlineSize;
  bool cached;
  // The order t: a page holds up to 2t entries and, below the root, at least t.
  int expectedOrder;
};

// GoogleTest prints a failing parameter through this operator; without it the report would show
// the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const ModelConfig& c) { return os << c.label; }

// Orders the model with the index's own comparison, so that iterating the map gives the sequence
// the tree must hold. The length is the stored key length, taken from the index after setup, not
// the declared one.
struct KeyLess {
  KeyKind kind;
  int keyLength;
  bool operator()(const Bytes& a, const Bytes& b) const { return compareKeys(kind, a.data(), b.data(), keyLength) < 0; }
};

// Runs one Index and one std::map side by side. Fatal assertions in the helpers return only from
// the helper itself, so the test wraps each call in ASSERT_NO_FATAL_FAILURE to stop at the first
// disagreement.
class IndexModelTest : public ::testing::TestWithParam<ModelConfig> {
 protected:
  using Model = std::map<Bytes, Bytes, KeyLess>;

  void SetUp() override {
    const ModelConfig& c = GetParam();
    file_ = std::make_unique<test::KeyFile>(512, c.cached);
    index_ = makeIndex();
    ASSERT_EQ(index_->setup(c.keyLength, 1, c.slots, c.inlineSize), 0);
    // Pins the shape each row was chosen for; with another t the run would still pass but would
    // exercise different depths and splits.
    ASSERT_EQ(index_->order(), c.expectedOrder);
    model_.emplace(KeyLess{c.kind, index_->keyLength()});
  }

  std::unique_ptr<Index> makeIndex() { return std::make_unique<Index>(file_->get(), "Model", nullptr, GetParam().kind); }

  // The index has to go before the file is reopened, because its destructor stores the descriptor
  // through that file. The new Index finds the tree again under the same name.
  void reopen() {
    index_.reset();  // writes the descriptor back
    file_->reopen();
    index_ = makeIndex();
    ASSERT_TRUE(index_->hasTree());
  }

  // The whole tree agrees with the model, is sound, keeps pages at least
  // t full below the root, and no page is lost.
  void verifyAll() {
    test::TreeShape shape;
    std::vector<Bytes> entries;
    ASSERT_TRUE(test::checkTree(*index_, &shape, &entries));
    ASSERT_EQ(entries.size(), model_->size());
    size_t i = 0;
    for (const auto& [key, entry] : *model_) ASSERT_EQ(entries[i++], entry);
    // A tree of height 1 is only a root, which may hold fewer than t entries.
    if (shape.height > 1) { ASSERT_GE(shape.minNonRoot, index_->order()); }
    const std::set<int32_t> free = test::freePages(file_->get());
    // Tree pages and free pages together must account for the whole file; a page dropped by a
    // merge without being freed makes the sum too small.
    ASSERT_EQ(int32_t(shape.pages.size() + free.size()), file_->get().pageCount());

    // Forward and backward walks.
    IndexCursor cursor(*index_);
    std::vector<Bytes> forward;
    // A null key seeks to the first entry. The result is -1 when the cursor rests on an entry and
    // 0 when the tree is empty.
    int rc = cursor.seek(nullptr);
    if (model_->empty()) {
      ASSERT_EQ(rc, 0);
      ASSERT_TRUE(cursor.atEnd());
    } else {
      ASSERT_EQ(rc, -1);
    }
    while (!cursor.atEnd()) {
      forward.emplace_back(cursor.entry(), cursor.entry() + index_->entryLength());
      // A step gives 0 when it moved and 1 when it ran off the end; anything greater is a failure.
      ASSERT_LE(cursor.next(), 1);
    }
    ASSERT_EQ(forward, entries);
    if (!model_->empty()) {
      ASSERT_EQ(cursor.seek(model_->rbegin()->first.data()), 0);
      std::vector<Bytes> backward;
      while (!cursor.atEnd()) {
        backward.emplace_back(cursor.entry(), cursor.entry() + index_->entryLength());
        ASSERT_LE(cursor.previous(), 1);
      }
      ASSERT_EQ(backward, std::vector<Bytes>(entries.rbegin(), entries.rend()));
    }
  }

  // Seeks to a key that may be absent, then takes up to twelve random steps with the cursor and a
  // map iterator in parallel. lower_bound matches the seek rule: both stop at the first entry not
  // less than the key.
  void cursorProbe(const Bytes& key, std::mt19937& rng) {
    IndexCursor cursor(*index_);
    const int rc = cursor.seek(key.data());
    auto it = model_->lower_bound(key);
    if (model_->empty()) {
      ASSERT_EQ(rc, 0);
      ASSERT_TRUE(cursor.atEnd());
      return;
    }
    if (it == model_->end()) {
      ASSERT_EQ(rc, -1);
      ASSERT_TRUE(cursor.atEnd());
      return;
    }
    // lower_bound already rules out an entry below the key, so "key is not less than it" means the
    // two are equal.
    const bool exact = !model_->key_comp()(key, it->first);
    ASSERT_EQ(rc == 0, exact);
    if (!exact) { ASSERT_LT(rc, 0); }
    ASSERT_EQ(Bytes(cursor.entry(), cursor.entry() + index_->entryLength()), it->second);
    for (int step = 0; step < 12; ++step) {
      if (rng() % 2 == 0) {
        const int moved = cursor.next();
        ++it;
        if (it == model_->end()) {
          ASSERT_EQ(moved, 1);
          ASSERT_TRUE(cursor.atEnd());
          return;
        }
        ASSERT_EQ(moved, 0);
      } else {
        const int moved = cursor.previous();
        // Tested before the decrement, since stepping a map iterator back from begin() is
        // undefined. The forward branch can increment first because end() is a valid position.
        if (it == model_->begin()) {
          ASSERT_EQ(moved, 1);
          ASSERT_TRUE(cursor.atEnd());
          return;
        }
        --it;
        ASSERT_EQ(moved, 0);
      }
      ASSERT_EQ(Bytes(cursor.entry(), cursor.entry() + index_->entryLength()), it->second);
    }
  }

  // Declared before index_ so that it is destroyed after it: the index's destructor still needs
  // the file to store its descriptor.
  std::unique_ptr<test::KeyFile> file_;
  std::unique_ptr<Index> index_;
  // Optional because the comparator needs the stored key length, which is known only once setup
  // has run.
  std::optional<Model> model_;
};

TEST_P(IndexModelTest, RandomOperationsAgreeWithModel) {
  const ModelConfig& c = GetParam();
  // A fixed seed for each kind and inline size, so a failing run repeats exactly.
  std::mt19937 rng(0xB7EE + uint32_t(c.kind) * 31 + uint32_t(c.inlineSize));
  const int keyLength = index_->keyLength();
  std::vector<Bytes> pool;
  // Wide pages need more keys to reach height 3. With t = 11, two levels can hold 22 + 23 * 22 =
  // 528 entries, so 500 keys could never force a third.
  const int poolSize = index_->order() >= 8 ? 1500 : 500;
  for (int i = 0; i < poolSize; ++i) pool.push_back(test::randomKey(c.kind, keyLength, rng));
  // Grows with each entry made, so a stale or wrongly overwritten entry differs from the model's
  // even under the same key.
  uint32_t stamp = 1;
  int maxHeight = 0;

  for (int op = 1; op <= 6000; ++op) {
    const Bytes& key = pool[rng() % pool.size()];
    const uint32_t choice = rng() % 100;
    // Inserts dominate early so the tree grows deep, erases later so it
    // shrinks back through every level.
    const uint32_t insertShare = op < 2500 ? 60 : 30;
    // Erase takes the rest up to 85: 25 percent of the operations early on, 55 percent from
    // operation 2500. Update gets 7 percent, find 5 and cursor probes 3.
    if (choice < insertShare) {
      const Bytes entry = test::makeEntry(*index_, key, stamp++);
      const bool present = model_->count(key) != 0;
      ASSERT_EQ(index_->insert(entry.data()), present ? kIndexExists : kIndexFound) << "op " << op;
      if (!present) model_->emplace(key, entry);
    } else if (choice < 85) {
      const bool present = model_->count(key) != 0;
      ASSERT_EQ(index_->erase(key.data()), present ? kIndexFound : kIndexNotFoundOnErase) << "op " << op;
      model_->erase(key);
    } else if (choice < 92) {
      const Bytes entry = test::makeEntry(*index_, key, stamp++);
      // Update reports kIndexFound whether it overwrote or had to insert, so the model assigns
      // through operator[], which covers both.
      ASSERT_EQ(index_->update(entry.data()), kIndexFound) << "op " << op;
      (*model_)[key] = entry;
    } else if (choice < 97) {
      const Bytes found = index_->find(key.data());
      auto it = model_->find(key);
      ASSERT_EQ(found, it == model_->end() ? Bytes{} : it->second) << "op " << op;
      IndexHit hit;
      ASSERT_EQ(index_->search(key.data(), {}, &hit), it == model_->end() ? kIndexNotFound : kIndexFound);
    } else {
      ASSERT_NO_FATAL_FAILURE(cursorProbe(key, rng)) << "op " << op;
    }
    ASSERT_EQ(index_->count(), int32_t(model_->size()));
    maxHeight = std::max(maxHeight, index_->height());
    if (op % 750 == 0) {
      // Checking on both sides of the reopen separates damage done by the operations from state
      // lost in the descriptor or the file.
      ASSERT_NO_FATAL_FAILURE(verifyAll()) << "op " << op;
      ASSERT_NO_FATAL_FAILURE(reopen());
      ASSERT_NO_FATAL_FAILURE(verifyAll()) << "after reopen, op " << op;
    }
  }
  // Empty the tree completely: it shrinks to an empty root at height 1
  // and every other page is back on the free list.
  for (const Bytes& key : pool) (void)index_->erase(key.data());
  // The erase results above are dropped because many pool keys are already absent.
  model_->clear();
  ASSERT_NO_FATAL_FAILURE(verifyAll());
  EXPECT_EQ(index_->height(), 1);
  EXPECT_EQ(index_->count(), 0);
  EXPECT_GE(maxHeight, 3) << "the run should have built a deep tree";
}

// The orders run from 1 to 12, so the same operations meet both deep narrow trees and shallow wide
// ones.
INSTANTIATE_TEST_SUITE_P(
    Kinds, IndexModelTest,
    ::testing::Values(ModelConfig{"attribute18", KeyKind::kAttribute, 6, 1, 4, false, 11},
                      ModelConfig{"attribute54_cached", KeyKind::kAttribute, 6, 1, 40, true, 4},
                      ModelConfig{"int32_t2", KeyKind::kInt32, 4, 1, 100, false, 2},
                      ModelConfig{"int16", KeyKind::kInt16, 2, 2, 12, false, 5},
                      ModelConfig{"date_cached", KeyKind::kDate, 4, 1, 4, true, 12},
                      ModelConfig{"string", KeyKind::kString, 20, 1, 4, false, 7},
                      ModelConfig{"shortName", KeyKind::kShortName, 8, 1, 30, false, 5},
                      ModelConfig{"aux", KeyKind::kShortName, 5, 1, 20, false, 6},
                      ModelConfig{"pair_t1", KeyKind::kPair, 8, 1, 130, false, 1},
                      ModelConfig{"classifier", KeyKind::kClassifier, 10, 2, 4, false, 4},
                      ModelConfig{"keyword", KeyKind::kKeyword, 10, 1, 8, false, 5}),
    [](const ::testing::TestParamInfo<ModelConfig>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace veltra::storage
