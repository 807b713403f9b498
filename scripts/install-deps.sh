#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tarvik needs.
# Idempotent: packages already present are left alone and `apt-get update`
# runs at most once, and only when something is missing.
#
#   scripts/install-deps.sh           the native (x86-64) build
#   scripts/install-deps.sh --armhf   in addition the cross build for 32-bit ARM
#                                     hard-float boards: the armhf architecture,
#                                     the cross compiler, qemu-user, and the
#                                     armhf libraries the build links unpacked
#                                     into a sysroot (TARVIK_ARMHF_SYSROOT,
#                                     default build/armhf-sysroot)
#   --dry-run                         only shows what apt would do
#
# Nothing already installed is ever removed or downgraded: the installation is
# simulated first and refused when it would do either. The armhf libraries are
# not installed as multiarch packages: those must carry exactly the version of
# the host's package of the same name, so on a host whose libc, OpenSSL or
# zlib is older than the archive's, installing them would upgrade the host's
# libraries under every running build. Unpacked into a folder of their own
# they change nothing of the host.
set -euo pipefail

armhf=0
dry_run=0
for arg in "$@"; do
  case "$arg" in
    --armhf) armhf=1 ;;
    --dry-run) dry_run=1 ;;
    -h|--help) sed -n '2,23p' "$0"; exit 0 ;;
    *) echo "install-deps: unknown option '$arg'" >&2; exit 2 ;;
  esac
done

packages=(
  wireless-tools
  netcat-openbsd
  # build tools
  cmake ninja-build g++ ccache pkg-config
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3
  # fuzzing (scripts/fuzz.sh): clang with its libFuzzer runtime
  clang libclang-rt-14-dev
  # libraries
  libtinyxml2-dev libssl-dev zlib1g-dev libjpeg62-turbo-dev libb64-dev libeigen3-dev
  libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc libmodbus-dev
  # independent references and real peers for tests: kinematics (KDL), path
  # drawings (ezdxf), the app service (grpcio), Modbus clients
  liborocos-kdl-dev python3-ezdxf python3-grpcio python3-protobuf python3-pymodbus mbpoll
  # programs called at run time: zip tools for apps, wpa_passphrase for the
  # network configuration tool
  zip unzip wpasupplicant
  # operator peripherals: sound output and decoding, speech, the MQTT client
  # library, and a broker with its command-line clients for the tests
  libasound2-dev libsndfile1-dev libespeak-ng-dev libpaho-mqtt-dev mosquitto mosquitto-clients
)

# The libraries the armhf programs and tests link (with everything they depend
# on, found by apt), unpacked into the sysroot.
armhf_libraries=(
  libtinyxml2-dev libssl-dev zlib1g-dev libjpeg62-turbo-dev libb64-dev libeigen3-dev
  libgrpc++-dev libprotobuf-dev libmodbus-dev
  libasound2-dev libsndfile1-dev libespeak-ng-dev libpaho-mqtt-dev
  libgtest-dev libgmock-dev liborocos-kdl-dev
  # the C and C++ run-time libraries qemu-user loads the programs with
  libc6 libstdc++6 libgcc-s1
)

if [ "$armhf" -eq 1 ]; then
  packages+=(
    # the cross compiler (the compilers of crossbuild-essential-armhf, without
    # its Debian packaging tools) and the emulator that runs the armhf test
    # programs; code generation (protoc, grpc_cpp_plugin) uses the host's
    # programs above
    gcc-arm-linux-gnueabihf g++-arm-linux-gnueabihf qemu-user
  )
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
updated=0

