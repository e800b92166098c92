#!/usr/bin/env bash
# Builds a real-world benchmark set into DIR (default ./realworld): files of
# many kinds, made from what this machine ships and from a few Debian
# packages, so that a speed gain can be checked beyond the corpus.
#   prose.txt       English technical prose (the kernel's reST documentation)
#   changelogs.txt  package changelogs, decompressed, in path order, 40 MiB
#   markup.xml      XML and XSL files (docbook, iso-codes, mime database)
#   python.tar      the Python standard library, a deterministic tar
#   cc1plus.bin     the C++ compiler's own machine code
#   packages.db     an SQLite database of installed packages and their files
#   pixels.rgb      raw 8-bit RGB pixels of the desktop backgrounds, 48 MiB
# Missing Debian packages are installed when running as root; a kind whose
# source cannot be had is skipped with a line saying so. The set is made
# once and never committed. Usage: bench/make-realworld.sh [DIR]
set -euo pipefail
dir=${1:-realworld}
mkdir -p "$dir"
cd "$dir"

# Debian's interpreter, which sees the python3-* packages installed below.
py=/usr/bin/python3
[[ -x $py ]] || py=python3

need_packages() {  # need_packages PATH PACKAGE...: installs PACKAGEs unless PATH exists
  local path=$1; shift
  [[ -e $path ]] && return 0
  if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
    apt-get install -y -qq "$@" >/dev/null 2>&1 ||
      { apt-get update -qq >/dev/null 2>&1 && apt-get install -y -qq "$@" >/dev/null 2>&1; } || true
  fi
  [[ -e $path ]]
}

skip() { echo "make-realworld: skipping $1 ($2)"; }

# Writes through a temporary name so an interrupted run leaves no partial file.
finish() { mv "$1.tmp" "$1"; }

kernel_docs=/usr/share/doc/linux-doc-6.1/html/_sources
if [[ ! -s prose.txt ]]; then
  if need_packages "$kernel_docs" linux-doc-6.1; then
    find "$kernel_docs" -name '*.txt' -print0 | LC_ALL=C sort -z | xargs -0 cat > prose.txt.tmp
    finish prose.txt
  else skip prose.txt "no linux-doc-6.1"; fi
fi

if [[ ! -s changelogs.txt ]]; then
  # The first 40 MiB: the kernel's own changelog alone is larger than the rest.
  { find /usr/share/doc -name 'changelog*.gz' -print0 | LC_ALL=C sort -z | xargs -0 zcat 2>/dev/null || true; } |
    head -c $((40 << 20)) > changelogs.txt.tmp
  finish changelogs.txt
fi

if [[ ! -s markup.xml ]]; then
  need_packages /usr/share/xml/docbook/stylesheet/docbook-xsl docbook-xsl ||
    echo "make-realworld: markup.xml without docbook-xsl"
  find /usr/share/xml /usr/share/mime/packages -type f \( -name '*.xml' -o -name '*.xsl' \) -print0 |
    LC_ALL=C sort -z | xargs -0 cat > markup.xml.tmp
  finish markup.xml
fi

if [[ ! -s python.tar ]]; then
  tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner --format=gnu \
    -cf python.tar.tmp -C /usr/lib python3.11
  finish python.tar
fi

if [[ ! -s cc1plus.bin ]]; then
  compiler=$(g++ -print-prog-name=cc1plus 2>/dev/null || true)
  if [[ -f $compiler ]]; then cat "$compiler" > cc1plus.bin.tmp; finish cc1plus.bin
  else skip cc1plus.bin "no cc1plus"; fi
fi

if [[ ! -s packages.db ]]; then
  rm -f packages.db.tmp
  "$py" - packages.db.tmp <<'EOF'
# Packages from dpkg's status file and every file they list, with the
# file's size and mode, indexed the way a package browser would be.
import os, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.executescript("""
  CREATE TABLE packages(id INTEGER PRIMARY KEY, name TEXT, version TEXT,
                        arch TEXT, installed_size INTEGER, description TEXT);
  CREATE TABLE files(id INTEGER PRIMARY KEY, package INTEGER, path TEXT,
                     size INTEGER, mode INTEGER, mtime INTEGER);
""")
stanzas = open('/var/lib/dpkg/status', encoding='utf-8', errors='replace').read().split('\n\n')
for stanza in stanzas:
    fields, key = {}, None
    for line in stanza.splitlines():
        if line.startswith(' ') and key:
            fields[key] += '\n' + line[1:]
        elif ':' in line:
            key, _, value = line.partition(':')
            fields[key] = value.strip()
    if 'Package' not in fields:
        continue
    arch = fields.get('Architecture', '')
    cur = db.execute('INSERT INTO packages(name, version, arch, installed_size, description) '
                     'VALUES (?, ?, ?, ?, ?)',
                     (fields['Package'], fields.get('Version', ''), arch,
                      int(fields.get('Installed-Size', '0') or 0), fields.get('Description', '')))
    package = cur.lastrowid
    for name in (fields['Package'] + ':' + arch, fields['Package']):
        listing = '/var/lib/dpkg/info/%s.list' % name
        if os.path.exists(listing):
            break
    else:
        continue
    rows = []
    for path in sorted(open(listing, encoding='utf-8', errors='replace').read().split('\n')):
        if not path:
            continue
        try:
            st = os.lstat(path)
            rows.append((package, path, st.st_size, st.st_mode, int(st.st_mtime)))
        except OSError:
            rows.append((package, path, None, None, None))
    db.executemany('INSERT INTO files(package, path, size, mode, mtime) VALUES (?, ?, ?, ?, ?)', rows)
db.executescript("""
  CREATE INDEX files_by_path ON files(path);
  CREATE INDEX files_by_package ON files(package, size);
  CREATE INDEX packages_by_name ON packages(name);
""")
db.commit()
db.close()
EOF
  finish packages.db
fi

if [[ ! -s pixels.rgb ]]; then
  if need_packages /usr/share/backgrounds/gnome gnome-backgrounds &&
     { "$py" -c 'import PIL' 2>/dev/null || { need_packages /nonexistent python3-pil || true; "$py" -c 'import PIL' 2>/dev/null; }; }; then
    "$py" - pixels.rgb.tmp <<'EOF'
# Decodes the backgrounds in name order into raw RGB until 48 MiB are written.
import glob, sys
from PIL import Image
limit = 48 << 20
with open(sys.argv[1], 'wb') as out:
    written = 0
    for path in sorted(glob.glob('/usr/share/backgrounds/gnome/*')):
        if written >= limit:
            break
        try:
            pixels = Image.open(path).convert('RGB').tobytes()
        except Exception:
            continue
        pixels = pixels[:limit - written]
        out.write(pixels)
        written += len(pixels)
EOF
    finish pixels.rgb
  else skip pixels.rgb "no gnome-backgrounds or python3-pil"; fi
fi

ls -l
sha256sum -- *
