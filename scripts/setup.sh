#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the fuzz targets need.
# Idempotent: when everything is present it installs nothing and prints nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git
  clang-16 libclang-rt-16-dev
  libboost1.81-dev libssl-dev libsodium-dev nlohmann-json3-dev libicu-dev libcurl4-openssl-dev libpng-dev libjpeg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsystemd-dev libavahi-client-dev
  libx11-dev libxext-dev libxrandr-dev libxfixes-dev libxdamage-dev libxtst-dev libxi-dev
  libxkbcommon-dev libxkbcommon-x11-dev libxcb1-dev libx11-xcb-dev
  libavcodec-dev libavutil-dev libswscale-dev libx264-dev libyuv-dev
  libxss-dev
  xvfb xauth xdg-utils x11-xkb-utils x11-xserver-utils xclip zlib1g-dev dbus python3 python3-dbusmock
  avahi-daemon avahi-utils iproute2 util-linux
  qt6-base-dev qt6-declarative-dev qt6-shadertools-dev qt6-svg-dev qt6-qpa-plugins
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-shapes qml6-module-qtqml-workerscript
  qml6-module-qt5compat-graphicaleffects qml6-module-qttest
  qml6-module-qt-labs-folderlistmodel qml6-module-qtquick-layouts qml6-module-qtquick-templates qml6-module-qtquick-controls
  libgl1-mesa-dri fonts-inter
  libqrencode-dev zbar-tools
  libarchive-dev
  libsecret-1-dev gnome-keyring
  libpipewire-0.3-dev pipewire libwayland-dev
  mutter xdg-desktop-portal xdg-desktop-portal-gnome wireplumber python3-gi gir1.2-gtk-3.0
  sway xdg-desktop-portal-wlr
  kwin-wayland xdg-desktop-portal-kde qtwayland5
)

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
# sway refuses root; where the tests run as root, it and the host inside it
# run as this user, in the render group where there is one so that sway can
# draw on a render node.
if ! getent passwd hosttest >/dev/null; then
  "${sudo[@]}" useradd --system --create-home hosttest
fi
if getent group render >/dev/null && ! id -nG hosttest | grep -qw render; then
  "${sudo[@]}" usermod -a -G render hosttest
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq >/dev/null
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
