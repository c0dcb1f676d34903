/*
 * Maps a status code to fixed English text through one switch. A code without a case gets "unknown
 * status", so the result is never null; it is a string literal, which callers must not free.
 */
#include "iamf_dec/iamf_dec.h"

extern "C" const char* ia_strerror(int status) {
  switch (status) {
    case IA_OK: return "success";
    case IA_ERR_BAD_ARG: return "bad argument, or not allowed in the current state";
    case IA_ERR_BUFFER_TOO_SMALL: return "more input needed, or an output buffer is too small";
    case IA_ERR_INVALID: return "invalid content or request";
    case IA_ERR_INTERNAL: return "internal error";
    case IA_ERR_INVALID_STATE: return "stream changed: configure again";
    case IA_ERR_UNINITIALIZED: return "decoder could not be set up";
    case IA_ERR_ALLOC_FAIL: return "out of memory";
    default: return "unknown status";
  }
}
