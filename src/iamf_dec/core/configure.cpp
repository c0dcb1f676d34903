#include "core/decoder.h"

// Setup of the presentation is not built yet: after the argument checks the
// handle reports that no decoder could be set up.
extern "C" int ia_decoder_configure(IaDecoder* dec, const uint8_t* data, uint32_t size, uint32_t* consumed) {
  if (!dec) return IA_ERR_BAD_ARG;
  if (consumed) *consumed = 0;
  if (!data || size == 0) {
    if (dec->change_flags == 0 || dec->state < IA_STATE_CONFIGURED) return IA_ERR_BAD_ARG;
  }
  return IA_ERR_UNINITIALIZED;
}
