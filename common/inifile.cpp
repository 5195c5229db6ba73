/*
 * Parses INI text into a list of lines, each kept whole beside what Classify found in it, and
 * edits that list in place. Reads go through FindKey and cut the value out of the line by its
 * stored offset and length; writes replace just that stretch or insert new lines, and Text joins
 * bodies and terminators again. Whatever changes a body must therefore keep its offsets in step.
 * Nothing here writes to disk: the caller takes Text and saves it.
 */
#include "common/inifile.h"

#include <charconv>

#include "common/files.h"
#include "common/text.h"

namespace vek {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 letters
// would count as blank.
bool IsBlankByte(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// A line feed inside a value would be read back as a further line (and could
// forge keys), so it is written as a space. A lone carriage return ends no
// line here and stays.
std::string SingleLine(std::string_view value) {
  std::string out(value);
  for (char& c : out)
    if (c == '\n') c = ' ';
  return out;
}

}  // namespace

// Offsets count from the start of the whole body, indentation included, so that a write can leave
// the rest of the line alone. For "  Vol = 7 " the name is "Vol", eq is 6, valueStart 8 and
// valueLen 1.
void TMemIni::Classify(TLine& line, bool first) {
  const std::string& b = line.body;
  // The mark is skipped but stays in the body, so a header right after it is recognised and Text
  // still gives the mark back.
  size_t start = (first && StartsWith(b, kBom)) ? kBom.size() : 0;
  while (start < b.size() && IsBlankByte(b[start])) ++start;
  line.kind = lkOther;
  line.name.clear();
  if (start >= b.size() || b[start] == ';' || b[start] == '#') return;
  if (b[start] == '[') {
    size_t close = b.find(']', start + 1);
    // A header that is never closed stays lkOther, so the keys below it still belong to the
    // section before.
    if (close == std::string::npos) return;
    line.kind = lkSection;
    line.name = Trim(std::string_view(b).substr(start + 1, close - start - 1));
    return;
  }
  size_t eq = b.find('=', start);
  if (eq == std::string::npos) return;
  std::string key = Trim(std::string_view(b).substr(start, eq - start));
  if (key.empty()) return;
  size_t vs = eq + 1;
  while (vs < b.size() && IsBlankByte(b[vs])) ++vs;
  // Stopping at vs gives an all-blank value the length 0, with valueStart at the end of the body,
  // where a write can still put text.
  size_t ve = b.size();
  while (ve > vs && IsBlankByte(b[ve - 1])) --ve;
  line.kind = lkKey;
  line.name = std::move(key);
  line.valueStart = vs;
  line.valueLen = ve - vs;
}

void TMemIni::SetText(std::string_view text) {
  lines_.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    TLine line;
    if (nl == std::string_view::npos) {
      line.body.assign(text.substr(pos));
      pos = text.size();
    } else {
      size_t end = nl;
      // The test end > pos keeps the look back within this line; an empty first line would
      // otherwise index before the text.
      if (end > pos && text[end - 1] == '\r') {
        --end;
        line.eol = "\r\n";
      } else {
        line.eol = "\n";
      }
      line.body.assign(text.substr(pos, end - pos));
      pos = nl + 1;
    }
    Classify(line, lines_.empty());
    lines_.push_back(std::move(line));
  }
}

std::string TMemIni::Text() const {
  std::string out;
  for (const TLine& l : lines_) {
    out += l.body;
    out += l.eol;
  }
  return out;
}

// A section may appear in several blocks, and all of them are searched in order. Keys above the
// first header are not found under any section name, not even an empty one.
size_t TMemIni::FindKey(std::string_view section, std::string_view key) const {
  bool inSection = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const TLine& l = lines_[i];
    if (l.kind == lkSection)
      inSection = SameTextAscii(l.name, section);
    else if (inSection && l.kind == lkKey && SameTextAscii(l.name, key))
      return i;
  }
  return std::string::npos;
}

bool TMemIni::SectionExists(std::string_view section) const {
  for (const TLine& l : lines_)
    if (l.kind == lkSection && SameTextAscii(l.name, section)) return true;
  return false;
}

