// The match protocol: a plain text file the point matcher appends to when
// the settings name one, listing every trial angle's pairs for tuning.
#ifndef BREL_MATCHING_MATCH_PROTOCOL_H_
#define BREL_MATCHING_MATCH_PROTOCOL_H_

#include <string>
#include <vector>

#include "brel/records/minutia_list.h"

namespace brel {

struct ProtocolPair {
  const MinutiaRecord* query;   // turned
  const MinutiaRecord* source;  // the query minutia before turning
  const MinutiaRecord* reference;
  double distance;  // displacement distance to the seed pair
  float quality_term;
  float distance_term;
};

struct ProtocolUnpaired {
  const MinutiaRecord* query;
  const MinutiaRecord* source;
};

// Each call opens the file for appending, writes and closes it; an empty
// name or a file that does not open writes nothing.
void WriteProtocolHead(const std::string& file, const std::string& query_id, const std::string& query_name,
                       const std::string& reference_id, const std::string& reference_name);
void WriteProtocolListing(const std::string& file, float angle, int pair_count, const std::vector<ProtocolPair>& pairs,
                          const std::vector<ProtocolUnpaired>& unpaired_query,
                          const std::vector<const MinutiaRecord*>& unpaired_reference);
void WriteProtocolSeparator(const std::string& file);

}  // namespace brel

#endif  // BREL_MATCHING_MATCH_PROTOCOL_H_
