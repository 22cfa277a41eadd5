// Variants of a set's prints, to see whether the processing carries over to
// prints unlike the development ones: another scale, a smaller finger
// padded into the frame, shifts, turns, contrast and brightness, blur,
// noise and another background grey. Each variant is applied to every print of a set,
// as another sensor would change all of its prints alike; what varies from
// print to print (a shift, the noise) is drawn from a generator seeded with
// the print's name, so a variant set is the same at every run.
#ifndef TOOLS_BREL_EVAL_VARIANTS_H_
#define TOOLS_BREL_EVAL_VARIANTS_H_

#include <string>
#include <vector>

#include "brel/records/image_records.h"

namespace brel::eval {

struct Variant {
  std::string family;  // "scale", "pad", "shift", "rotation", "contrast", "brightness", "blur", "noise", ...
  std::string name;    // unique, also the folder name: "scale0.8", "rot20", "noise16", ...
  double value = 0;    // the family's parameter
};

// Every variant the tool builds, by family.
std::vector<Variant> AllVariants();

// The variant of one print; `print_name` seeds what varies per print. The
// frame keeps its size; parts that come from outside it take the grey of
// the frame's border (its median).
GrayImage MakeVariant(const GrayImage& image, const Variant& variant, const std::string& print_name);

// The print turned about the frame's centre by `degrees`, clockwise as the
// picture is seen (rows running down); what the turn brings in from outside
// the frame takes the border grey.
GrayImage Turned(const GrayImage& image, double degrees);

// The angle a rotation variant turns one print by: drawn from the print's
// name, evenly within plus or minus the variant's value.
double TurnAngle(const Variant& variant, const std::string& print_name);

// Binary 8-bit PGM; false when it cannot be written.
bool WritePgm(const GrayImage& image, const std::string& path);

}  // namespace brel::eval

#endif  // TOOLS_BREL_EVAL_VARIANTS_H_
