// The reason of the last numerics failure (see numerics_error_text).
#ifndef BREL_NUMERICS_NUMERICS_ERROR_H_
#define BREL_NUMERICS_NUMERICS_ERROR_H_

namespace brel {

void SetNumericsError(const char* text);

}  // namespace brel

#endif  // BREL_NUMERICS_NUMERICS_ERROR_H_
