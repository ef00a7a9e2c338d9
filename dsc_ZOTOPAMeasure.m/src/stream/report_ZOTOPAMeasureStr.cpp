// The report stream: WriteSite and ReadSite, mirror images of the layout in
// report_ZOTOPAMeasureStr.h.
//
// A stream file is input that another process wrote: it may be truncated,
// empty, corrupted, or left by a slave that crashed. ReadSite therefore
// checks every count and length against the bytes the stream still holds
// before it loops or allocates, reads everything into a scratch copy, and
// replaces the report's content only when the whole stream was valid.
#include "stream/report_ZOTOPAMeasureStr.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "VizoDuvoTemp.h"
#include "ZOTError.h"
#include "ZOTFile.h"
#include "ZOTHashDico.h"
#include "ZOTMathStream.h"
#include "ZOTPLXMath.h"
#include "ZOTechAttribute.h"
#include "ZOTechSet.h"
#include "format/ZOTOPAMeasure_OptionNames.h"
#include "format/report_ZOTOPAMeasure.h"
#include "util/ZOTOPAMeasure_Console.h"
#include "util/ZOTOPAMeasure_Slot.h"

namespace report_ZOTOPAMeasureStr {

long StreamFileName(VizoDuvoReport& report, ZOTUnicodeString& name) {
  // The name WriteTemporaryFile and ReadTemporaryFile use.
  if (report.GetReportTemporaryFile(name) != 0) {
    name.Empty();
    return ZOT_FAIL;
  }
  return ZOT_OK;
}

long ReadLogPath(const ZOTUnicodeString& streamFile, std::string& logPath) {
  logPath.clear();
  std::string bytes;
  if (ZOTReadWholeFile(streamFile, bytes) != 0) return ZOT_FAIL;
  ZOTPLXStream stream(std::move(bytes));
  ZOTStreamHeaderPos outer;
  if (!stream.GetImpl() ||
      stream.OpenReadStreamHeader(outer, kOuterVersion, kOuterVersion, "") != 0 ||
      stream.ReadString(logPath, "") != 0) {
    logPath.clear();
    return ZOT_FAIL;
  }
  return ZOT_OK;
}

}  // namespace report_ZOTOPAMeasureStr

namespace {

using namespace report_ZOTOPAMeasureStr;

std::string CountsLine(const char* head, int sections, int summaries) {
  std::string line(head);
  line += "  # Section = ";
  line += std::to_string(sections);
  line += "  # Summary = ";
  line += std::to_string(summaries);
  return line;
}

// ---- Writing --------------------------------------------------------------

// Writes `set` as I32 n followed by the n bytes of its saved form, saved
// straight into the stream (no copy of the bytes), n patched once known.
long WriteSavedSet(ZOTPLXStream& stream, const ZOTechSet& set) {
  ZOTMathStreamImpl* impl = stream.GetImpl();
  if (!impl) {
    ZOTPLXnull();
    return ZOT_FAIL;
  }
  impl->BootSingleVersion();
  const size_t at = impl->Written();
  if (stream.WriteLong(0, "") < 0) return ZOT_FAIL;
  if (set.Save(stream) < 0) {
    ZOTOPAMeasure_Print("<** report_ZOTOPAMeasure::WriteSite  ");
    return ZOT_FAIL;
  }
  const size_t n = impl->Written() - at - 4;
  if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    ZOTOPAMeasure_Print("<** report_ZOTOPAMeasure::WriteSite  ");
    return ZOT_FAIL;
  }
  impl->PatchU32(at, static_cast<uint32_t>(n));
  return impl->Failed() ? ZOT_FAIL : ZOT_OK;
}

// Header(0) around the block of `element`: its saved set, or n = 0 when it is
// not a set.
long WriteBlock(ZOTPLXStream& stream, ZOTechGet* element) {
  ZOTStreamHeaderPos pos;
  if (stream.OpenWriteStreamHeader(pos, kBlockVersion, kBlockVersion, "") < 0) return ZOT_FAIL;
  ZOTechSet* set = element ? element->IsASet() : nullptr;
  if (set) {
    if (WriteSavedSet(stream, *set) != ZOT_OK) return ZOT_FAIL;
  } else if (stream.WriteLong(0, "") < 0) {
    return ZOT_FAIL;
  }
  return stream.CloseWriteStreamHeader(pos, kBlockVersion, kBlockVersion, "") < 0 ? ZOT_FAIL
                                                                                  : ZOT_OK;
}

