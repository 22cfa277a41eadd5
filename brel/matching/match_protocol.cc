/*
 * Appends the point matcher's protocol as plain text. Each writer opens the file through
 * OpenForAppend and returns at once when that gives no file. The owning pointer closes the file
 * when the writer returns, so every call stands alone and the file holds its lines in the order of
 * the calls. Query minutiae are printed by QueryFields with their turned and original values, and
 * reference minutiae by ReferenceFields.
 */
#include "brel/matching/match_protocol.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

namespace brel {

namespace {

// unique_ptr calls this only for a file that opened, never for null.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenForAppend(const std::string& file) {
  if (file.empty()) return nullptr;
  // Mode a+ creates a missing file and puts every write at its end.
  return File(std::fopen(file.c_str(), "a+"));
}

// Positions are zero-padded and angles are space-signed at width 4: position 10/20 prints 010/020,
// angle -90 prints " -90" and 30 prints "  30".
void QueryFields(std::FILE* f, const MinutiaRecord& m, const MinutiaRecord& source) {
  std::fprintf(f, "Pos: %03d/%03d ", m.XPos, m.YPos);
  std::fprintf(f, "(%03d/%03d) ", source.XPos, source.YPos);
  std::fprintf(f, "Typ: %1d ", m.Typ);
  std::fprintf(f, "W: % 4d ", m.Angle);
  std::fprintf(f, "(% 4d) ", source.Angle);
  std::fprintf(f, "Q: %3d ", m.Quality);
}

void ReferenceFields(std::FILE* f, const MinutiaRecord& m) {
  std::fprintf(f, "Pos: %03d/%03d ", m.XPos, m.YPos);
  std::fprintf(f, "Typ: %1d ", m.Typ);
  std::fprintf(f, "W: % 4d ", m.Angle);
  std::fprintf(f, "Q: %3d ", m.Quality);
}

}  // namespace

void WriteProtocolHead(const std::string& file, const std::string& query_id, const std::string& query_name,
                       const std::string& reference_id, const std::string& reference_name) {
  File f = OpenForAppend(file);
  if (!f) return;
  // The query set's ID comes before its list name: "MATCH of Q1 ID 1" is set Q1, list 1.
  std::fprintf(f.get(), "MATCH of %s ID %s and %s ID %s\n", query_id.c_str(), query_name.c_str(),
               reference_id.c_str(), reference_name.c_str());
}

void WriteProtocolListing(const std::string& file, float angle, int pair_count, const std::vector<ProtocolPair>& pairs,
                          const std::vector<ProtocolUnpaired>& unpaired_query,
                          const std::vector<const MinutiaRecord*>& unpaired_reference) {
  File f = OpenForAppend(file);
  if (!f) return;
  std::FILE* out = f.get();
  std::fprintf(out, "Winkel: %f\n", static_cast<double>(angle));
  std::fprintf(out, "Matchende Paare: %d\n", pair_count);
  for (const ProtocolPair& p : pairs) {
    QueryFields(out, *p.query, *p.source);
    std::fprintf(out, "<-> ");
    ReferenceFields(out, *p.reference);
    std::fprintf(out, "Abstand: %3.2f ", p.distance);
    std::fprintf(out, "MatchQualitaetMin: %3.2f", static_cast<double>(p.quality_term));
    std::fprintf(out, "MatchQualitaetDist: %3.2f\n", static_cast<double>(p.distance_term));
  }
  std::fprintf(out, "Nicht matchende Minutien aus FP 1: %d\n", static_cast<int>(unpaired_query.size()));
  for (const ProtocolUnpaired& u : unpaired_query) {
    QueryFields(out, *u.query, *u.source);
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "Nicht matchende Minutien aus FP 2: %d\n", static_cast<int>(unpaired_reference.size()));
  for (const MinutiaRecord* r : unpaired_reference) {
    ReferenceFields(out, *r);
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "\n");
}

void WriteProtocolSeparator(const std::string& file) {
  File f = OpenForAppend(file);
  if (!f) return;
  // A line of 77 dashes closes the protocol of each pair of lists.
  std::fprintf(f.get(), "%s\n", std::string(77, '-').c_str());
}

}  // namespace brel
