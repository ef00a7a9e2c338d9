// ZOTUnicodeString: byte-transparent text string.
#include "ZOTUnicodeString.h"

#include <cstdio>

namespace {

// Clamps a position given as int to [0, size].
size_t Clamp(int v, size_t size) {
  if (v <= 0) return 0;
  return static_cast<size_t>(v) > size ? size : static_cast<size_t>(v);
}

}  // namespace

int ZOTUnicodeString::SearchSubString(const ZOTUnicodeString& what, int from) const {
  if (from < 0) from = 0;
  if (static_cast<size_t>(from) > s_.size()) return -1;
  size_t p = s_.find(what.s_, static_cast<size_t>(from));
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

ZOTUnicodeString ZOTUnicodeString::SubString(int start, int count) const {
  size_t b = Clamp(start, s_.size());
  size_t n = count < 0 ? std::string::npos : static_cast<size_t>(count);
  return ZOTUnicodeString(std::string_view(s_).substr(b, n));
}

// Prints `number` through `format`, which may hold one integer directive
// ("%d", "%i", "%u", "%ld", "%lld", with flags and width). The directive is
// rebuilt here and given an argument of exactly its own type, so a format
// never sees an argument of another width. Other directives are copied as
// text; "%%" gives '%'.
void ZOTUnicodeString::BuildFromNum(long long number, const char* format) {
  std::string out;
  const char* f = format ? format : "";
  bool used = false;
  while (*f) {
    if (*f != '%') {
      out.push_back(*f++);
      continue;
    }
    if (f[1] == '%') {
      out.push_back('%');
      f += 2;
      continue;
    }
    // Parse "%[flags][width](|l|ll)(d|i|u)".
    const char* p = f + 1;
    std::string spec = "%";
    while (*p && std::string_view("-+ 0#").find(*p) != std::string_view::npos) spec.push_back(*p++);
    int widthDigits = 0;
    while (*p >= '0' && *p <= '9' && widthDigits < 3) {
      spec.push_back(*p++);
      ++widthDigits;
    }
    int longs = 0;
    while (*p == 'l' && longs < 2) {
      ++longs;
      ++p;
    }
    char conv = *p;
    if (used || (conv != 'd' && conv != 'i' && conv != 'u') || (*p >= '0' && *p <= '9')) {
      // Not a directive we print: keep its text as it stands.
      out.append(f, static_cast<size_t>(p - f));
      f = p;
      continue;
    }
    used = true;
    char buf[64];
    int n;
    if (longs == 0) {
      spec.push_back(conv);
      n = conv == 'u' ? std::snprintf(buf, sizeof buf, spec.c_str(), static_cast<unsigned>(number))
                      : std::snprintf(buf, sizeof buf, spec.c_str(), static_cast<int>(number));
    } else {
      spec += "ll";
      spec.push_back(conv);
      n = conv == 'u' ? std::snprintf(buf, sizeof buf, spec.c_str(),
                                      static_cast<unsigned long long>(number))
                      : std::snprintf(buf, sizeof buf, spec.c_str(), number);
    }
    if (n > 0)
      out.append(buf,
                 static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
    f = p + 1;
  }
  s_ = std::move(out);
}

int ZOTUnicodeString::ReplaceSubString(const ZOTUnicodeString& oldText,
                                       const ZOTUnicodeString& newText) {
  if (oldText.s_.empty()) return 0;
  size_t p = s_.find(oldText.s_);
  if (p == std::string::npos) return 0;
  s_.replace(p, oldText.s_.size(), newText.s_);
  return 1;
}

int ZOTUnicodeString::ReplaceAll(const ZOTUnicodeString& oldText, const ZOTUnicodeString& newText) {
  if (oldText.s_.empty()) return 0;
  int count = 0;
  std::string out;
  size_t from = 0;
  for (size_t p; (p = s_.find(oldText.s_, from)) != std::string::npos;
       from = p + oldText.s_.size()) {
    out.append(s_, from, p - from);
    out.append(newText.s_);
    ++count;
  }
  if (count == 0) return 0;
  out.append(s_, from, std::string::npos);
  s_ = std::move(out);
  return count;
}

void ZOTUnicodeString::Remove(int position, int count) {
  if (count <= 0) return;
  size_t b = Clamp(position, s_.size());
  s_.erase(b, static_cast<size_t>(count));
}
