#include "core/json.h"

namespace orvik::json {

namespace {

// Builds the value tree while noting every key that an object is given twice.
class Builder : public nlohmann::json_sax<Value> {
 public:
  explicit Builder(Document& doc) : doc_(doc) {}

  bool null() override { return put(Value(nullptr)); }
  bool boolean(bool v) override { return put(Value(v)); }
  bool number_integer(number_integer_t v) override { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Value(v)); }
  bool string(string_t& v) override { return put(Value(std::move(v))); }
  bool binary(binary_t& v) override { return put(Value::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(Value::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    if (f.node->contains(k)) doc_.duplicates[f.path].push_back(k);
    f.key = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto close_bracket = what.find("] "); what.starts_with("[json.exception") && close_bracket != std::string::npos)
      what = what.substr(close_bracket + 2);
    // The library quotes the text it last read; documents can carry secrets (a token answer),
    // and error texts are shown and printed, so the quote is left out.
    if (auto quote = what.find("; last read: "); quote != std::string::npos) what.erase(quote);
    error_ = what;
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Value* node;
    std::string path;
    std::string key;
  };

  // Places `v` in the open container (or as the root); returns it and its location.
  std::pair<Value*, std::string> place(Value&& v) {
    if (frames_.empty()) {
      doc_.root = std::move(v);
      return {&doc_.root, std::string()};
    }
    Frame& f = frames_.back();
    if (f.node->is_array()) {
      f.node->push_back(std::move(v));
      return {&f.node->back(), child_path(f.path, f.node->size() - 1)};
    }
    Value& slot = (*f.node)[f.key];
    slot = std::move(v);
    return {&slot, child_path(f.path, f.key)};
  }
  bool put(Value&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Value&& v) {
    auto [node, path] = place(std::move(v));
    frames_.push_back(Frame{node, std::move(path), {}});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }

  Document& doc_;
  std::vector<Frame> frames_;
  std::string error_;
};

}  // namespace

Result<Document> parse(std::string_view text) {
  Document doc;
  Builder builder(doc);
  const bool ok = Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  if (!ok) return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return doc;
}

std::string type_name(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::string: return "string " + v.dump();
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Value::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Value::value_t::object: return "map";
    case Value::value_t::array: return "sequence";
    default: return "value";
  }
}

std::string child_path(const std::string& path, std::string_view key) {
  std::string out = path;
  out += '/';
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

std::string child_path(const std::string& path, std::size_t index) { return path + "/" + std::to_string(index); }

std::string at_suffix(const std::string& path) { return path.empty() ? std::string() : " at " + path; }

std::optional<std::string> duplicate_at(const ReadState& st, const std::string& path) {
  if (st.doc == nullptr) return std::nullopt;
  auto it = st.doc->duplicates.find(path);
  if (it == st.doc->duplicates.end() || it->second.empty()) return std::nullopt;
  return "duplicate field `" + it->second.front() + "`";
}

std::string dump_compact(const Value& v) {
  // nlohmann's object type is an ordered std::map, so keys already come in byte order.
  return v.dump(-1, ' ', false, Value::error_handler_t::replace);
}

}  // namespace orvik::json
