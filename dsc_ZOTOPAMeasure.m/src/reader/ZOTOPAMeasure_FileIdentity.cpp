// File identity record.
#include "reader/ZOTOPAMeasure_FileIdentity.h"

#include <new>

#include "ZOTFile.h"
#include "ZOTPLXMath.h"
#include "ZOTTime.h"
#include "ZOTechAttribute.h"
#include "ZOTechSet.h"
#include "format/ZOTOPAMeasure_SummaryFormat.h"
#include "format/report_ZOTOPAMeasure.h"
#include "util/ZOTOPAMeasure_Console.h"
#include "util/ZOTOPAMeasure_Result.h"

// Turns what the file system tells about a log into a set with one record. The time text function
// feeds the two date columns, while the size goes in as a number. The set joins the report's
// section list only after its record is filled, so a failed allocation leaves that list as it was.
const ZOTechMeta& ZOTech_wasCreated() {
  static const ZOTechMeta meta("wasCreated", ZOTFormatUnicode, 1);
  return meta;
}

const ZOTechMeta& ZOTech_wasModified() {
  static const ZOTechMeta meta("wasModified", ZOTFormatUnicode, 1);
  return meta;
}

const ZOTechMeta& ZOTech_fileSize() {
  static const ZOTechMeta meta("fileSize", ZOTFormatLong, 1);
  return meta;
}

ZOTUnicodeString ZOTOPAMeasure_FileTimeText(int64_t seconds) {
  ZOTTime time;
  time.Settime_t(seconds);
  return time.ConvertToString(kZOTSummaryDatePattern, 0);
}

long ZOTOPAMeasure_FileIdentity(report_ZOTOPAMeasure& report, const ZOTUnicodeString& fullPath,
                                const char* name, int64_t& created) {
  // Cleared before anything can fail, so the caller finds 0 after either early return.
  created = 0;
  ZOTFileInfo info;
  if (ZOTGetFileInfo(fullPath, info) != 0) return ZOT_OK;  // no identity; the open will tell

  ZOTRef<ZOTechSet> set =
      ZOTRef<ZOTechSet>::Adopt(new (std::nothrow) ZOTechSet(std::string_view(name)));
  ZOTRef<ZOTechAttribute> record =
      ZOTRef<ZOTechAttribute>::Adopt(new (std::nothrow) ZOTechAttribute(std::string_view(name)));
  if (!set || !record) {
    ZOTPLXnull();
    return ZOT_FAIL;
  }
  set->AddValue(record.get());

  // The caller gets the raw seconds; the record keeps only their text form.
  created = info.created;
  const ZOTUnicodeString createdText = ZOTOPAMeasure_FileTimeText(info.created);
  if (record->HasValue(ZOTech_wasCreated())) {
    ZOTOPAMeasure_Print(" -- ZOTech_wasCreated() already valuated ");
  } else if (!createdText.IsEmpty()) {
    record->AddValue(ZOTech_wasCreated(), &createdText);
  }

  // Equal seconds skip the formatting: a log created and modified at 1000 gets no wasModified,
  // while 1000 and 1060 go on to the comparison of the texts.
  if (info.modified != info.created) {
    const ZOTUnicodeString modifiedText = ZOTOPAMeasure_FileTimeText(info.modified);
    if (modifiedText.Compare(createdText) != 2) {
      if (record->HasValue(ZOTech_wasModified())) {
        ZOTOPAMeasure_Print(" -- ZOTech_wasModified() already valuated ");
      } else {
        record->AddValue(ZOTech_wasModified(), &modifiedText);
      }
    }
  }

  // The size stays 64-bit all the way: a log of 2 GiB or more keeps its size.
  const long long size = info.size;
  // An empty log gets no fileSize value, so a record without one can stand for 0 bytes.
  if (size != 0) {
    if (record->HasValue(ZOTech_fileSize())) {
      ZOTOPAMeasure_Print(" -- ZOTech_fileSize() already valuated ");
    } else {
      record->AddValue(ZOTech_fileSize(), &size);
    }
  }

  report._SectionList.Append(set.get());
  return ZOT_OK;
}
