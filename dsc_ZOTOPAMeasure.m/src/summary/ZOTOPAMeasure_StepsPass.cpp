// The steps pass: one pass over every CSI row of the run, read in parallel
// in pieces, written as ".Steps.csv" in row order and summed into the step
// rows as one thread would.
#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ZOTAtomicFile.h"
#include "ZOTPLXMath.h"
#include "ZOTechAttribute.h"
#include "ZOTechSet.h"
#include "format/ZOTOPAMeasure_CsvCell.h"
#include "format/ZOTOPAMeasure_Numbers.h"
#include "summary/ZOTOPAMeasure_Steps.h"
#include "summary/ZOTOPAMeasure_Summary.h"
#include "util/ZOTOPAMeasure_Console.h"
#include "util/ZOTOPAMeasure_Workers.h"

namespace {

// Where a step's first CSI row keeps its step row number.
const ZOTechMeta& BigTablesIndexColumn() {
  static const ZOTechMeta column("BigTablesIndex", ZOTFormatLong, 1);
  return column;
}

// The two places a pass writes to, under one interface.
struct TextOut {
  ZOTechSetOfChar& text;
  void Fill(std::string_view s) { text.Fill(s); }
  void Fill(char c) { text.Fill(c); }
};

struct FileOut {
  ZOTAtomicFile& file;
  void Fill(std::string_view s) { file.Append(s); }
  void Fill(char c) { file.Append(c); }
};

}  // namespace

bool ZOTOPAMeasure_StepTable::BuildSteps(const ZOTListValZOTechGet_var& collected,
                                         ZOTAtomicFile& out) {
  FileOut sink{out};
  return Pass(collected, sink);
}

bool ZOTOPAMeasure_StepTable::BuildSteps(const ZOTListValZOTechGet_var& collected,
                                         ZOTechSetOfChar& out) {
  TextOut sink{out};
  return Pass(collected, sink);
}

namespace {

// Rows a batch reads at most, over all its pieces: the batch's lines are
// held until they are written, so this bounds the memory the pass adds.
constexpr int kBatchRows = 8192;
// Rows of a piece at least, so that a piece is worth a task.
constexpr int kMinPieceRows = 256;

inline bool SameViews(const uint8_t (&type)[3], const std::string_view (&bytes)[3],
                      const uint8_t (&otherType)[3], const std::string_view (&otherBytes)[3],
                      size_t nKeys) {
  for (size_t k = 0; k < nKeys; ++k) {
    if (type[k] != otherType[k]) return false;
    if (type[k] != 0 && bytes[k] != otherBytes[k]) return false;
  }
  return true;
}

}  // namespace

struct ZOTOPAMeasure_StepTable::Piece {
  // The rows to read: [begin, end) of `set`.
  ZOTechSet* set = nullptr;
  int begin = 0;
  int end = 0;

  // What reading gives. The key views point into the CSI rows: they hold
  // while no row is written, that is until the batch is merged.
  struct Step {
    StepKey key;
    uint64_t hash = 0;
    ZOTechAttribute* first = nullptr;  // the step's first CSI row here
    long long row = -1;                // its row in the table before the batch
  };
  std::unique_ptr<char[]> text;  // the ".Steps.csv" lines
  size_t textSize = 0;
  size_t textRoom = 0;
  std::vector<Step> steps;          // in the order first met here
  std::vector<long long> counters;  // step * nValues_ + value
  // Whether the reader gives the rows their primary key: only at the set's
  // first meeting in the pass (a set met twice may be read by two threads).
  bool writesKeys = false;
  // Whether the rows are marked at all: not when they are let go once read.
  bool marks = true;
  // Whether the steps are looked up in the table once read: not when the
  // table may change meanwhile.
  bool lookUp = true;
  // The CSI rows read whose primary key is the calling thread's to write.
  std::vector<ZOTechAttribute*> rows;
  std::exception_ptr error;  // what stopped the reading, if anything

  // Scratch kept from one batch to the next.
  std::vector<uint32_t> index;  // open addressing: step + 1, 0 for empty
  std::vector<std::string_view> cells;
  std::vector<std::string_view> values;
  std::vector<uint8_t> valueHeld;

  // Room for `n` more bytes of lines, at the end of those written.
  char* Room(size_t n) {
    if (n > textRoom - textSize) {
      const size_t room = std::max({textSize + n, 2 * textRoom, size_t{1} << 14});
      std::unique_ptr<char[]> bigger(new char[room]);
      if (textSize > 0) std::memcpy(bigger.get(), text.get(), textSize);
      text = std::move(bigger);
      textRoom = room;
    }
    return text.get() + textSize;
  }
};