bool TMemIni::ValueExists(std::string_view section, std::string_view key) const {
  return FindKey(section, key) != std::string::npos;
}

std::optional<std::string> TMemIni::Value(std::string_view section, std::string_view key) const {
  size_t i = FindKey(section, key);
  if (i == std::string::npos) return std::nullopt;
  const TLine& l = lines_[i];
  return l.body.substr(l.valueStart, l.valueLen);
}

std::string TMemIni::ReadString(std::string_view section, std::string_view key,
                                const std::string& def) const {
  auto v = Value(section, key);
  return v ? *v : def;
}

int32_t TMemIni::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  auto v = Value(section, key);
  if (!v || v->empty()) return def;
  std::string_view s = *v;
  // from_chars takes a minus but no plus, so one plus is dropped here. "+-5" keeps its plus and is
  // thus refused instead of being read as -5.
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  int32_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole value must be used up: "12abc" gives def, not 12.
  if (ec != std::errc() || end != s.data() + s.size()) return def;
  return out;
}

bool TMemIni::ReadBool(std::string_view section, std::string_view key, bool def) const {
  auto v = Value(section, key);
  if (!v || v->empty()) return def;
  return (*v)[0] == '1';
}

std::string TMemIni::PreferredEol() const {
  if (!lines_.empty() && !lines_.front().eol.empty()) return lines_.front().eol;
  return "\n";
}

void TMemIni::WriteString(std::string_view section, std::string_view key,
                          std::string_view value) {
  const std::string v = SingleLine(value);
  size_t i = FindKey(section, key);
  if (i != std::string::npos) {
    TLine& l = lines_[i];
    if (std::string_view(l.body).substr(l.valueStart, l.valueLen) == v) return;
    l.body.replace(l.valueStart, l.valueLen, v);
    // Nothing before the value moved, so valueStart still holds and only the length changes.
    l.valueLen = v.size();
    return;
  }
  const std::string eol = PreferredEol();
  TLine keyLine;
  keyLine.body = std::string(key) + "=" + v;
  keyLine.eol = eol;
  Classify(keyLine, false);

  // Insertion point: after the last key of the section's first block.
  size_t header = std::string::npos;
  for (size_t j = 0; j < lines_.size(); ++j)
    if (lines_[j].kind == lkSection && SameTextAscii(lines_[j].name, section)) {
      header = j;
      break;
    }
  if (header != std::string::npos) {
    // Starts just below the header, for a section without keys. With the header at 0, a key at 1,
    // a blank line at 2 and the next header at 3, at becomes 2, and the blank line still parts the
    // sections.
    size_t at = header + 1;
    for (size_t j = header + 1; j < lines_.size() && lines_[j].kind != lkSection; ++j)
      if (lines_[j].kind == lkKey) at = j + 1;
    // The line above may be the last of the document and lack a terminator; the new key would then
    // run on from it.
    if (lines_[at - 1].eol.empty()) lines_[at - 1].eol = eol;
    lines_.insert(lines_.begin() + std::ptrdiff_t(at), std::move(keyLine));
    return;
  }

  // A new section goes at the end, separated from what precedes by a blank line.
  if (!lines_.empty()) {
    if (lines_.back().eol.empty()) lines_.back().eol = eol;
    // Writing y=2 to section B of "[A]\nx=1" gives "[A]\nx=1\n\n[B]\ny=2\n"; a document already
    // ending in a blank line gets no second one.
    if (!Trim(lines_.back().body).empty()) {
      TLine blank;
      blank.eol = eol;
      lines_.push_back(std::move(blank));
    }
  }
  TLine head;
  head.body = "[" + std::string(section) + "]";
  head.eol = eol;
  Classify(head, lines_.empty());
  lines_.push_back(std::move(head));
  lines_.push_back(std::move(keyLine));
}

void TMemIni::WriteInteger(std::string_view section, std::string_view key, int64_t value) {
  WriteString(section, key, std::to_string(value));
}

void TMemIni::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

std::optional<TMemIni> LoadIniFile(const std::string& path, uint64_t maxBytes) {
  auto bytes = ReadWholeFile(path, maxBytes);
  if (!bytes) return std::nullopt;
  return TMemIni(*bytes);
}

}  // namespace vek