if [ "$armhf" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  echo "install-deps: adding the armhf architecture"
  $SUDO dpkg --add-architecture armhf
  $SUDO apt-get update -qq
  updated=1
fi

install_missing() {
  local missing=() p plan
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done

  if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all ${#packages[@]} packages present"
    return 0
  fi

  echo "install-deps: installing ${missing[*]}"
  if [ "$updated" -eq 0 ]; then $SUDO apt-get update -qq; updated=1; fi

  # A dry run first; refuse what would remove or downgrade an installed package.
  plan=$(DEBIAN_FRONTEND=noninteractive $SUDO apt-get -s install -y --no-install-recommends "${missing[@]}")
  if [ "$dry_run" -eq 1 ]; then
    printf '%s\n' "$plan"
    return 0
  fi
  if grep -q '^Remv' <<<"$plan"; then
    echo "install-deps: refusing, the installation would remove packages:" >&2
    grep '^Remv' <<<"$plan" >&2
    exit 1
  fi
  if grep -q 'DOWNGRADED' <<<"$plan"; then
    echo "install-deps: refusing, the installation would downgrade packages:" >&2
    sed -n '/DOWNGRADED/,/^[^ ]/p' <<<"$plan" >&2
    exit 1
  fi
  if grep -Eq '^Inst [^ ]+ \[' <<<"$plan"; then
    echo "install-deps: these installed packages are upgraded:"
    grep -E '^Inst [^ ]+ \[' <<<"$plan"
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends --no-remove "${missing[@]}"
}

# Downloads the armhf libraries and what they depend on (without recommends)
# and unpacks them into the sysroot. A stamp holding the list of package
# versions makes a second run with the same archive do nothing.
unpack_armhf_sysroot() {
  local root="${TARVIK_ARMHF_SYSROOT:-$PWD/build/armhf-sysroot}"
  local names=() closure=() p arch versions
  for p in "${armhf_libraries[@]}"; do names+=("$p:armhf"); done
  # Every package the libraries need: the armhf ones and the architecture
  # independent ones (headers such as Eigen's); host tools they name
  # (pkg-config and the like) are left out, and so is elogind, which apt names
  # only as the alternative to libsystemd0.
  local all=() candidates
  mapfile -t all < <(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
                       --no-replaces --no-enhances "${names[@]}" | grep -v '^[ <]' | grep -v '^libelogind' | sort -u)
  # "name version architecture" of each package's candidate, in one query
  candidates=$(apt-cache show --no-all-versions "${all[@]}" 2>/dev/null |
               awk '/^Package: /{p=$2} /^Architecture: /{a=$2} /^Version: /{v=$2} /^$/{if(p!="")print p, v, a; p=""}')
  for p in "${all[@]}"; do
    case "$p" in
      *:armhf) closure+=("$p") ;;
      *) if awk -v p="$p" '$1==p && $3=="all"{f=1} END{exit !f}' <<<"$candidates"; then closure+=("$p"); fi ;;
    esac
  done
  versions=$(awk 'NR==FNR{want[$1]=1; next} {n=($3=="armhf") ? $1":armhf" : $1} (n in want){print n, $2}' \
               <(printf '%s\n' "${closure[@]}") <(printf '%s\n' "$candidates") | sort -u)
  if [ -f "$root/.packages" ] && [ "$(cat "$root/.packages")" = "$versions" ]; then
    echo "install-deps: armhf sysroot $root up to date (${#closure[@]} packages)"
    return 0
  fi
  if [ "$dry_run" -eq 1 ]; then
    echo "install-deps: would unpack into $root:"
    printf '%s\n' "$versions"
    return 0
  fi
  echo "install-deps: unpacking ${#closure[@]} armhf packages into $root"
  rm -rf "$root"
  mkdir -p "$root/.debs"
  (cd "$root/.debs" && apt-get download -qq -o APT::Sandbox::User=root "${closure[@]}")
  for p in "$root"/.debs/*.deb; do dpkg-deb -x "$p" "$root"; done
  rm -rf "$root/.debs"
  # Links to absolute paths (libz.so -> /lib/...) point into the sysroot instead.
  local link target
  while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root$target")" "$link"
  done < <(find "$root" -type l -lname '/*' -print0)
  # gRPC's CMake package names its code generators and requires them to exist;
  # code is generated by the host's, so the sysroot's names lead to those.
  mkdir -p "$root/usr/bin"
  for p in /usr/bin/grpc_*_plugin; do ln -sfn "$p" "$root/usr/bin/$(basename "$p")"; done
  printf '%s\n' "$versions" >"$root/.packages"
}

install_missing
if [ "$armhf" -eq 1 ]; then unpack_armhf_sysroot; fi
# The apps' interpreter (TARVIK_APP_PYTHON of the build) is this one, not the
# first python3 on PATH; without the modules the sample app ends at its imports.
if [ "$dry_run" -eq 0 ] && ! /usr/bin/python3 -c 'import grpc, google.protobuf' 2>/dev/null; then
  echo "install-deps: /usr/bin/python3, the interpreter of the apps, cannot import grpc and google.protobuf" \
       "(python3-grpcio, python3-protobuf): the sample app will not start" >&2
fi
