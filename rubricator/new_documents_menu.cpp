/*
 * Builds the menu of recently changed documents from the date indexes. computeHotPeriods finds the
 * latest date and fills run.hotPeriods with days and weeks; it has to run before
 * buildNewDocumentsMenu, which writes nothing when that list is empty. The menu document links to
 * one document per period, and each of those lists, by category, what documentsInRange finds. The
 * same range search also decides which single days are worth a period.
 */
#include "rubricator/new_documents_menu.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "rubricator/rubricator_messages.h"
#include "rubricator/service_document.h"
#include "storage/btree/index_catalogue.h"
#include "storage/btree/index_cursor.h"
#include "support/bytes.h"
#include "support/log/logger.h"

namespace veltra::rubricator {
namespace {

using storage::addDays;
using storage::compareDates;
using storage::Index;
using storage::IndexCursor;
using storage::weekday;
using support::gLog;
using support::kError;
using support::kLogKoi8r;

// Weeks run from Sunday to Saturday, and the period bounds are counted back from a Saturday.
constexpr int kSaturday = 6;

// A period index that cannot be read: none, its file not open, or its
// descriptor not fitting its page. Such an index stops the menu.
bool isUnreadable(const Index* index) { return !index || !index->file().isOpen() || index->isDamaged(); }

// A period index with no dates. A target whose blocks hold no document of a
// category has its index empty (or without a tree at all): that is a normal
// state, and the category is simply absent from every period.
bool hasNoDates(const Index& index) { return !index.hasTree() || index.count() <= 0; }

// The greatest key of a date index, or none.
std::optional<BaseDate> lastDate(Index& index) {
  // The walk goes through the whole index in key order, so the last date read is the greatest. A
  // page failure ends it with the latest date read so far.
  std::optional<BaseDate> last;
  IndexCursor cursor(index);
  int r = cursor.seek(nullptr);
  for (; r != storage::kIndexPageFailure && !cursor.atEnd(); r = cursor.next())
    last = storage::readBaseDate(cursor.entry());
  return last;
}

// One document in one index is enough. The step result is ignored and only the set is looked at,
// so documents gathered before a failure still count.
bool changesExist(RubricatorRun& run, const BaseDate& from, const BaseDate& till) {
  for (int number : kPeriodIndexes) {
    Index* index = run.base->index(number);
    if (isUnreadable(index) || hasNoDates(*index)) continue;
    storage::IdSet found;
    (void)documentsInRange(run, *index, from, till, found);
    if (!found.empty()) return true;
  }
  return false;
}

// The vector keeps the order in which the set is walked.
std::vector<DocId> toVector(const storage::IdSet& set) {
  std::vector<DocId> out;
  out.reserve(set.length());
  for (const storage::IdSet::Node* n = set.first(); n; n = set.next(n)) out.push_back(storage::IdSet::value(n));
  return out;
}

}  // namespace

int documentsInRange(RubricatorRun& run, Index& index, const BaseDate& from, const BaseDate& till,
                     storage::IdSet& result) {
  // The bytes after the date stay zero, which makes this the lowest key for that date, and the
  // buffer holds at least four bytes whatever key length the index declares.
  std::vector<uint8_t> key(size_t(std::max(index.keyLength(), 4)), 0);
  storage::putBaseDate(key.data(), from);
  IndexCursor cursor(index);
  int r = cursor.seek(key.data());
  for (; r != storage::kIndexPageFailure && !cursor.atEnd(); r = cursor.next()) {
    const uint8_t* entry = cursor.entry();
    // The end date belongs to the range. Leaving by break keeps r at its last good value, so the
    // page failure test after the loop does not fire.
    if (compareDates(storage::readBaseDate(entry), till) > 0) break;
    std::unique_ptr<storage::SlotStream> s = index.openSlotStream(entry, 0, false);
    if (!s) {
      gLog.message(kError, kLogKoi8r, msg::kStreamOpenError);
      return kStepFailed;
    }
    const int32_t length = std::max(s->length(), 0);
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    const int32_t got = length > 0 ? s->read(bytes.data(), length) : 0;
    (void)index.closeStream(std::move(s));
    std::vector<DocId> docs;
    docs.reserve(size_t(got / 4));
    // Only whole four-byte ids are taken: 10 bytes read give two ids.
    for (int32_t off = 0; off + 4 <= got; off += 4) docs.push_back(les32(&bytes[size_t(off)]));
    if (docs.empty()) {
      gLog.message(kError, kLogKoi8r, msg::kEmptyDocumentSet);
      return kStepFailed;
    }
    // In ascending order, so that the splaying lookups in menuDocs stay
    // cheap.
    std::sort(docs.begin(), docs.end());
    // A date must contribute at least one document of run.menuDocs, or the whole range fails.
    // Documents added from earlier dates stay in the result, which changesExist relies on.
    bool any = false;
    for (DocId d : docs) {
      if (!run.menuDocs.seek(d)) continue;
      (void)result.add(d);
      any = true;
    }
    if (!any) {
      gLog.message(kError, kLogKoi8r, msg::kIntersectionError);
      return kStepFailed;
    }
  }
  // A page of the index that cannot be read ends the walk early: the
  // range's documents are not all known, and that is an index error.
  if (r == storage::kIndexPageFailure) {
    gLog.message(kError, kLogKoi8r, msg::kPeriodIndexError, index.name().c_str());
    return kStepFailed;
  }
  return kStepOk;
}

// If the latest date is Wednesday the 14th, s is Saturday the 17th and the 11th to the 16th are
// searched. With changes there, each day that has some becomes a period, newest first; otherwise,
// or when the latest date is itself a Saturday, the week from the 11th to the 17th is one period.
void computeHotPeriods(RubricatorRun& run) {
  run.hotPeriods.clear();
  std::optional<BaseDate> latest;
  for (int number : kPeriodIndexes) {
    Index* index = run.base->index(number);
    if (isUnreadable(index) || hasNoDates(*index)) continue;
    std::optional<BaseDate> last = lastDate(*index);
    if (last && (!latest || compareDates(*last, *latest) > 0)) latest = last;
  }
  // A date with a zero part cannot anchor the weeks, so the list stays empty.
  if (!latest || latest->year == 0 || latest->month == 0 || latest->day == 0) return;

  const bool saturday = weekday(*latest) == kSaturday;
  BaseDate s = *latest;
  while (weekday(s) != kSaturday) s = addDays(s, 1);
  if (saturday || !changesExist(run, addDays(s, -6), addDays(s, -1))) {
    run.hotPeriods.push_back(HotPeriod{addDays(s, -6), s});
  } else {
    for (int n = 0; n >= -6; --n) {
      const BaseDate day = addDays(s, n);
      if (changesExist(run, day, day)) run.hotPeriods.push_back(HotPeriod{day, day});
    }
  }
  // Five whole weeks follow whether or not they hold changes. With s on the 17th, the first runs
  // from the 4th to the 10th.
  for (int w = 1; w <= 5; ++w) run.hotPeriods.push_back(HotPeriod{addDays(s, -7 * w - 6), addDays(s, -7 * w)});
}

std::string periodText(const RubricatorRun& run, const HotPeriod& period) {
  // A single day is shown as starting the day before: the period of the 14th alone reads from the
  // 13th to the 14th. Only the text changes, not the range searched.
  const BaseDate from = compareDates(period.from, period.till) == 0 ? addDays(period.till, -1) : period.from;
  char text[256];
  std::snprintf(text, sizeof text, "%s %02d/%02d/%04d %s %02d/%02d/%04d", run.texts.periodStart.c_str(),
                int(from.day), int(from.month), int(from.year), run.texts.periodEnd.c_str(), int(period.till.day),
                int(period.till.month), int(period.till.year));
  return text;
}

int buildNewDocumentsMenu(RubricatorRun& run) {
  const int count = int(run.hotPeriods.size());
  if (count == 0) return kStepOk;
  // The ids from first on are set aside for the period documents, so the menu can link to them
  // before they exist. With first at 500 and six periods, they take 500 to 505 and counter starts
  // at 506.
  const int32_t first = nextServiceId();
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kMaxParagraphData]);
  if (!buffer) {
    gLog.message(kError, kLogKoi8r, msg::kParagraphMemoryError);
    return kStepFailed;
  }

  if (createServiceDocument(run, kNewDocumentsDoc, run.texts.newDocuments) != 1) return kStepFailed;
  const MenuSpacing spacing = leadBlanks(count);
  (void)blankParagraph(*run.writer, spacing.before);
  for (int i = 0; i < count; ++i) {
    layPaddedTitle(buffer.get(), periodText(run, run.hotPeriods[size_t(i)]));
    (void)writePaddedLink(*run.writer, buffer.get(), first + i);
    (void)blankParagraph(*run.writer, spacing.after);
  }
  run.countFailure(closeServiceDocument(run));

  int32_t counter = first + count;
  for (int b = 0; b < count; ++b) {
    const HotPeriod& period = run.hotPeriods[size_t(b)];
    if (createServiceDocument(run, first + b, periodText(run, period)) != 1) return kStepFailed;
    (void)blankParagraph(*run.writer, 7);
    int categories = 0;
    for (int j = 0; j < kPeriodCategories; ++j) {
      Index* index = run.base->index(kPeriodIndexes[j]);
      // Here an unreadable index stops the step, while computeHotPeriods and changesExist pass
      // over it.
      if (isUnreadable(index)) {
        gLog.message(kError, kLogKoi8r, msg::kPeriodIndexError, storage::kIndexCatalogue[size_t(kPeriodIndexes[j])].name);
        return kStepFailed;
      }
      if (hasNoDates(*index)) continue;  // adds no category
      storage::IdSet docs;
      if (documentsInRange(run, *index, period.from, period.till, docs) != kStepOk) return kStepFailed;
      const std::string& title = run.texts.categories[size_t(j)];
      layPaddedTitle(buffer.get(), title);
      // A list reported as empty is not counted, so a period with nothing but such lists gets the
      // "no changes" paragraph below. run.writer is tested again after the call because
      // writeLinkList works on the same run.
      if (writeLinkList(run, title, buffer.get(), toVector(docs), kListByCategory, counter) != kListEmpty) {
        if (run.writer) (void)blankParagraph(*run.writer, 1);
        ++categories;
      }
    }
    if (categories == 0 && run.writer) {
      (void)blankParagraph(*run.writer, 2);
      (void)writeTextParagraph(*run.writer, kParaNoChanges, run.texts.noChanges, false);
    }
    run.countFailure(closeServiceDocument(run));
  }
  // The shared counter moves past the period documents and whatever counter has reached through
  // the lists, so later service documents start beyond them.
  nextServiceId() = counter;
  return kStepOk;
}

}  // namespace veltra::rubricator
