# Sourced by run.sh and test.sh: installs the Debian 12 packages the build and the tests need.
# Keep this list the one place where packages are named.
TWK_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libssl-dev libcurl4-openssl-dev
  libcli11-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev
  libbenchmark-dev
  libsqlite3-dev libjemalloc-dev
  python3 python3-aiosmtpd openssl
  nginx-light urlwatch curl
  qt6-base-dev qt6-svg-dev qt6-webengine-dev qt6-multimedia-dev libgl-dev
  xvfb xauth
  dpkg-dev file desktop-file-utils appstream groff-base man-db
)

twk_install_packages() {
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${TWK_PACKAGES[@]}" "$@"
}
