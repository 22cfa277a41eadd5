// The parameter blocks the settings fill for the matchers. A matcher asks a
// block what it is through the two casts and copies the values it needs.
#ifndef BREL_MATCHING_MATCH_PARAMS_H_
#define BREL_MATCHING_MATCH_PARAMS_H_

#include <string>

namespace brel {

class MinutiaMatchParams;
class FusionMatchParams;

class MatchParams {
 public:
  virtual ~MatchParams() = default;
  virtual MinutiaMatchParams* AsMinutiaParams() { return nullptr; }
  virtual FusionMatchParams* AsFusionParams() { return nullptr; }
};

// The point matcher's 20 values, in their order, with the settings'
// defaults.
class MinutiaMatchParams : public MatchParams {
 public:
  MinutiaMatchParams* AsMinutiaParams() override { return this; }

  int accept_threshold = 50;
  int MaxRad = 12;
  int CatchX = 112;
  int CatchY = 144;
  int TypPruefung = 1;
  float GewichtDistanz = 1.0f;
  float GewichtMinutie = 0.0f;
  int MaxWinkelDiff = 10;
  float max_rotation = 15.0f;
  float rotation_step = 5.0f;
  std::string protocol_file;  // empty: no protocol
  int MinMinutia = 3;
  float MatchMinTotal = 0.64f;
  float MatchMinPossible = 0.24f;
  float QualityMinutia = 0.0f;
  float QualityDistance = 0.48f;
  float Fleachendeckung = 0.05f;
  int two_way_max_shift = 50;
  int two_way_max_rotation = 15;
  int two_way = 0;
};

// The fusion matcher's 15 values, in their order, with the defaults.
class FusionMatchParams : public MatchParams {
 public:
  FusionMatchParams* AsFusionParams() override { return this; }

  int accept_threshold = 50;
  int SamplingRate = 10;
  int MaxDeltaRadius = 10;
  int MaxDeltaAngle = 10;
  int MaxDeltaDirection = 20;
  float DriftingRate = 0.5f;
  int MaxDeltaAngleLocal = 30;
  float PenaltyRadius = 1.0f;
  float PenaltyAngle = 3.0f;
  float PenaltyDirection = 0.5f;
  float MaxAlignScore = 0.15f;
  int MaxAlignPairs = 5;
  float AreaWeightX = 0.2f;
  float AreaWeightY = 0.9f;
  float ListPreference = 1.7f;
};

}  // namespace brel

#endif  // BREL_MATCHING_MATCH_PARAMS_H_
