/* Round-trips through the README's library snippet, which the build
 * compiles as it stands (tests/extract_readme_snippet.sh), as C with
 * warnings as errors and linked by the C compiler with the static
 * library. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

unsigned char* pack(const void* src, size_t n, size_t* stream_size);
unsigned char* unpack(const unsigned char* stream, size_t stream_size, size_t* size);

int main(void) {
  static const char text[] = "the README's snippet, the README's snippet, the README's snippet";
  size_t stream_size = 0;
  size_t size = 0;
  unsigned char* stream = pack(text, sizeof text, &stream_size);
  if (stream == NULL) return 1;
  unsigned char* back = unpack(stream, stream_size, &size);
  if (back == NULL || size != sizeof text || memcmp(back, text, size) != 0) return 2;
  unsigned char* empty = pack("", 0, &stream_size);
  if (empty == NULL || stream_size != 0) return 3;
  free(empty);
  free(back);
  free(stream);
  puts("the README's snippet round-trips");
  return 0;
}
