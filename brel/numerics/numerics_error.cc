/*
 * Keeps the text of the last numerics failure per thread; empty means success.
 */
#include "brel/numerics/numerics_error.h"

namespace brel {
namespace {

thread_local const char* g_text = "";

}  // namespace

void SetNumericsError(const char* text) { g_text = text; }

const char* numerics_error_text() { return g_text; }

}  // namespace brel