// Fields 4-5 or 6-7: the count, then every key in visiting order.
long WriteNames(ZOTPLXStream& stream, const ZOTHashDico* dico) {
  const uint32_t count = dico ? static_cast<uint32_t>(dico->GetNbEntries()) : 0;
  if (stream.WriteULong(count, "") < 0) return ZOT_FAIL;
  if (!dico) return ZOT_OK;
  size_t cursor = 0;
  std::string_view key;
  void* value = nullptr;
  uint32_t written = 0;
  while (written < count && dico->Next(cursor, key, value)) {
    if (stream.GetImpl()->WriteUnicode(ZOTUnicodeString(key)) < 0) return ZOT_FAIL;
    ++written;
  }
  return written == count ? ZOT_OK : ZOT_FAIL;
}

// Fields 11-12 or 13-14.
long WriteList(ZOTPLXStream& stream, const ZOTListValZOTechGet_var& list) {
  const int count = list.Size();
  if (stream.WriteLong(count, "") < 0) return ZOT_FAIL;
  for (int i = 1; i <= count; ++i) {
    if (WriteBlock(stream, list[i]) != ZOT_OK) return ZOT_FAIL;
  }
  return ZOT_OK;
}

// ---- Reading --------------------------------------------------------------

// What a stream holds, read aside before it replaces the report's content.
struct StreamContent {
  std::string logPath;
  ZOTUnicodeString tempFile;
  ZOTUnicodeString tempPrefix;
  std::vector<ZOTUnicodeString> sections;
  std::vector<ZOTUnicodeString> keyWords;
  ZOTUnicodeString fileName;
  ZOTRef<ZOTechAttribute> caseStudy;
  std::vector<ZOTRef<ZOTechSet>> sectionSets;
  std::vector<ZOTRef<ZOTechSet>> csiSets;
};

[[noreturn]] void ThrowNoMemory(size_t bytes, int line) {
  ZOTError::Throw(ZOTPLXNoMoreMemoryError(bytes, kSourceUnit, line));
}

// Reads the fields of one stream. Every failed read names the field it stopped
// at (`where`); nothing after a failure is read.
class StreamReader {
 public:
  // A quiet reader prints nothing: its caller reads the stream again, aloud,
  // when this read fails.
  explicit StreamReader(ZOTPLXStream& stream, bool quiet = false) : s_(stream), quiet_(quiet) {}

  const char* where() const { return where_; }

  bool Fail(const char* where) {
    where_ = where;
    return false;
  }

  bool Text8(std::string& out, const char* field) {
    return s_.ReadString(out, "") == 0 || Fail(field);
  }

  bool Text8(ZOTUnicodeString& out, const char* field) { return Text8(out.Mutable(), field); }

  bool Unicode(ZOTUnicodeString& out, const char* field) {
    return s_.GetImpl()->ReadUnicode(out) == 0 || Fail(field);
  }

  // A U32 count of Unicode names, each at least kMinUnicodeBytes long.
  bool Names(std::vector<ZOTUnicodeString>& out, const char* countField, const char* field) {
    uint32_t count = 0;
    if (s_.ReadULong(count, "") != 0) return Fail(countField);
    if (count > s_.Remaining() / kMinUnicodeBytes) return Fail(countField);
    out.resize(count);
    for (ZOTUnicodeString& name : out) {
      if (!Unicode(name, field)) return false;
    }
    return true;
  }

  // An I32 count of blocks, each at least kMinBlockBytes long.
  bool BlockCount(int32_t& count, const char* field) {
    if (s_.ReadLong(count, "") != 0) return Fail(field);
    if (count < 0 || static_cast<size_t>(count) > s_.Remaining() / kMinBlockBytes) {
      return Fail(field);
    }
    return true;
  }

