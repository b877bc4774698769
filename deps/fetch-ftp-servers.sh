#!/usr/bin/env bash
# The FTP servers the client's tests run beside vsftpd. Debian lets only one
# package that provides ftp-server be installed, so proftpd (with its TLS
# module) and pure-ftpd are fetched with `apt-get download` and unpacked with
# `dpkg-deb -x` into a cache folder, with the libraries they need that are
# not installed; the tests run them from there (LD_LIBRARY_PATH) and skip when
# the folder is missing.
#
#   deps/fetch-ftp-servers.sh [CACHE]     default build/ftp-servers
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${1:-$root/build/ftp-servers}
packages=(proftpd-core proftpd-mod-crypto pure-ftpd libhiredis0.14 libmemcached11 libmemcachedutil2 libhashkit2)

if [[ -x $cache/root/usr/sbin/proftpd && -x $cache/root/usr/sbin/pure-ftpd && -f $cache/root/usr/lib/proftpd/mod_tls.so ]]; then
    exit 0
fi
mkdir -p "$cache/debs" "$cache/root"
chmod 777 "$cache/debs" # apt's download user writes here
(cd "$cache/debs" && apt-get download "${packages[@]}")
for deb in "$cache"/debs/*.deb; do
    dpkg-deb -x "$deb" "$cache/root"
done
echo "FTP servers unpacked in $cache/root"
