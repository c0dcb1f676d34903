/* decode_to_wav: decodes an IAMF stream (a file of OBUs) to a WAV file with
 * the library's defaults: stereo, 16-bit, 48000 Hz.
 *   decode_to_wav IN.iamf OUT.wav
 * A host of the iamf_dec library in plain C99, through its public header. */
#include <iamf_dec/iamf_dec.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Input not yet taken by the decoder. */
typedef struct {
  FILE *file;
  uint8_t *bytes;
  size_t size, capacity;
} Input;

/* Appends up to 64 KiB from the file; 0 at the end of the file. */
static size_t read_more(Input *in) {
  if (in->capacity - in->size < 65536) {
    uint8_t *grown = realloc(in->bytes, in->capacity + 65536);
    if (!grown) return 0;
    in->bytes = grown;
    in->capacity += 65536;
  }
  size_t got = fread(in->bytes + in->size, 1, 65536, in->file);
  in->size += got;
  return got;
}

/* Drops the bytes the decoder took, keeping the rest for the next call. */
static void drop(Input *in, uint32_t taken) {
  memmove(in->bytes, in->bytes + taken, in->size - taken);
  in->size -= taken;
}

static void put_le(uint8_t *at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = (uint8_t)(value >> (8 * i));
}

/* A 44-byte PCM WAV header for `data_bytes` of 16-bit samples. */
static void write_header(FILE *out, uint32_t channels, uint32_t data_bytes) {
  uint8_t h[44];
  memcpy(h, "RIFF", 4);
  put_le(h + 4, 36 + data_bytes, 4);
  memcpy(h + 8, "WAVEfmt ", 8);
  put_le(h + 16, 16, 4);                    /* format chunk size */
  put_le(h + 20, 1, 2);                     /* integer PCM */
  put_le(h + 22, channels, 2);
  put_le(h + 24, 48000, 4);                 /* the default output rate */
  put_le(h + 28, 48000 * channels * 2, 4);  /* bytes per second */
  put_le(h + 32, channels * 2, 2);          /* bytes per frame */
  put_le(h + 34, 16, 2);                    /* the default bit depth */
  memcpy(h + 36, "data", 4);
  put_le(h + 40, data_bytes, 4);
  fseek(out, 0, SEEK_SET);
  fwrite(h, 1, sizeof h, out);
}

/* Feeds configure until the descriptors are in; IA_OK or the failure. */
static int configure(IaDecoder *dec, Input *in) {
  for (;;) {
    /* A call without data would mean "apply changed settings". */
    if (in->size == 0 && read_more(in) == 0) return IA_ERR_BUFFER_TOO_SMALL;
    uint32_t taken = 0;
    int status = ia_decoder_configure(dec, in->bytes, (uint32_t)in->size, &taken);
    drop(in, taken);
    if (status != IA_ERR_BUFFER_TOO_SMALL) return status;
    if (read_more(in) == 0) return status; /* the input ends inside the descriptors */
  }
}

int main(int argc, char **argv) {
  if (argc != 3) return fprintf(stderr, "usage: %s IN.iamf OUT.wav\n", argv[0]), 2;
  Input in = {fopen(argv[1], "rb"), NULL, 0, 0};
  FILE *out = fopen(argv[2], "wb");
  IaDecoder *dec = ia_decoder_open();
  if (!in.file || !out || !dec) return fprintf(stderr, "cannot open the files or the decoder\n"), 1;
  read_more(&in);
  int status = configure(dec, &in);
  uint32_t channels = 0, data_bytes = 0;
  uint8_t *pcm = NULL;
  write_header(out, 0, 0);
  while (status == IA_OK) {
    /* Sizes can change with every configuration: read them again. */
    channels = (uint32_t)ia_decoder_output_channel_count(dec);
    free(pcm);
    pcm = malloc((size_t)ia_decoder_max_frame_samples(dec) * channels * 2);
    if (!pcm) return fprintf(stderr, "out of memory\n"), 1;
    int n = 0;
    for (;;) {
      /* A call without data would flush: only at the very end. */
      if (in.size == 0 && read_more(&in) == 0) break;
      uint32_t taken = 0;
      n = ia_decoder_decode(dec, in.bytes, (uint32_t)in.size, &taken, pcm);
      drop(&in, taken);
      if (n > 0) data_bytes += (uint32_t)fwrite(pcm, 1, (size_t)n * channels * 2, out);
      if (n == IA_ERR_INVALID_STATE) break; /* a new stream starts: configure again */
      if (n < 0) fprintf(stderr, "a temporal unit could not be decoded: %s\n", ia_strerror(n));
      if (n <= 0 && taken == 0 && read_more(&in) == 0) break; /* nothing more to take */
    }
    if (n == IA_ERR_INVALID_STATE) {
      status = configure(dec, &in);
      continue;
    }
    n = ia_decoder_decode(dec, NULL, 0, NULL, pcm); /* the samples the pipeline still holds */
    if (n > 0) data_bytes += (uint32_t)fwrite(pcm, 1, (size_t)n * channels * 2, out);
    break;
  }
  if (status != IA_OK) fprintf(stderr, "configuration failed: %s\n", ia_strerror(status));
  write_header(out, channels, data_bytes);
  ia_decoder_close(dec);
  free(pcm);
  free(in.bytes);
  fclose(in.file);
  return fclose(out) == 0 && status == IA_OK ? 0 : 1;
}
