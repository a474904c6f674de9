// Failures travel as values carrying a text and a kind; nothing below cmd/
// throws across a module boundary or ends the process. The text is what gets
// reported; the kind is what callers decide on, so no caller compares texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace sqlserver {

// The failures some caller acts on differently from the rest. A failure that
// is only reported stays Other, also when it wraps one of these in its text.
enum class FailureKind : uint8_t {
  Other,
  // The stream ended at a packet boundary, or a message ended before its
  // tokens did: the connection is gone ("EOF").
  EndOfStream,
  // What the server sent breaks the protocol ("Invalid TDS stream: ...").
  InvalidStream,
  // A read ended by a stop request; nothing was consumed, so the stream is
  // still intact.
  StopRequested,
  // Memory ran out while holding the result; the response was left unread.
  OutOfMemory,
};

struct Failure {
  std::string text;
  FailureKind kind = FailureKind::Other;
};

inline Failure fail(std::string text, FailureKind kind = FailureKind::Other) {
  return Failure{std::move(text), kind};
}

// What the server sent breaks the protocol: "Invalid TDS stream: " followed
// by what is wrong.
inline Failure invalidStream(std::string_view what) {
  std::string text = "Invalid TDS stream: ";
  text.append(what);
  return fail(std::move(text), FailureKind::InvalidStream);
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }

  const std::string& error() const { return std::get<1>(state_).text; }
  FailureKind kind() const { return std::get<1>(state_).kind; }
  Failure failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

// Outcome of an operation that yields nothing but success or a failure.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Failure failure) : text_(std::move(failure.text)), kind_(failure.kind), failed_(true) {}

  static Status success() { return Status(); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return text_; }
  // Other while ok().
  FailureKind kind() const { return kind_; }
  Failure failure() const { return Failure{text_, kind_}; }

 private:
  // The text, the kind and the flag side by side: a Status stays as small as
  // the text alone with its flag, since every decoded value returns one.
  std::string text_;
  FailureKind kind_ = FailureKind::Other;
  bool failed_ = false;
};

}  // namespace sqlserver