  bool Flag(int32_t& flag, const char* field) { return s_.ReadLong(flag, "") == 0 || Fail(field); }

  enum class Block { kBad, kOpenFailed, kOk };

  // Header(0) around one block. `set` is the set rebuilt from its bytes, or
  // stays null for n = 0. kOpenFailed: the bytes are no saved set.
  Block ReadBlock(ZOTRef<ZOTechSet>& set, const char* field) {
    ZOTStreamHeaderPos pos;
    if (s_.OpenReadStreamHeader(pos, kBlockVersion, kBlockVersion, "") != 0) {
      Fail(field);
      return Block::kBad;
    }
    int32_t n = 0;
    if (s_.ReadLong(n, "") != 0 || n < 0 || static_cast<size_t>(n) > s_.Remaining()) {
      Fail(field);
      return Block::kBad;
    }
    if (n > 0) {
      // The block is read where it lies in the stream's bytes, not copied.
      std::string_view bytes;
      if (s_.GetImpl()->Take(static_cast<size_t>(n), bytes) != 0) {
        Fail(field);
        return Block::kBad;
      }
      ZOTechSet* made = new (std::nothrow) ZOTechSet(std::string_view("DataLinks"));
      if (!made) ThrowNoMemory(sizeof(ZOTechSet), __LINE__);
      set = ZOTRef<ZOTechSet>::Adopt(made);
      ZOTMathStream memory(bytes.data(), bytes.size(), nullptr);
      if (set->Open(nullptr, memory) < 0) {
        Fail(field);
        return Block::kOpenFailed;
      }
    }
    if (s_.CloseReadStreamHeader(pos, kBlockVersion, kBlockVersion, "") != 0) {
      Fail(field);
      return Block::kBad;
    }
    return Block::kOk;
  }

  // Fields 11-12 or 13-14: the count and its blocks; sets of n > 0 are kept.
  bool Sets(std::vector<ZOTRef<ZOTechSet>>& out, const char* countField, const char* field) {
    int32_t count = 0;
    if (!BlockCount(count, countField)) return false;
    out.reserve(static_cast<size_t>(count));
    for (int32_t i = 1; i <= count; ++i) {
      ZOTRef<ZOTechSet> set;
      Block b = ReadBlock(set, field);
      if (b == Block::kOpenFailed && !quiet_) {
        ZOTOPAMeasure_Print("<** report_ZOTOPAMeasure::ReadSite  ->  " + std::to_string(i) + " / " +
                            std::to_string(count));
      }
      if (b != Block::kOk) return false;
      if (set) out.push_back(std::move(set));
    }
    return true;
  }

  // Field 10: the case-study record, copied out of the first element of its set.
  bool CaseStudy(ZOTRef<ZOTechAttribute>& out) {
    ZOTRef<ZOTechSet> set;
    Block b = ReadBlock(set, "case-study block");
    if (b == Block::kOpenFailed && !quiet_) {
      ZOTOPAMeasure_Print("<** report_ZOTOPAMeasure:: HasSynthesis FAILED ");
    }
    if (b != Block::kOk) return false;
    if (!set) return true;
    ZOTechGet* first = set->SizeOfValue() > 0 ? (*set)[0] : nullptr;
    ZOTechAttribute* record = first ? first->IsAttribute() : nullptr;
    if (record) {
      ZOTechAttribute* copy = new (std::nothrow) ZOTechAttribute(record->GetSchemaName());
      if (!copy) ThrowNoMemory(sizeof(ZOTechAttribute), __LINE__);
      out = ZOTRef<ZOTechAttribute>::Adopt(copy);
      out->CopyTechValue(*record, 0);
    }
    set->Empty();
    return true;
  }