void ZOTOPAMeasure_StepTable::ReadPiece(Piece& piece) const {
  piece.textSize = 0;
  piece.steps.clear();
  piece.counters.clear();
  piece.rows.clear();
  piece.error = nullptr;
  try {
    const size_t nColumns = columnIsText_.size();
    const size_t nRoles = roles_.size();
    piece.cells.resize(nColumns);
    piece.values.resize(nValues_);
    piece.valueHeld.resize(nValues_);
    size_t indexSize = 16;
    while (indexSize < 2 * static_cast<size_t>(piece.end - piece.begin)) indexSize *= 2;
    piece.index.assign(indexSize, 0);
    const size_t mask = indexSize - 1;
    if (piece.marks) piece.rows.reserve(static_cast<size_t>(piece.end - piece.begin));

    for (int i = piece.begin; i < piece.end; ++i) {
      ZOTechGet* item = (*piece.set)[i];
      ZOTechAttribute* row = item ? item->IsAttribute() : nullptr;
      if (!row) continue;
      // A row only this set holds is read by this thread alone: its key is
      // written here, where the row is at hand. The key is no value, so the
      // views of the row's values stay good.
      if (!piece.marks) {
        // Nothing to write in the row.
      } else if (piece.writesKeys && row->RefCount() == 1) {
        row->SetPrimaryKey(primaryKey_);
      } else {
        piece.rows.push_back(row);
      }

      // One pass over the row's values: its steps cells, key values and
      // dashboard values. Only texts fill cells and counters.
      std::fill(piece.cells.begin(), piece.cells.end(), std::string_view());
      std::fill(piece.valueHeld.begin(), piece.valueHeld.end(), uint8_t{0});
      StepKey key;
      row->VisitValues([&](uint32_t id, uint8_t type, std::string_view bytes) {
        if (id >= nRoles) return;
        const ColumnRoles& r = roles_[id];
        if (r.key >= 0 && key.type[r.key] == 0) {
          key.type[r.key] = type;
          key.bytes[r.key] = bytes;
        }
        if (type != ZOTFormatUnicode) return;
        if (r.steps >= 0) piece.cells[static_cast<size_t>(r.steps)] = bytes;
        if (r.value >= 0) {
          piece.values[static_cast<size_t>(r.value)] = bytes;
          piece.valueHeld[static_cast<size_t>(r.value)] = 1;
        }
      });

      // The steps line, built in place: every text as held, quoted only
      // where a stray double quote would break the CSV.
      size_t room = nColumns + 1;
      for (size_t c = 0; c < nColumns; ++c) room += ZOTOPAMeasure_CellRoom(piece.cells[c]);
      char* const start = piece.Room(room);
      char* p = start;
      for (size_t c = 0; c < nColumns; ++c) {
        if (!piece.cells[c].empty()) p = ZOTOPAMeasure_PutCell(p, piece.cells[c]);
        *p++ = ',';
      }
      *p++ = '\n';
      piece.textSize += static_cast<size_t>(p - start);

      // The piece's step row: found through its index, or made when met
      // first here.
      const uint64_t hash = HashKey(key);
      size_t at = static_cast<size_t>(hash) & mask;
      for (; piece.index[at] != 0; at = (at + 1) & mask) {
        const Piece::Step& step = piece.steps[piece.index[at] - 1];
        if (step.hash == hash &&
            SameViews(step.key.type, step.key.bytes, key.type, key.bytes, nKeys_))
          break;
      }
      if (piece.index[at] == 0) {
        piece.steps.push_back(Piece::Step{key, hash, row, -1});
        piece.counters.resize(piece.counters.size() + nValues_, 0);
        piece.index[at] = static_cast<uint32_t>(piece.steps.size());
      }

      // Accumulation: each value read once; a missing or empty one adds 0.
      long long* counters =
          piece.counters.data() + static_cast<size_t>(piece.index[at] - 1) * nValues_;
      for (size_t v = 0; v < nValues_; ++v) {
        if (piece.valueHeld[v])
          ZOTOPAMeasure_AddTo(counters[v], ZOTOPAMeasure_ScanLongLong(piece.values[v]));
      }
    }
    // Steps the table holds already are merged by their row number alone.
    if (piece.lookUp) {
      for (Piece::Step& step : piece.steps) step.row = FindRow(step.key, step.hash);
    }
  } catch (...) {
    piece.error = std::current_exception();
  }
}

void ZOTOPAMeasure_StepTable::MergePiece(
    const Piece& piece, std::vector<std::pair<ZOTechAttribute*, long long>>& firsts) {
  for (size_t j = 0; j < piece.steps.size(); ++j) {
    const Piece::Step& step = piece.steps[j];
    bool isNew = false;
    const long long n = step.row >= 0 ? step.row : FindOrAddRow(step.key, step.hash, isNew);
    // Sums wrap, so adding a piece's sums gives the sums of its rows.
    long long* counters = counters_ + static_cast<size_t>(n) * nValues_;
    const long long* local = piece.counters.data() + j * nValues_;
    for (size_t v = 0; v < nValues_; ++v) ZOTOPAMeasure_AddTo(counters[v], local[v]);
    if (isNew) firsts.emplace_back(step.first, n);
  }
}

