// The result of an operation whose failure has something to say: ok, or a
// numbered code together with the text that explains it (for the writer the
// codes 1024..2047 with their log texts). Errors travel back to the caller
// as these values, never through process-wide state; the caller reports the
// text where it belongs (the splitter: into its log).
//
// An ok status is an int and a null pointer: returning one and testing
// ok() is a plain branch on that int, cheap enough for per-key paths. Only
// a failure allocates its text; should even that fail, the code stays and
// the text is empty. `fixed` statuses point at a text that lives as long as
// the program (the out-of-memory text) and allocate nothing.
//
// The type is [[nodiscard]]: a status that is dropped is a compile error
// unless it is cast to void on purpose.
//
// Result<T> is an object an operation makes (owned, on the heap) together
// with the status of the making: the object, or none and the reason. An
// operation may also make nothing without failing (an index that is not
// there): no object and an ok status.
#pragma once

#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

namespace veltra::support {

class [[nodiscard]] Status {
 public:
  Status() noexcept = default;
  // A failure (code != 0) with its text; code 0 gives an ok status.
  Status(int code, std::string_view text) noexcept : code_(code) {
    if (code != 0) own(text);
  }
  // A failure whose text is a literal (nothing is allocated).
  static Status fixed(int code, const char* literal) noexcept {
    Status s;
    s.code_ = code;
    s.fixed_ = code != 0 ? literal : nullptr;
    return s;
  }

  // The system's error number behind a failure of a file operation (0 when
  // none): kept beside the text, which is the operation's own.
  Status&& withSystemError(int error) && noexcept {
    if (code_ != 0) system_ = error;
    return std::move(*this);
  }
  int systemError() const { return system_; }

  Status(const Status& other) noexcept : code_(other.code_), system_(other.system_), fixed_(other.fixed_) {
    if (other.owned_) own(other.owned_.get());
  }
  Status& operator=(const Status& other) noexcept {
    if (this != &other) *this = Status(other);
    return *this;
  }
  Status(Status&&) noexcept = default;
  Status& operator=(Status&&) noexcept = default;
  ~Status() = default;

  bool ok() const { return code_ == 0; }
  // True when ok, so that `if (!doSomething())` reads "when it failed".
  explicit operator bool() const { return code_ == 0; }
  int code() const { return code_; }
  // The text ("" for ok); valid as long as the status.
  std::string_view text() const {
    if (owned_) return owned_.get();
    return fixed_ ? fixed_ : "";
  }

 private:
  void own(std::string_view text) noexcept {
    if (text.empty()) return;
    owned_.reset(new (std::nothrow) char[text.size() + 1]);
    if (!owned_) return;
    std::memcpy(owned_.get(), text.data(), text.size());
    owned_[text.size()] = 0;
  }

  int code_ = 0;
  int system_ = 0;
  const char* fixed_ = nullptr;
  std::unique_ptr<char[]> owned_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(std::unique_ptr<T> object) noexcept : object_(std::move(object)) {}  // NOLINT: implicit on purpose
  Result(Status failure) noexcept : status_(std::move(failure)) {}            // NOLINT: implicit on purpose
  Result() noexcept = default;

  explicit operator bool() const { return object_ != nullptr; }
  T& operator*() const { return *object_; }
  T* operator->() const { return object_.get(); }
  T* get() const { return object_.get(); }
  const Status& status() const { return status_; }
  // Hands the object over (the result is left empty).
  std::unique_ptr<T> take() { return std::move(object_); }

 private:
  std::unique_ptr<T> object_;
  Status status_;
};

}  // namespace veltra::support