  bool Content(StreamContent& c) {
    ZOTStreamHeaderPos outer;
    if (s_.OpenReadStreamHeader(outer, kOuterVersion, kOuterVersion, "") != 0) {
      return Fail("outer header");
    }
    if (!Text8(c.logPath, "log path") || !Text8(c.tempFile, "temporary file") ||
        !Text8(c.tempPrefix, "temporary prefix") ||
        !Names(c.sections, "section count", "section names") ||
        !Names(c.keyWords, "key-word count", "key words") || !Unicode(c.fileName, "file name")) {
      return false;
    }
    int32_t flag = 0;
    if (!Flag(flag, "record flag")) return false;
    if (flag != 0 && !CaseStudy(c.caseStudy)) return false;
    if (!Sets(c.sectionSets, "section-set count", "section-set block") ||
        !Sets(c.csiSets, "CSI-set count", "CSI-set block")) {
      return false;
    }
    if (s_.CloseReadStreamHeader(outer, kOuterVersion, kOuterVersion, "") != 0) {
      return Fail("outer header end");
    }
    if (s_.Remaining() != 0) return Fail("bytes after the report");
    // The naming decides where this report's stream file is written next:
    // never outside the run's private directory.
    if (!ZOTIsInRunTempDirectory(c.tempFile)) return Fail("temporary file");
    return true;
  }

 private:
  ZOTPLXStream& s_;
  bool quiet_;
  const char* where_ = nullptr;
};

// False when `c` holds another log than the report's own file.
bool OfOwnLog(const report_ZOTOPAMeasure& report, const StreamContent& c) {
  if (!report._File) return true;
  ZOTUnicodeString own;
  report._File->GetFileName(own);
  return c.logPath == own.View();
}

// Empties every set of `list`, then drops all its elements.
void EmptyList(ZOTListValZOTechGet_var& list) {
  for (int i = 1; i <= list.Size(); ++i) {
    ZOTechGet* e = list[i];
    if (ZOTechSet* set = e ? e->IsASet() : nullptr) set->Empty();
  }
  list.RemoveAll(1);
}

// Adds the names `dico` does not hold yet, creating it on the first one.
void AddNames(ZOTHashDico*& dico, const std::vector<ZOTUnicodeString>& names) {
  for (const ZOTUnicodeString& name : names) {
    if (name.IsEmpty()) continue;  // never written; would turn a filter on
    if (!dico) {
      dico = new (std::nothrow) ZOTHashDico(128);
      if (!dico) return;
    }
    if (!dico->Locate(name.View())) dico->Insert(name.View(), reinterpret_cast<void*>(1));
  }
}

// Drops what the report holds of a parse: its sets and its case study.
void DropResults(report_ZOTOPAMeasure& r) {
  EmptyList(r._SectionList);
  EmptyList(r._CSIList);
  ZOTOPAMeasure_ResetSlot(r._CaseStudy);
}

// Replaces the report's content by the valid stream content `c`. What
// allocates comes first: when memory is short (std::bad_alloc) the report
// keeps its results.
long Adopt(report_ZOTOPAMeasure& r, StreamContent& c) {
  std::unique_ptr<ZOTUnicodeString> stored;
  if (!r._File) stored = std::make_unique<ZOTUnicodeString>(std::move(c.logPath));
  ZOTListValZOTechGet_var sections;
  sections.Reserve(static_cast<int>(c.sectionSets.size()));
  for (ZOTRef<ZOTechSet>& set : c.sectionSets) sections.Append(set.get());
  ZOTListValZOTechGet_var csi;
  csi.Reserve(static_cast<int>(c.csiSets.size()));
  for (ZOTRef<ZOTechSet>& set : c.csiSets) csi.Append(set.get());
  r.SetTemporaryFile(c.tempFile);
  r.SetTemporaryPrefix(c.tempPrefix);
  if (r._ReadingSlaveStream) {
    AddNames(ZOTOPAMeasure_SectionNames(), c.sections);
    AddNames(ZOTOPAMeasure_KeyWordNames(), c.keyWords);
  }

  // Nothing below allocates.
  DropResults(r);
  if (stored) {
    delete r._StoredFileName;
    r._StoredFileName = stored.release();
  }
  r._FileName = std::move(c.fileName);
  r._CaseStudy = c.caseStudy.release();
  r._SectionList.Swap(sections);
  r._CSIList.Swap(csi);

  try {
    ZOTOPAMeasure_Print(CountsLine(" -- report_ZOTOPAMeasure::ReadSite :   <-  ",
                                   r._SectionList.Size(), r._CSIList.Size()));
  } catch (const std::bad_alloc&) {
    // The trace is lost, not the report.
  }
  return ZOT_OK;
}

}  // namespace

