// Following the one-pixel lines of a thinned image into fragments whose
// end points meet at shared graph nodes.
#ifndef BREL_EXTRACTION_TRACING_H_
#define BREL_EXTRACTION_TRACING_H_

#include <cstdint>

#include "brel/records/geometry.h"
#include "brel/records/image_records.h"

namespace brel {

// Line pixels (0) become visited (1). Lines with more points than
// `min_length` go to `fragments` as polylines; their end points are
// registered under the node label of their pixel.
int TraceSkeletonLines(GrayImage& image, PointMap& fragments, int32_t trace_step, int32_t min_length,
                       int32_t border);

// Points of the traced line a fragment stands for, counted along its
// vertices (each 8-connected step is one point).
int FragmentPoints(const Polyline& fragment);

}  // namespace brel

#endif  // BREL_EXTRACTION_TRACING_H_