struct ZOTOPAMeasure_StepTable::Part {
  std::vector<Piece> pieces;  // one per set, in order
  std::string keys;           // the bytes the pieces' step keys view
};

void ZOTOPAMeasure_StepTable::PartDeleter::operator()(Part* part) const { delete part; }

ZOTOPAMeasure_StepTable::PartPtr ZOTOPAMeasure_StepTable::ReadPart(
    const ZOTListValZOTechGet_var& sets) const {
  PartPtr part(new Part);
  for (int s = 1; s <= sets.Size(); ++s) {
    ZOTechGet* element = sets[s];
    ZOTechSet* set = element ? element->IsASet() : nullptr;
    if (!set || set->SizeOfValue() == 0) continue;
    Piece& piece = part->pieces.emplace_back();
    piece.set = set;
    piece.begin = 0;
    piece.end = set->SizeOfValue();
    piece.marks = false;
    piece.lookUp = false;
    ReadPiece(piece);
    if (piece.error) std::rethrow_exception(piece.error);
    // What a merge does not need.
    std::vector<uint32_t>().swap(piece.index);
    std::vector<std::string_view>().swap(piece.cells);
    std::vector<std::string_view>().swap(piece.values);
    std::vector<uint8_t>().swap(piece.valueHeld);
    piece.set = nullptr;
  }
  // The step keys are copied out of the rows, into one block.
  size_t bytes = 0;
  for (const Piece& piece : part->pieces) {
    for (const Piece::Step& step : piece.steps) {
      for (size_t k = 0; k < nKeys_; ++k) bytes += step.key.bytes[k].size();
    }
  }
  part->keys.reserve(bytes);
  for (Piece& piece : part->pieces) {
    for (Piece::Step& step : piece.steps) {
      step.first = nullptr;
      for (size_t k = 0; k < nKeys_; ++k) {
        const size_t at = part->keys.size();
        part->keys.append(step.key.bytes[k]);
        step.key.bytes[k] = std::string_view(part->keys).substr(at, step.key.bytes[k].size());
      }
    }
  }
  return part;
}

void ZOTOPAMeasure_StepTable::MergePart(const Part& part) {
  std::vector<std::pair<ZOTechAttribute*, long long>> firsts;
  for (const Piece& piece : part.pieces) MergePiece(piece, firsts);
}

void ZOTOPAMeasure_StepTable::AppendLines(const Part& part, ZOTAtomicFile& out) {
  for (const Piece& piece : part.pieces) {
    out.Append(std::string_view(piece.text.get(), piece.textSize));
  }
}

size_t ZOTOPAMeasure_StepTable::LineBytes(const Part& part) {
  size_t bytes = 0;
  for (const Piece& piece : part.pieces) bytes += piece.textSize;
  return bytes;
}

struct ZOTOPAMeasure_StepTable::PassState {
  // Two sets of pieces, one read while the lines of the other are written.
  std::vector<Piece> batches[2];
  // The threads of parts with rows enough for several pieces.
  std::unique_ptr<ZOTOPAMeasure_Workers> workers;
};

void ZOTOPAMeasure_StepTable::PassStateDeleter::operator()(PassState* state) const { delete state; }

bool ZOTOPAMeasure_StepTable::BeginPass(ZOTAtomicFile& out) {
  FileOut sink{out};
  return Begin(sink);
}

void ZOTOPAMeasure_StepTable::FeedPass(const ZOTListValZOTechGet_var& collected, int from,
                                       ZOTAtomicFile& out) {
  FileOut sink{out};
  Feed(collected, from, sink, false);
}

template <class Out>
bool ZOTOPAMeasure_StepTable::Pass(const ZOTListValZOTechGet_var& collected, Out& out) {
  if (!Begin(out)) {
    ZOTOPAMeasure_Print(
        "<**  report_ZOTOPAMeasure::GlobalDumpDifferential() ZOTechAttributePrimaryKey FAILED ");
    return false;
  }
  Feed(collected, 1, out, true);
  return true;
}

template <class Out>
bool ZOTOPAMeasure_StepTable::Begin(Out& out) {
  try {
    GrowIndex();
  } catch (const std::bad_alloc&) {
    return false;
  }
  const size_t nColumns = columnIsText_.size();
  for (size_t c = 0; c < nColumns; ++c) {
    if (columnIsText_[c]) out.Fill(columns_[static_cast<int>(c) + 1].Name());
    out.Fill(',');
  }
  out.Fill('\n');
  return true;
}

