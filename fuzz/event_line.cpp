// The event lines of the command-line modes: one line, no raw control characters, and the
// escapes read back to exactly the text that was sent.
#include "core/events.h"
#include "support.h"

using namespace orvik;

namespace {

// Reverses the escapes of a quoted text; nothing when the quoting is broken.
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (q[i] == '"') return std::nullopt;
    if (q[i] != '\\') {
      out += q[i];
      continue;
    }
    if (++i >= q.size()) return std::nullopt;
    switch (q[i]) {
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 'u': {
        const std::size_t close = q.find('}', i);
        if (i + 1 >= q.size() || q[i + 1] != '{' || close == std::string_view::npos) return std::nullopt;
        const unsigned code = static_cast<unsigned>(std::stoul(std::string(q.substr(i + 2, close - i - 2)), nullptr, 16));
        if (code < 0x80) out += static_cast<char>(code);
        else {
          out += static_cast<char>(0xC0 | (code >> 6));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
        i = close;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string line = event_line(event::Log{text});
  for (unsigned char c : line)
    if (c < 0x20 || c == 0x7F) fuzz::fault("a raw control character in an event line");
  if (!line.starts_with("Log(") || !line.ends_with(")")) fuzz::fault("not a Log line");
  auto back = unquote(std::string_view(line).substr(4, line.size() - 5));
  if (!back || *back != text) fuzz::fault("the escapes do not read back");
  return 0;
}
