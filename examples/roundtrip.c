/* Compresses a buffer with the Ostrevane library and decodes it back. */
#include <ostrevane/ostrevane.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
  char text[4096];
  for (size_t i = 0; i < sizeof text; ++i) text[i] = "example text, example text, "[i % 28];

  size_t bound = ostrevane_compress_bound(sizeof text);
  unsigned char* stream = malloc(bound);
  size_t stream_size = 0;
  ostrevane_status s = ostrevane_compress(text, sizeof text, stream, bound, &stream_size);
  if (s != OSTREVANE_OK) {
    printf("compress: %s\n", ostrevane_status_string(s));
    return 1;
  }

  /* The stream does not store its decoded size: a reader that has only
   * the stream asks for it, and allocates exactly that plus the slack. */
  size_t decoded_size = 0;
  s = ostrevane_decoded_size(stream, stream_size, &decoded_size);
  if (s != OSTREVANE_OK || decoded_size != sizeof text) {
    printf("decoded size: %s\n", ostrevane_status_string(s));
    return 1;
  }
  char* back = malloc(decoded_size + OSTREVANE_DECOMPRESS_SLACK);
  size_t back_size = 0;
  s = ostrevane_decompress(stream, stream_size, back, decoded_size + OSTREVANE_DECOMPRESS_SLACK, &back_size);
  if (s != OSTREVANE_OK || back_size != sizeof text || memcmp(back, text, sizeof text) != 0) {
    printf("decompress: %s\n", ostrevane_status_string(s));
    return 1;
  }
  printf("ostrevane %s: %zu bytes -> %zu bytes -> %zu bytes\n", ostrevane_version_string(), sizeof text,
         stream_size, back_size);
  free(back);
  free(stream);
  return 0;
}
