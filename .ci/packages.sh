# Debian packages the builds, the tests and run-sample.sh need (sourced, not
# run). install_missing installs those that are missing.
packages=(cmake ninja-build g++ clang pkg-config libgtest-dev libgmock-dev libbenchmark-dev ccache)
packages+=(lld)
packages+=(libssl-dev)
packages+=(libgmp-dev)
packages+=(zlib1g-dev libbz2-dev libclang-rt-14-dev)
packages+=(liblua5.4-dev)
packages+=(libpixman-1-dev)
packages+=(libsdl2-dev)
packages+=(xvfb)
packages+=(python3)
# The HTTP client tests run a real server: Apache with htpasswd and htdigest.
packages+=(apache2 apache2-utils)
packages+=(libpng-dev libpng-tools libjpeg62-turbo-dev)
packages+=(libogg-dev libvorbis-dev libtheora-dev libmpg123-dev sox lame mpg123 twolame)
packages+=(libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev ffmpeg)
packages+=(libfreetype-dev libfontconfig-dev libharfbuzz-dev fonts-ipafont-gothic fonts-ipafont-mincho fonts-ipaexfont-gothic fonts-ipaexfont-mincho)
install_missing() {
    local missing=() p
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -ne 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo"
        $sudo apt-get update &&
            DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}
