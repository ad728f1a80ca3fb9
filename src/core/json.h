#pragma once
// Strict reading of JSON documents into typed records.
//
// A record type T is described by a specialisation of `json::Record<T>`:
//
//   template <> struct json::Record<Artifact> {
//     static constexpr std::string_view name = "Artifact";
//     static void fields(json::Fields& f, Artifact& a) {
//       f.optional("path", a.path);
//       f.required("url", a.url);
//     }
//   };
//
// Keys a record does not list are ignored. A key given twice, a missing required key, a value
// of the wrong type, a number out of range and text after the document are rejected with a
// message naming the record, the field and where in the document it is.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace orvik::json {

using Value = nlohmann::json;

/// A parsed document: its value tree and the keys that were given twice, by object location.
struct Document {
  Value root;
  std::map<std::string, std::vector<std::string>> duplicates;
};

/// Parses one JSON value followed by nothing but white space.
Result<Document> parse(std::string_view text);

template <class T>
struct Record;

template <class T, class = void>
struct IsRecord : std::false_type {};
template <class T>
struct IsRecord<T, std::void_t<decltype(Record<T>::name)>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

/// Shared state of one read: the document's duplicate table and the first error met.
struct ReadState {
  const Document* doc = nullptr;
  std::optional<Error> error;
};

std::string type_name(const Value& v);
std::string child_path(const std::string& path, std::string_view key);
std::string child_path(const std::string& path, std::size_t index);
std::string at_suffix(const std::string& path);

template <class T>
std::optional<std::string> read_value(ReadState& st, const Value& v, const std::string& path, T& out);

/// The fields of one object being read as a record.
class Fields {
 public:
  Fields(ReadState& st, const Value& object, std::string path, std::string_view record)
      : st_(st), object_(object), path_(std::move(path)), record_(record) {}

  /// A key that must be present (and, for an optional type, may be null).
  template <class T>
  void required(std::string_view key, T& out) {
    if (st_.error) return;
    auto it = object_.find(std::string(key));
    if (it == object_.end()) {
      set_error("missing field `" + std::string(key) + "`" + at_suffix(path_));
      return;
    }
    read_field(key, *it, out);
  }

  /// A key that may be absent. For std::optional, null counts as absent; for lists, maps and
  /// booleans, absence leaves the default and a present value must have the proper type.
  template <class T>
  void optional(std::string_view key, T& out) {
    if (st_.error) return;
    auto it = object_.find(std::string(key));
    if (it == object_.end()) return;
    read_field(key, *it, out);
  }

  /// The object's raw value, for records that look at keys themselves.
  const Value& object() const { return object_; }
  const std::string& path() const { return path_; }
  bool ok() const { return !st_.error; }
  /// Ends the read with a message about this record.
  void set_error(std::string message) {
    if (!st_.error) st_.error = Error(std::string("struct ") + std::string(record_) + ": " + std::move(message));
  }

 private:
  template <class T>
  void read_field(std::string_view key, const Value& v, T& out) {
    const std::string p = child_path(path_, key);
    if (auto msg = read_value(st_, v, p, out)) set_error("field `" + std::string(key) + "`: " + *msg + at_suffix(p));
  }

  ReadState& st_;
  const Value& object_;
  std::string path_;
  std::string_view record_;
};

/// Checks for keys given twice in the object at `path`; returns the message for the first.
std::optional<std::string> duplicate_at(const ReadState& st, const std::string& path);

template <class U>
std::optional<std::string> read_unsigned(const Value& v, U& out, const char* expected) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<U>::max())
      return "invalid value: integer `" + std::to_string(n) + "`, expected " + expected;
    out = static_cast<U>(n);
    return std::nullopt;
  }
  if (v.is_number_integer())
    return "invalid value: integer `" + std::to_string(v.get<std::int64_t>()) + "`, expected " + expected;
  return "invalid type: " + type_name(v) + ", expected " + expected;
}

/// Reads `v` into `out`; returns a message (without location) when it does not fit, or
/// nothing when it was read or when a nested read recorded its own error in `st`.
template <class T>
std::optional<std::string> read_value(ReadState& st, const Value& v, const std::string& path, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return "invalid type: " + type_name(v) + ", expected a string";
    out = v.get_ref<const std::string&>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return "invalid type: " + type_name(v) + ", expected a boolean";
    out = v.get<bool>();
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return read_unsigned(v, out, "u32");
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return read_unsigned(v, out, "u64");
  } else if constexpr (std::is_same_v<T, Value>) {
    out = v;
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return std::nullopt;
    }
    typename T::value_type inner{};
    auto msg = read_value(st, v, path, inner);
    if (!msg && !st.error) out = std::move(inner);
    return msg;
  } else if constexpr (IsRecord<T>::value) {
    if (!v.is_object()) return "invalid type: " + type_name(v) + ", expected struct " + std::string(Record<T>::name);
    if (auto dup = duplicate_at(st, path)) {
      if (!st.error) st.error = Error("struct " + std::string(Record<T>::name) + ": " + *dup + at_suffix(path));
      return std::nullopt;
    }
    Fields f(st, v, path, Record<T>::name);
    Record<T>::fields(f, out);
  } else if constexpr (requires { typename T::key_type; typename T::mapped_type; }) {
    if (!v.is_object()) return "invalid type: " + type_name(v) + ", expected a map";
    if (auto dup = duplicate_at(st, path)) return dup;
    out.clear();
    for (auto it = v.begin(); it != v.end() && !st.error; ++it) {
      typename T::mapped_type item{};
      const std::string p = child_path(path, it.key());
      if (auto msg = read_value(st, it.value(), p, item)) return "entry `" + it.key() + "`: " + *msg;
      out.emplace(it.key(), std::move(item));
    }
  } else if constexpr (requires(T t, typename T::value_type item) { t.push_back(std::move(item)); }) {
    if (!v.is_array()) return "invalid type: " + type_name(v) + ", expected a sequence";
    out.clear();
    for (std::size_t i = 0; i < v.size() && !st.error; ++i) {
      typename T::value_type item{};
      if (auto msg = read_value(st, v[i], child_path(path, i), item))
        return "element " + std::to_string(i) + ": " + *msg;
      out.push_back(std::move(item));
    }
  } else {
    static_assert(sizeof(T) == 0, "no JSON reader for this type");
  }
  return std::nullopt;
}

/// Reads the whole document as a T.
template <class T>
Result<T> read(const Document& doc) {
  ReadState st{&doc, std::nullopt};
  T out{};
  if (auto msg = read_value(st, doc.root, std::string(), out)) return fail(*msg);
  if (st.error) return fail(*st.error);
  return out;
}

/// Parses `text` and reads it as a T.
template <class T>
Result<T> read_text(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return fail(doc.error());
  return read<T>(*doc);
}

/// Writes `v` compactly with the keys of every object in ascending byte order.
std::string dump_compact(const Value& v);

}  // namespace orvik::json
