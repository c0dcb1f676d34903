#include "core/decoder.h"

// The decode pipeline is not built yet: after the argument checks the handle
// reports that no decoder could be set up.
extern "C" int ia_decoder_decode(IaDecoder* dec, const uint8_t* data, uint32_t size, uint32_t* consumed,
                                 void* pcm) {
  (void)data;
  (void)size;
  (void)pcm;
  if (!dec) return IA_ERR_BAD_ARG;
  if (consumed) *consumed = 0;
  if (dec->state != IA_STATE_CONFIGURED) return IA_ERR_BAD_ARG;
  return IA_ERR_UNINITIALIZED;
}
