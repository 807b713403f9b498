#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tarvik needs.
# Idempotent: packages already present are left alone and `apt-get update`
# runs at most once, and only when something is missing.
set -euo pipefail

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

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