long report_ZOTOPAMeasure::WriteSite(ZOTPLXStream& stream) {
  if (!stream.GetImpl()) {
    ZOTPLXnull();
    return ZOT_FAIL;
  }
  {
    std::string line = CountsLine(" -- report_ZOTOPAMeasure::WriteSite :   ->  ",
                                  _SectionList.Size(), _CSIList.Size());
    ZOTOPAMeasure_Print(line);
  }
  ZOTUnicodeString logPath;
  GetFileName(logPath);  // empty without host file and stored name
  ZOTUnicodeString tempFile;
  if (GetTemporaryFile("", 0, tempFile) != 0) {
    ZOTOPAMeasure_Print("<** report_ZOTOPAMeasure::WriteSite  ");
    return ZOT_FAIL;
  }
  const ZOTUnicodeString prefix = GetTemporaryPrefix();

  ZOTStreamHeaderPos outer;
  if (stream.OpenWriteStreamHeader(outer, kOuterVersion, kOuterVersion, "") < 0) return ZOT_FAIL;
  if (stream.WriteString(logPath.View(), "") < 0 || stream.WriteString(tempFile.View(), "") < 0 ||
      stream.WriteString(prefix.View(), "") < 0) {
    return ZOT_FAIL;
  }
  if (WriteNames(stream, ZOTOPAMeasure_SectionNames()) != ZOT_OK ||
      WriteNames(stream, ZOTOPAMeasure_KeyWordNames()) != ZOT_OK) {
    return ZOT_FAIL;
  }
  if (stream.GetImpl()->WriteUnicode(_FileName) < 0) return ZOT_FAIL;
  if (stream.WriteLong(_CaseStudy ? 1 : 0, "") < 0) return ZOT_FAIL;

  if (_CaseStudy) {
    // The record travels as the only element of a set named after the file.
    ZOTechAttribute* copy = new (std::nothrow) ZOTechAttribute(_CaseStudy->GetSchemaName());
    if (!copy) {
      ZOTPLXnull();
      return ZOT_FAIL;
    }
    ZOTRef<ZOTechAttribute> record = ZOTRef<ZOTechAttribute>::Adopt(copy);
    record->CopyTechValue(*_CaseStudy, 0);
    ZOTechSet* made = new (std::nothrow) ZOTechSet(_FileName);
    if (!made) {
      ZOTPLXnull();
      return ZOT_FAIL;
    }
    ZOTRef<ZOTechSet> set = ZOTRef<ZOTechSet>::Adopt(made);
    set->AddValue(record.get());
    record.reset();
    const long rc = WriteBlock(stream, set.get());
    set->Empty();
    if (rc != ZOT_OK) return ZOT_FAIL;
  }

  if (WriteList(stream, _SectionList) != ZOT_OK) return ZOT_FAIL;
  if (WriteList(stream, _CSIList) != ZOT_OK) return ZOT_FAIL;
  return stream.CloseWriteStreamHeader(outer, kOuterVersion, kOuterVersion, "") < 0 ? ZOT_FAIL
                                                                                    : ZOT_OK;
}

long report_ZOTOPAMeasure::ReadSite(ZOTPLXStream& stream) {
  if (!stream.GetImpl()) {
    ZOTPLXnull();
    return ZOT_FAIL;
  }
  StreamContent c;
  StreamReader reader(stream);
  if (!reader.Content(c)) {
    ZOTOPAMeasure_Print(std::string("<** report_ZOTOPAMeasure::ReadSite  FAILED at ") +
                        reader.where() + " ; the report is left as it was");
    return ZOT_FAIL;
  }

  // A stream of another log (a slave that wrote the wrong file) would sum
  // that log twice and lose this one.
  if (!OfOwnLog(*this, c)) {
    ZOTOPAMeasure_Print("<** report_ZOTOPAMeasure::ReadSite  FAILED at log path " +
                        ZOTOPAMeasure_Quoted(c.logPath) + " ; the report is left as it was");
    return ZOT_FAIL;
  }
  return Adopt(*this, c);
}

