// Operator options: "OutOfProcess=", "Sections=", "KeyWords=".
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "ZOTEnv.h"
#include "ZOTHashDico.h"
#include "format/ZOTOPAMeasure_OptionNames.h"
#include "oper_ZOTOPAMeasure.h"
#include "util/ZOTOPAMeasure_Console.h"

ZOTHashDico* oper_ZOTOPAMeasure::_Sections = nullptr;
ZOTHashDico* oper_ZOTOPAMeasure::_KeyWords = nullptr;

ZOTHashDico*& ZOTOPAMeasure_SectionNames() { return oper_ZOTOPAMeasure::_Sections; }
ZOTHashDico*& ZOTOPAMeasure_KeyWordNames() { return oper_ZOTOPAMeasure::_KeyWords; }

namespace {

// Only this much of a list value is split into names.
constexpr size_t kMaxListValue = 4095;

// The value of the first occurrence of `key` (also inside a longer word):
// the characters after it up to the next space, or to the end. False when
// the key does not occur.
bool FindOptionValue(const ZOTUnicodeString& options, const char* key, ZOTUnicodeString& value) {
  const ZOTUnicodeString keyText(key);
  const int at = options.SearchSubString(keyText);
  if (at < 0) return false;
  const int start = at + keyText.GetLengthInChar();
  const int space = options.SearchSubString(ZOTUnicodeString(" "), start);
  value = options.SubString(start, space < 0 ? -1 : space - start);
  return true;
}

// Reads a decimal integer as atoi does (leading blanks, an optional sign,
// the leading digits; 0 without digits), but saturates at the int range
// instead of overflowing.
int ReadDecimal(const char* text) {
  const long long n = std::strtoll(text, nullptr, 10);
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return static_cast<int>(n);
}

// Splits the first 4095 characters of `value` at every "|" and inserts each
// non-empty name into *dico with `marker`, creating the dictionary on the
// first name. A dictionary that cannot be created leaves the name out.
void InsertNames(const ZOTUnicodeString& value, ZOTHashDico*& dico, void* marker) {
  const char* text = value.ConvertToChar();
  if (text == nullptr) return;
  std::string_view rest(text, strnlen(text, kMaxListValue));
  while (true) {
    const size_t bar = rest.find('|');
    const std::string_view name = rest.substr(0, bar);
    if (!name.empty()) {
      if (dico == nullptr) {
        try {
          dico = new (std::nothrow) ZOTHashDico(128);
        } catch (const std::bad_alloc&) {
          dico = nullptr;
        }
      }
      if (dico != nullptr) {
        try {
          dico->Insert(name, marker);
        } catch (const std::bad_alloc&) {
          // The name is passed over, as when the dictionary is missing.
        }
      }
    }
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
}

}  // namespace

long oper_ZOTOPAMeasure::InitOptions(const ZOTUnicodeString& options) {
  ZOTOPAMeasure_Print("<-  oper_ZOTOPAMeasure::InitOptions Options=" +
                      ZOTOPAMeasure_Quoted(options.View()));

  ZOTUnicodeString value;
  if (FindOptionValue(options, "OutOfProcess=", value)) {
    _NbProcess = 1;
    const int n = ReadDecimal(value.CastToCharPtr());
    if (n < 0) {
      _NbProcess = static_cast<uint32_t>(ZOTThreads::GetProcessorsNumber());
    } else if (n > 0) {
      _NbProcess = static_cast<uint32_t>(n);
    }
  }
  if (FindOptionValue(options, "Sections=", value)) {
    InsertNames(value, _Sections, reinterpret_cast<void*>(1));
  }
  if (FindOptionValue(options, "KeyWords=", value)) {
    InsertNames(value, _KeyWords, reinterpret_cast<void*>(2));
  }
  return ZOT_OK;
}
