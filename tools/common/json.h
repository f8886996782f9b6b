// A minimal JSON writer for the tools' --json output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace veltra::tools {

// Bytes from 0x80 up pass through unchanged, so the result is valid JSON only if the caller hands
// in UTF-8.
inline std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

// Builds one object or array at a time: {"a":1,"b":"x"}.
class Json {
 public:
  // The separator belongs before the bracket, since the new object or array is itself an element
  // of its parent. Setting first_ afterwards keeps a comma from its first member.
  Json& open(char bracket) {
    comma();
    out_ += bracket;
    first_ = true;
    return *this;
  }
  // One flag is enough for any nesting depth: a closed value always leaves its parent non-empty,
  // so the next sibling gets a comma.
  Json& close(char bracket) {
    out_ += bracket;
    first_ = false;
    return *this;
  }
  // Raises first_ again so that the value after the colon gets no comma: key("a").num(1).key("b")
  // gives "a":1,"b":
  Json& key(std::string_view k) {
    comma();
    out_ += jsonString(k) + ":";
    first_ = true;
    return *this;
  }
  Json& str(std::string_view v) { return raw(jsonString(v)); }
  Json& num(int64_t v) { return raw(std::to_string(v)); }
  Json& boolean(bool v) { return raw(v ? "true" : "false"); }
  Json& raw(std::string_view v) {
    comma();
    out_ += v;
    first_ = false;
    return *this;
  }
  const std::string& text() const { return out_; }

 private:
  void comma() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  std::string out_;
  bool first_ = true;
};

}  // namespace veltra::tools
