# The Windows build's dependencies, from Debian: the packages of the cross build, Debian's
# source packages (a deb-src entry is added when apt has none) and the cache of libraries
# cross-built from them. Sourced by scripts/build-windows.sh, which sets root, deps, toolchain,
# jobs, host, stamp and say, and calls install_packages, ensure_deb_src and build_dependencies.
#
# The libraries that Debian ships for Linux only (stb, GLFW, libzip, Dear ImGui) are built from
# Debian's own source packages, at the versions the Linux build uses; nlohmann-json's headers
# come from the Linux package through the same cache:
#
#   $deps/<source package>-<source version>/
#
# A dependency is built only when its folder lacks the stamp of a finished build, so a second
# run takes seconds and a new Debian version builds a new folder (the old one is removed).
# Delete a folder to rebuild it.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  echo "windows-deps.sh is read by scripts/build-windows.sh; run that (--deps-only for the cache alone)" >&2
  exit 2
fi

# --- Packages and Debian sources --------------------------------------------------------------

install_packages() {
  "$root/scripts/deps.sh" windows
}

# `apt-get source` needs a deb-src entry. When the machine has none, each entry that apt uses
# for this release's binary packages (same mirror, suites, components and signing key) is
# repeated for sources.
ensure_deb_src() {
  if apt-cache showsrc --only-source zlib 2>/dev/null | grep -q '^Package:'; then return; fi
  if ! grep -qs '^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/*.list &&
     ! grep -qsi '^Types:.*deb-src' /etc/apt/sources.list.d/*.sources; then
    local codename
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    local stanzas=/etc/apt/sources.list.d/orvik-deb-src.sources lines=/etc/apt/sources.list.d/orvik-deb-src.list
    # deb822 files: every stanza of type deb naming one of this release's suites.
    local f new_stanzas="" new_lines=""
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] || continue
      new_stanzas+=$(awk -v c="$codename" '
        function flush() { if (deb && ours) print para; para = ""; deb = 0; ours = 0 }
        /^[ \t]*#/ { next }
        /^[ \t]*$/ { flush(); next }
        { line = $0
          if (tolower($1) == "types:") { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1; line = "Types: deb-src" }
          if (tolower($1) == "suites:") for (i = 2; i <= NF; i++) if ($i == c || index($i, c "-") == 1) ours = 1
          para = para line "\n" }
        END { flush() }' "$f")$'\n\n'
    done
    # One-line files: every "deb" line of this release, options kept.
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -e "$f" ] || continue
      new_lines+=$(awk -v c="$codename" '$1 == "deb" {
          rest = $0; sub(/^deb[ \t]+/, "", rest); opts = ""
          if (rest ~ /^\[/) { opts = substr(rest, 1, index(rest, "]")); rest = substr(rest, index(rest, "]") + 1) }
          split(rest, f, " ")
          if (f[2] == c || index(f[2], c "-") == 1) print "deb-src", opts, rest }' "$f")$'\n'
    done
    new_stanzas=$(printf '%s' "$new_stanzas" | sed '/./,$!d')
    new_lines=$(printf '%s' "$new_lines" | sed '/^$/d')
    [ -z "$new_stanzas" ] || printf '%s\n' "$new_stanzas" >"$stanzas"
    [ -z "$new_lines" ] || printf '%s\n' "$new_lines" >"$lines"
    if [ -z "$new_stanzas$new_lines" ]; then
      say "apt uses no Debian suite of $codename; add a deb-src entry by hand"
      exit 1
    fi
    say "added deb-src entries: $(ls "$stanzas" "$lines" 2>/dev/null | tr '\n' ' ')"
  fi
  apt-get update -qq
}

# "<source package> <source version>" of the version of binary package $1 that is installed
# (deps.sh installs it), else of the one apt would install, so the Windows build uses what the
# Linux build uses.
source_of() {
  local binary=$1 version
  if dpkg-query -W -f='${Status}\n' "$binary" 2>/dev/null | grep -q 'install ok installed'; then
    dpkg-query -W -f='${source:Package} ${source:Version}\n' "$binary"
    return
  fi
  version=$(apt-cache policy "$binary" | awk '/Candidate:/ { print $2 }')
  apt-cache show "$binary=$version" | awk -v binary="$binary" -v version="$version" '
    /^$/ { exit }
    /^Source:/ { source = $2; if ($3 != "") { version = $3; gsub(/[()]/, "", version) } }
    END { print (source == "" ? binary : source), version }'
}

# Unpacks source package $1 at version $2 (patches applied) into an empty folder $3 and prints
# the path of the unpacked tree.
unpack_source() {
  local name=$1 version=$2 into=$3
  rm -rf "$into"
  mkdir -p "$into"
  (cd "$into" && apt-get source -qq --only-source "$name=$version" >/dev/null 2>&1) ||
    { say "apt-get source $name=$version failed"; exit 1; }
  find "$into" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

# --- The cross-built dependencies --------------------------------------------------------------

# Runs `build_<function> SOURCE PREFIX WORK VERSION` for the Debian source package that
# provides binary package $2, unless its cache folder is complete (it holds the stamp written
# when the build succeeded). Folders of other versions of that package are removed.
cached_dependency() {
  local function=$1 binary=$2
  local name version prefix
  read -r name version < <(source_of "$binary")
  if [ -z "$version" ]; then
    say "no version of $binary is known to apt"
    exit 1
  fi
  prefix=$deps/$name-$version
  if [ -e "$prefix/$stamp" ]; then
    say "$name $version: cached"
    return
  fi
  say "$name $version: building"
  local started=$SECONDS
  local work=$deps/work/$name
  local source
  source=$(unpack_source "$name" "$version" "$work")
  find "$deps" -mindepth 1 -maxdepth 1 -type d -name "$name-*" -exec rm -rf {} +
  mkdir -p "$prefix"
  # The build's own output goes to a log, shown only when it fails.
  if ! "build_$function" "$source" "$prefix" "$work" "$version" >"$work.log" 2>&1; then
    tail -n 40 "$work.log" >&2
    say "$name $version: build failed (whole log: $work.log)"
    exit 1
  fi
  echo "$name $version" >"$prefix/$stamp"
  rm -rf "$work" "$work.log"
  say "$name $version: built in $((SECONDS - started)) s"
}

# A CMake project configured with the MinGW toolchain, built and installed into $prefix.
cmake_install() {
  local source=$1 build=$2 prefix=$3
  shift 3
  cmake -S "$source" -B "$build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DORVIK_WINDOWS_DEPS="$deps" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build "$build" -j "$jobs"
  cmake --install "$build"
}

# stb: Debian's own Makefile builds the static library with every implementation that
# libstb0 carries; headers and stb.pc as libstb-dev lays them out.
build_stb() {
  local source=$1 prefix=$2
  local vars=(CC="$host-gcc-posix" AR="$host-ar" PREFIX="$prefix" LIBDIR=lib)
  CFLAGS="-O2 -fwrapv" make -C "$source" -j "$jobs" "${vars[@]}" libstb.a stb.pc
  make -C "$source" "${vars[@]}" install-static install-header
}

# GLFW: the static library with its CMake package and glfw3.pc; no examples, tests or docs.
build_glfw() {
  local source=$1 prefix=$2 work=$3
  cmake_install "$source" "$work/build" "$prefix" \
    -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF -DGLFW_INSTALL=ON
}

# libzip: reading and writing archives with zlib (libz-mingw-w64-dev); no encryption backends,
# no bzip2 or xz, no tools, tests or examples.
build_libzip() {
  local source=$1 prefix=$2 work=$3
  cmake_install "$source" "$work/build" "$prefix" \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

# Dear ImGui: Debian's own Makefile (stb's rectangle packer and TrueType rasteriser from libstb,
# as on Linux) with the core, the standard-library helpers and the two backends the window
# uses, GLFW and OpenGL 3; headers, backends' headers and imgui.pc as libimgui-dev lays them out.
build_imgui() {
  local source=$1 prefix=$2 version=$4
  local glfw stb
  glfw=$(prefix_of libglfw3-dev)
  stb=$(prefix_of libstb-dev)
  # The version in imgui.pc: the upstream part, without Debian's "+ds" (as debian/rules does).
  local upstream=${version%-*}
  local vars=(CC="$host-gcc-posix" CXX="$host-g++-posix" AR="$host-ar" PREFIX="$prefix" LIBDIR=lib
              VERSION="${upstream%%+*}" LIBS_CPPFLAGS= LIBS_CFLAGS= LIBS_LDFLAGS=
              SRCS="imgui.cpp imgui_demo.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp
                    misc/cpp/imgui_stdlib.cpp backends/imgui_impl_glfw.cpp backends/imgui_impl_opengl3.cpp")
  CPPFLAGS="-I$glfw/include -I$stb/include" CXXFLAGS="-O2" make -C "$source" -j "$jobs" "${vars[@]}" libimgui.a imgui.pc
  make -C "$source" "${vars[@]}" install-static install-header
}

# nlohmann-json is headers only: the Windows build uses the Linux package's own headers and
# CMake package files, linked into a cache folder of their own, so that find_package finds
# them without the build machine's /usr/include entering a Windows compile.
link_json_headers() {
  local version prefix
  version=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)
  prefix=$deps/nlohmann-json3-$version
  if [ -e "$prefix/$stamp" ]; then
    say "nlohmann-json3 $version: cached"
    return
  fi
  find "$deps" -mindepth 1 -maxdepth 1 -type d -name "nlohmann-json3-*" -exec rm -rf {} +
  mkdir -p "$prefix/include" "$prefix/share/cmake/nlohmann_json"
  ln -s /usr/include/nlohmann "$prefix/include/nlohmann"
  # The package files find the headers relative to where they are read from: here.
  ln -s /usr/share/cmake/nlohmann_json/*.cmake "$prefix/share/cmake/nlohmann_json/"
  echo "nlohmann-json3 $version" >"$prefix/$stamp"
  say "nlohmann-json3 $version: linked"
}

# The cache folder of the source package behind binary package $1.
prefix_of() {
  local name version
  read -r name version < <(source_of "$1")
  echo "$deps/$name-$version"
}

build_dependencies() {
  mkdir -p "$deps"
  cached_dependency stb libstb-dev
  cached_dependency glfw libglfw3-dev
  cached_dependency libzip libzip-dev
  cached_dependency imgui libimgui-dev
  link_json_headers
  rm -rf "$deps/work"
}