namespace report_ZOTOPAMeasureStr {

struct PreRead {
  StreamContent content;
};

void PreReadDeleter::operator()(PreRead* p) const { delete p; }

PreReadPtr PreReadStream(report_ZOTOPAMeasure& report, const ZOTUnicodeString& streamFile) {
  if (!ZOTIsInRunTempDirectory(streamFile)) return nullptr;
  try {
    std::string bytes;
    if (ZOTReadWholeFile(streamFile, bytes) != 0) return nullptr;
    ZOTPLXStream stream(std::move(bytes));
    if (!stream.GetImpl()) return nullptr;
    PreReadPtr p(new PreRead);
    StreamReader reader(stream, /*quiet=*/true);
    if (!reader.Content(p->content) || !OfOwnLog(report, p->content)) return nullptr;
    return p;
  } catch (const ZOTError&) {
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

bool ReadBackAhead(report_ZOTOPAMeasure& report) {
  try {
    ZOTUnicodeString name;
    if (StreamFileName(report, name) != ZOT_OK) return false;
    PreReadPtr p = PreReadStream(report, name);
    if (!p) return false;
    DropResults(report);
    report._PreRead = std::move(p);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

long ReadSlaveStream(report_ZOTOPAMeasure& report, const ZOTUnicodeString& streamFile) {
  struct SlaveRead {
    explicit SlaveRead(report_ZOTOPAMeasure& r) : r_(r) { r_._ReadingSlaveStream = true; }
    ~SlaveRead() { r_._ReadingSlaveStream = false; }
    report_ZOTOPAMeasure& r_;
  } scope(report);
  return report.ReadTemporaryFile(streamFile);
}

void PreReadCSISets(const PreRead& p, ZOTListValZOTechGet_var& out) {
  out.Reserve(static_cast<int>(p.content.csiSets.size()));
  for (const ZOTRef<ZOTechSet>& set : p.content.csiSets) out.Append(set.get());
}

long AdoptPreRead(report_ZOTOPAMeasure& report, PreReadPtr p) {
  if (!p) return ZOT_FAIL;
  return Adopt(report, p->content);
}

namespace {

// Keeps the sets of `list`, in order, as a read-back would give them.
void KeepSets(ZOTListValZOTechGet_var& list) {
  bool onlySets = true;
  for (int i = 1; i <= list.Size() && onlySets; ++i) {
    ZOTechGet* e = list[i];
    onlySets = e && e->IsASet();
  }
  if (onlySets) return;
  std::vector<ZOTRef<ZOTechSet>> sets;
  for (int i = 1; i <= list.Size(); ++i) {
    ZOTechGet* e = list[i];
    if (ZOTechSet* set = e ? e->IsASet() : nullptr) sets.push_back(ZOTRef<ZOTechSet>::Share(set));
  }
  list.RemoveAll(1);
  for (ZOTRef<ZOTechSet>& set : sets) list.Append(set.get());
}

}  // namespace

void HandOver(report_ZOTOPAMeasure& report) {
  ZOTOPAMeasure_Print(CountsLine(" -- report_ZOTOPAMeasure::WriteSite :   ->  ",
                                 report._SectionList.Size(), report._CSIList.Size()));
  KeepSets(report._SectionList);
  KeepSets(report._CSIList);
  report._HandedOver = true;
}

void TakeHandOver(report_ZOTOPAMeasure& report) {
  report._HandedOver = false;
  ZOTOPAMeasure_Print(CountsLine(" -- report_ZOTOPAMeasure::ReadSite :   <-  ",
                                 report._SectionList.Size(), report._CSIList.Size()));
}

}  // namespace report_ZOTOPAMeasureStr
