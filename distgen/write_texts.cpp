// The texts: made and packed on worker threads, written into the `.ndt`
// file by the writing thread in DocId order.
#include "distgen/base_writer_impl.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "distgen/lexicon.h"
#include "distgen/rng.h"
#include "storage/documents/document_format.h"

namespace veltra::distgen {

// Worker threads claim document indexes from a shared counter, make each text outside the lock and
// park it in a ring of 512 slots. The calling thread empties the slots in index order, writes the
// pages and keeps the runs, blocks and word lists of each document. One mutex guards the ring,
// both counters and the stop flag. The page file, docs_ and context_ are touched by the calling
// thread alone and need no lock. A failed write shows up in error_, which ends the loop and stops
// the workers.
bool Writer::writePages(const TextOut& text, DocOut& out, bool split) {
  st::PagedFile* ndt = db_.textFile();
  const int32_t pages = text.pageCount();
  // `first` is a page number in the file, `from` a page index within the text. The run record is
  // added only once all its pages are written.
  auto writeRun = [&](int32_t first, int32_t count, int32_t from) {
    for (int32_t k = 0; k < count; ++k)
      if (ndt->writePage(first + k, text.pages.data() + size_t(from + k) * st::kNdtPageSize) < 0) return false;
    uint8_t run[st::kRunRecordSize];
    st::putRunRecord(run, first, count);
    out.runs.insert(out.runs.end(), run, run + st::kRunRecordSize);
    return true;
  };
  if (split && pages >= 2) {
    // A text edited after it was first written: two runs with a freed page
    // between them.
    int32_t head = pages / 2;
    // With 5 pages the head run takes text pages 0 and 1, and the second run takes pages 2 to 4.
    int32_t first = ndt->allocPages(head);
    int32_t gap = ndt->allocPages(1);
    int32_t second = ndt->allocPages(pages - head);
    if (first < 1 || gap < 1 || second < 1) return fail("no pages for a text in the .ndt file");
    std::vector<uint8_t> zero(st::kNdtPageSize, 0);
    if (!writeRun(first, head, 0) || ndt->writePage(gap, zero.data()) < 0 || !writeRun(second, pages - head, head) ||
        ndt->freePage(gap) != 1)
      return fail("a text page cannot be written");
    return true;
  }
  // Runs hold at most 32767 pages each.
  int32_t done = 0;
  // 40000 pages become runs of 32767 and 7233; a text without pages gets no run and still
  // succeeds.
  while (done < pages) {
    int32_t count = std::min<int32_t>(pages - done, st::kMaxRunPages);
    int32_t first = ndt->allocPages(count);
    if (first < 1) return fail("no pages for a text in the .ndt file");
    if (!writeRun(first, count, done)) return fail("a text page cannot be written");
    done += count;
  }
  return true;
}

void Writer::consume(size_t index, TextOut& text) {
  const DocPlan& d = plan_.docs[index];
  DocOut& out = docs_[index];
  // The choice hangs on the seed and the document id, not on which worker made the text.
  bool split = (forSeed(plan_.seed, 7, uint64_t(d.id)) % 50) == 0;
  if (!writePages(text, out, split)) return;
  out.blocks = std::move(text.blocks);
  out.paragraphs = text.paragraphs;
  out.textBytes = text.textBytes;
  out.subNames = std::move(text.subNames);
  textBytes_ += text.textBytes;
  // Calls come in plan order, so each word's list keeps that order.
  for (uint16_t w : text.words) context_[w].push_back(d.id);
}

// Texts are made and packed by worker threads, in any order, and written by
// this thread in DocId order, so the `.ndt` file does not depend on timing.
bool Writer::writeTexts() {
  const size_t n = plan_.docs.size();
  docs_.assign(n, DocOut{});
  context_.assign(Lexicon::get().words().size(), {});
  const int workers = std::clamp(options_.threads, 1, 16);
  const size_t window = 512;
  struct Slot {
    TextOut text;
    bool ready = false;
  };
  std::vector<Slot> slots(window);
  std::mutex mutex;
  std::condition_variable produced, consumed;
  size_t next = 0, written = 0;
  bool stop = false;

  auto work = [&]() {
    TextMaker maker(plan_);
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> lock(mutex);
        // Indexes i and i + 512 share a slot, so index 512 cannot be claimed until `written`
        // reaches 1. Without this limit a worker could overwrite a text not yet taken.
        consumed.wait(lock, [&] { return stop || next >= n || next < written + window; });
        if (stop || next >= n) return;
        i = next++;
      }
      TextOut local;
      maker.make(plan_.docs[i], local);
      {
        std::lock_guard<std::mutex> lock(mutex);
        slots[i % window].text = std::move(local);
        slots[i % window].ready = true;
      }
      produced.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < workers; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads; with none, this thread makes the texts
    }
  }
  std::unique_ptr<TextMaker> inlineMaker;
  if (threads.empty()) inlineMaker = std::make_unique<TextMaker>(plan_);
  bool ok = true;
  for (size_t i = 0; i < n && ok; ++i) {
    TextOut text;
    if (inlineMaker) {
      inlineMaker->make(plan_.docs[i], text);
    } else {
      std::unique_lock<std::mutex> lock(mutex);
      produced.wait(lock, [&] { return slots[i % window].ready; });
      text = std::move(slots[i % window].text);
      // The flag must drop before `written` advances, or the next text for this slot could be
      // mistaken for ready.
      slots[i % window].ready = false;
    }
    consume(i, text);
    ok = error_.empty();
    {
      std::lock_guard<std::mutex> lock(mutex);
      written = i + 1;
      if (!ok) stop = true;
    }
    consumed.notify_all();
    if ((i & 255) == 0 || i + 1 == n) report("texts", int64_t(i + 1), int64_t(n));
  }
  {
    // Setting the flag under the mutex keeps a worker from missing it between its test and its
    // sleep. The joins must finish before the locals that the workers reference go away.
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  consumed.notify_all();
  for (std::thread& t : threads) t.join();
  return ok;
}

}  // namespace veltra::distgen
