// brel-eval --api: the same measurement through libbrel.so's exports. Each
// print is read from a BMP file (BRELBMP2RawData), processed (BRELProcess)
// and exported (BRELGetBioData); a pair's score is what
// BRELVerifyVersusBioData reports, 0 for a rejected pair.
#ifndef TOOLS_BREL_EVAL_API_EVAL_H_
#define TOOLS_BREL_EVAL_API_EVAL_H_

#include <memory>
#include <string>

#include "brel/records/image_records.h"

namespace brel::eval {

class ApiEvaluator {
 public:
  ApiEvaluator();
  ~ApiEvaluator();
  ApiEvaluator(const ApiEvaluator&) = delete;
  ApiEvaluator& operator=(const ApiEvaluator&) = delete;

  // A scratch site: its own registry store with the library's defaults at
  // the lowest security level, and its own settings folder, whose
  // "tesmar.ini" is a copy of `settings_file` when one is given. `how`
  // says what was set. False when the site cannot be made.
  bool Setup(std::string* how, const std::string& settings_file = {});
  // Adds one print; 0 or the export's result (the print then scores 0).
  // *minutiae: how many its BioData carries.
  int Add(const GrayImage& image, int* minutiae);
  // The score of print `a` against print `b`'s reference.
  int Score(int a, int b);
  // One search as a reader runs it over its person files: print `probe`
  // verified against `count` references, the added prints' BioData blocks
  // over and over (refused prints skipped). The number of verifications
  // made; *best: the highest score.
  int Identify(int probe, int count, int* best);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether this build has the exports.
bool ApiAvailable();

// The picture as a BMP file, as BRELBMP2RawData reads it; false when it
// cannot be written.
bool WriteBmp(const GrayImage& image, const std::string& path);

}  // namespace brel::eval

#endif  // TOOLS_BREL_EVAL_API_EVAL_H_
