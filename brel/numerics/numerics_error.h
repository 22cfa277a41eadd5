// The reason of the last numerics failure (see numerics_error_text).
#ifndef BREL_NUMERICS_NUMERICS_ERROR_H_
#define BREL_NUMERICS_NUMERICS_ERROR_H_

namespace brel {

void SetNumericsError(const char* text);

// The last failure's text, for example "allocation failure 2 in
// float_matrix()"; empty after a success.
const char* numerics_error_text();

}  // namespace brel

#endif  // BREL_NUMERICS_NUMERICS_ERROR_H_
