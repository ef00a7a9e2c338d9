// Log reader: the line loop of one parse and its section handlers.
#include "reader/ZOTOPAMeasure_LogReader.h"

#include <charconv>
#include <cstring>
#include <new>
#include <string>

#include "ZOTFile.h"
#include "ZOTHashDico.h"
#include "ZOTPLXMath.h"
#include "ZOTechAttribute.h"
#include "format/ZOTOPAMeasure_SummaryFormat.h"
#include "format/report_ZOTOPAMeasure.h"
#include "util/ZOTOPAMeasure_Console.h"

ZOTOPAMeasure_SectionKind ZOTOPAMeasure_KindOfTag(std::string_view tag) {
  using Kind = ZOTOPAMeasure_SectionKind;
  static constexpr std::string_view kPassedOver[] = {
      "@DLL",         "@GMLeaks",    "@GMErrors",        "@GMReplayAsynchronous",
      "@OpRelations", "@Operations", "@InMemory.GMPOOL", "@InMemory.GMClasses"};
  if (tag == "@ElucidationTags" || tag == "@ElucidationFeedbacks") return Kind::Elucidation;
  if (tag == "@CSI") return Kind::CSI;
  for (std::string_view passed : kPassedOver) {
    if (tag == passed) return Kind::PassedOver;
  }
  return Kind::KeyValue;
}

std::string_view ZOTOPAMeasure_Unquote(std::string_view text) {
  return ZOTOPAMeasure_TrimQuotePair(text);
}

namespace {

// Calls `onField(text)` for every comma-ended field of a data line, empty
// ones included; the line ends at a NUL or a line feed, and text after the
// last comma is not a field. Stops early when `onField` returns non-zero
// and returns that value.
template <class OnField>
long ForEachField(std::string_view line, OnField&& onField) {
  if (line.empty()) return 0;
  if (const void* end = std::memchr(line.data(), '\0', line.size())) {
    line = line.substr(0, static_cast<const char*>(end) - line.data());
  }
  if (const void* end = std::memchr(line.data(), '\n', line.size())) {
    line = line.substr(0, static_cast<const char*>(end) - line.data());
  }
  const char* start = line.data();
  const char* const stop = start + line.size();
  while (start < stop) {
    const char* comma = static_cast<const char*>(std::memchr(start, ',', stop - start));
    if (comma == nullptr) break;
    if (const long rc = onField(std::string_view(start, comma - start)); rc != 0) return rc;
    start = comma + 1;
  }
  return 0;
}

}  // namespace

long ZOTOPAMeasure_LogParse::ReadLines(int fileNumber) {
  char buffer[ZOTOPAMeasure_LineBufferSize];
  while (ZOTFGets(buffer, sizeof buffer, fileNumber) == 0) {
    if (ZOTFEof(fileNumber) == 0) break;
    if (const long rc = HandleLine(std::string_view(buffer, std::strlen(buffer))); rc != 0) {
      return rc;
    }
  }
  // A failed read is not the end of the log: what follows it was never seen.
  readError_ = ZOTFError(fileNumber);
  return 0;
}

long ZOTOPAMeasure_LogParse::HandleLine(std::string_view line) {
  // Trailing carriage returns and line feeds go, the first character stays:
  // a line of a lone line feed is an empty data line.
  size_t length = line.size();
  while (length > 1 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
  line = line.substr(0, length);

  if (!line.empty() && line.front() == '@') return Header(line);
  if (!section_) return 0;  // before the first header, or a section not accepted
  switch (kind_) {
    case ZOTOPAMeasure_SectionKind::PassedOver:
      return 0;
    case ZOTOPAMeasure_SectionKind::CSI:
      return CSILine(line);
    case ZOTOPAMeasure_SectionKind::KeyValue:
    case ZOTOPAMeasure_SectionKind::Elucidation:
      return KeyValueLine(line);
  }
  return 0;
}

void ZOTOPAMeasure_LogParse::Finish() {
  section_.reset();
  csi_.DropSet();
}

long ZOTOPAMeasure_LogParse::Header(std::string_view line) {
  section_.reset();
  kind_ = ZOTOPAMeasure_SectionKind::KeyValue;
  csi_.DropSet();

  const size_t comma = line.find(',');
  const std::string_view tag = line.substr(0, comma);
  const bool hasColumns = comma != std::string_view::npos;
  const std::string_view columns = hasColumns ? line.substr(comma + 1) : std::string_view();

  const ZOTHashDico* sections = filter_.sections;
  if (sections == nullptr || sections->Locate(tag) != nullptr) {
    section_ = ZOTRef<ZOTechSet>::Adopt(new (std::nothrow) ZOTechSet(tag));
    if (!section_) {
      ZOTPLXnull();
      return ZOT_FAIL;
    }
    report_._SectionList.Append(section_.get());
    lineCounter_ = 0;
  }

  kind_ = ZOTOPAMeasure_KindOfTag(tag);
  // The CSI set and its columns are made even when the section is not accepted.
  if (kind_ == ZOTOPAMeasure_SectionKind::CSI) return csi_.Header(report_, hasColumns, columns);
  return 0;
}

long ZOTOPAMeasure_LogParse::KeyValueLine(std::string_view line) {
  const bool elucidation = kind_ == ZOTOPAMeasure_SectionKind::Elucidation;
  const ZOTHashDico* keyWords = filter_.keyWords;
  ZOTRef<ZOTechAttribute> record;  // made at the line's first kept pair
  std::string_view key;
  bool nextIsValue = false;

  return ForEachField(line, [&](std::string_view field) -> long {
    if (field.empty()) return 0;
    if (!nextIsValue) {
      key = ZOTOPAMeasure_Unquote(field);
      nextIsValue = true;
      return 0;
    }
    nextIsValue = false;
    const std::string_view value = ZOTOPAMeasure_Unquote(field);
    if (!elucidation) {
      // Nothing below needs the key's descriptor when the pair is dropped.
      if (value.empty()) return 0;
      if (keyWords != nullptr && keyWords->Locate(key) == nullptr) return 0;
    }
    const ZOTechMeta meta(key, ZOTFormatUnicode, 1);
    if (elucidation) {
      elucidation_.Capture(meta, field);
      if (value.empty()) return 0;
      elucidation_.CaseStudy(report_, meta, value);
      if (keyWords != nullptr && keyWords->Locate(key) == nullptr) return 0;
    }

    if (!record) {
      char name[32] = "Line_";
      const auto end = std::to_chars(name + 5, name + sizeof name, ++lineCounter_).ptr;
      record = ZOTRef<ZOTechAttribute>::Adopt(
          new (std::nothrow) ZOTechAttribute(std::string_view(name, end - name)));
      if (!record) {
        ZOTPLXnull();
        return ZOT_FAIL;
      }
      section_->AddValue(record.get());
    }
    // The first value of a key in a line wins: the setter keeps a held one.
    std::string_view held;
    if (record->SetUnicode(meta, value, 0) != 0 && record->FindText(meta, held)) {
      std::string message(" -- Attribute of Key \"");
      message.append(key).append("\" already valuated ").append(held);
      ZOTOPAMeasure_Print(message);
    }
    return 0;
  });
}

long ZOTOPAMeasure_LogParse::CSILine(std::string_view line) {
  int position = 0;
  csi_.BeginLine(line.size());
  const long rc = ForEachField(line, [&](std::string_view field) -> long {
    return csi_.Field(++position, field, elucidation_);
  });
  csi_.EndLine();
  return rc;
}
