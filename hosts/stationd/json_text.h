#pragma once
// JSON text (RFC 8259) for the answers of ctl --json: objects and arrays
// written in order, strings escaped. Every string comes out as valid UTF-8:
// a byte that is no part of a UTF-8 character is written as U+FFFD, so a
// reader's parser never fails on a name the station could not convert.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltra {

class JsonText {
 public:
  JsonText& BeginObject() { return Open('{'); }
  JsonText& EndObject() { return Close('}'); }
  JsonText& BeginArray() { return Open('['); }
  JsonText& EndArray() { return Close(']'); }
  // Inside an object: the member's name; its value follows.
  JsonText& Key(std::string_view name);
  JsonText& String(std::string_view utf8);
  JsonText& Number(int64_t value);
  JsonText& Bool(bool value);
  JsonText& Null();

  // The text with a final line end.
  std::string Line() const { return text_ + "\n"; }

 private:
  void BeforeValue();
  JsonText& Open(char bracket);
  JsonText& Close(char bracket);

  std::string text_;
  // For each open object or array: whether it has a member yet.
  std::vector<bool> filled_;
  bool after_key_ = false;
};

// The string as a JSON string literal, quotes included.
std::string JsonString(std::string_view utf8);

}  // namespace veltra
