/*
 * Supplies the fault report, the borrowed or owned names and the text comparisons behind the
 * ordered sets. Names and text records share one byte comparison, so both sort text alike and
 * treat null as empty.
 */
#include "storage/collections/ordered_set.h"

#include <cstring>

#include "support/log/logger.h"

namespace veltra::storage {

void reportContainerFault(const char* tag, const char* message) {
  support::fatalHandler(tag, "%s", message);
}

SetName SetName::borrow(const char* text) {
  SetName name;
  name.text_ = text;
  return name;
}

SetName SetName::copyOf(const char* text) {
  SetName name;
  if (text == nullptr) text = "";
  std::size_t n = std::strlen(text) + 1;
  name.owned_ = std::make_unique<char[]>(n);
  std::memcpy(name.owned_.get(), text, n);
  name.text_ = name.owned_.get();
  return name;
}

SetName::SetName(const SetName& other) {
  if (other.owned()) {
    *this = copyOf(other.text_);
  } else {
    text_ = other.text_;
  }
}

SetName& SetName::operator=(const SetName& other) {
  // Builds the copy first and then moves it in, so the old text survives a failed allocation.
  // Moving keeps the buffer's address, so text_ stays valid.
  if (this != &other) *this = SetName(other);
  return *this;
}

namespace {

int compareBytes(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  // Testing only *x for the end is enough, as a shorter `b` already differs there. "ab" against
  // "abc" stops at 0 and 'c' and gives -99.
  while (*x != 0 && *x == *y) {
    ++x;
    ++y;
  }
  return int(*x) - int(*y);
}

}  // namespace

int CompareNames::operator()(const SetName& a, const SetName& b) const {
  return compareBytes(a.text(), b.text());
}

int CompareTextRecords::operator()(const TextRecord& a, const TextRecord& b) const {
  int c = compareBytes(a.text, b.text);
  if (c != 0) return c;
  if (a.x != b.x) return a.x < b.x ? -1 : 1;
  if (a.y != b.y) return a.y < b.y ? -1 : 1;
  return 0;
}

}  // namespace veltra::storage