template <class Out>
void ZOTOPAMeasure_StepTable::Feed(const ZOTListValZOTechGet_var& collected, int from, Out& out,
                                   bool marks) {
  // Every CSI row keeps the dashboard keys as its primary key: one shared copy.
  const std::vector<ZOTechMeta>* primaryKey =
      marks ? ZOTechAttribute::InternPrimaryKey(keys_) : nullptr;
  primaryKey_ = primaryKey;
  const ZOTechMeta& bigTablesIndex = BigTablesIndexColumn();

  // A part too small for two pieces is read on this thread alone; the
  // threads of the others are made once, at the first that needs them.
  long long total = 0;
  for (int s = from; s <= collected.Size(); ++s) {
    ZOTechGet* element = collected[s];
    if (ZOTechSet* set = element ? element->IsASet() : nullptr) total += set->SizeOfValue();
  }
  if (!pass_) pass_.reset(new PassState);
  ZOTOPAMeasure_Workers serial(1);
  ZOTOPAMeasure_Workers* pool = &serial;
  if (total >= 2 * kMinPieceRows && threads_ > 1) {
    if (!pass_->workers) pass_->workers = std::make_unique<ZOTOPAMeasure_Workers>(threads_);
    pool = pass_->workers.get();
  }
  ZOTOPAMeasure_Workers& workers = *pool;
  // Two pieces per thread, so that a thread that ends early takes another;
  // two sets of them, one read while the lines of the other are written.
  const size_t slots = 2 * static_cast<size_t>(workers.Threads());
  const int pieceRows = std::max(kMinPieceRows, kBatchRows / static_cast<int>(slots));
  std::vector<Piece>(&batches)[2] = pass_->batches;
  for (std::vector<Piece>& batch : batches) {
    if (batch.size() < slots) batch.resize(slots);
  }
  const std::function<void(size_t)> read[2] = {[&](size_t i) { ReadPiece(batches[0][i]); },
                                               [&](size_t i) { ReadPiece(batches[1][i]); }};
  std::vector<std::pair<ZOTechAttribute*, long long>> firsts;

  // Writes the CSI rows of the first `merged` pieces: the primary key, and
  // its row number on the first row of each step met first.
  auto write = [&](const std::vector<Piece>& pieces, size_t merged) {
    if (!marks) return;
    for (size_t m = 0; m < merged; ++m) {
      for (ZOTechAttribute* row : pieces[m].rows) row->SetPrimaryKey(primaryKey);
    }
    // Replace, not keep: a row summed by an earlier summary of the same
    // operator may hold a stale number.
    for (const auto& [row, n] : firsts) {
      row->SetLong(bigTablesIndex, n, 1);
      long long back = -1;
      if (row->GetLong(bigTablesIndex, back, 0) != 0 || back != n) ZOTPLXnull();
    }
  };
  auto lines = [&out](const std::vector<Piece>& pieces, size_t n) {
    for (size_t m = 0; m < n; ++m) {
      out.Fill(std::string_view(pieces[m].text.get(), pieces[m].textSize));
    }
  };

  std::unordered_set<const ZOTechSet*> met;  // the sets given pieces so far
  bool firstMeeting = true;                  // of the set being cut
  int s = from;                              // the next set
  int next = 0;                              // its next row
  size_t current = 0;                        // the batch being read
  size_t unwritten = 0;                      // pieces of the other batch whose lines wait
  for (;;) {
    std::vector<Piece>& pieces = batches[current];
    size_t n = 0;
    while (n < slots && s <= collected.Size()) {
      ZOTechGet* element = collected[s];
      ZOTechSet* set = element ? element->IsASet() : nullptr;
      if (!set || next >= set->SizeOfValue()) {
        ++s;
        next = 0;
        continue;
      }
      if (next == 0 && marks) firstMeeting = met.insert(set).second;
      Piece& piece = pieces[n++];
      piece.set = set;
      piece.writesKeys = firstMeeting;
      piece.marks = marks;
      piece.begin = next;
      piece.end = std::min(set->SizeOfValue(), next + pieceRows);
      next = piece.end;
    }
    if (n == 0) break;

    // The pieces are read side by side while the previous batch's lines,
    // which touch no CSI row, are written; nothing writes to a CSI row
    // until every reader of the batch is done.
    workers.Start(n, read[current]);
    lines(batches[1 - current], unwritten);
    unwritten = 0;
    workers.Wait();

    firsts.clear();
    size_t merged = 0;
    try {
      for (; merged < n; ++merged) {
        const Piece& piece = pieces[merged];
        if (piece.error) std::rethrow_exception(piece.error);
        MergePiece(piece, firsts);
      }
    } catch (...) {
      write(pieces, merged);
      throw;
    }
    write(pieces, n);
    unwritten = n;
    current = 1 - current;
  }
  lines(batches[1 - current], unwritten);
}
