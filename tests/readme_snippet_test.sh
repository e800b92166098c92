#!/usr/bin/env bash
# The README's library snippet, as it stands: compiled as C with warnings
# as errors, linked with the static library by the C compiler, and run
# through a round trip.
#   readme_snippet_test.sh README INCLUDE_DIR STATIC_LIBRARY
set -euo pipefail
readme="$1"; include="$2"; library="$3"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
# The first C block after the library's heading.
awk '/^## The library/ { inside = 1 } inside && /^```c$/ { copying = 1; next }
     copying && /^```$/ { exit } copying { print }' "$readme" >"$work/snippet.c"
grep -q ostrevane_decompress "$work/snippet.c" || { echo "FAIL: no library snippet found in $readme"; exit 1; }
cat >"$work/main.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
unsigned char* pack(const void* src, size_t n, size_t* stream_size);
unsigned char* unpack(const unsigned char* stream, size_t stream_size, size_t* size);
int main(void) {
  static const char text[] = "the README's snippet, the README's snippet, the README's snippet";
  size_t stream_size = 0, size = 0;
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
C
cc -std=c11 -Wall -Wextra -Werror -I"$include" -c "$work/snippet.c" -o "$work/snippet.o"
cc -std=c11 -Wall -Wextra -Werror -c "$work/main.c" -o "$work/main.o"
cc "$work/main.o" "$work/snippet.o" "$library" -lstdc++ -pthread -o "$work/app"
"$work/app"
