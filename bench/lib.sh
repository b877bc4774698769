# Shared pieces of the bench/ scripts; sourced, never run on its own.
#
#   bench_setup NAME       the work folder $work (below ${BENCH_DIR:-/dev/shm})
#                          and the list $pids of the peers started; both are
#                          cleaned up when the script ends
#   bench_build BIN TARGET builds TARGET in the release preset with the
#                          benchmarks on when BIN is missing
#   free_port, wait_port PORT
#   median                 the median of the numbers on stdin ("-" for none)
#   start_vsftpd ROOT [CERT KEY]
#                          vsftpd on 127.0.0.1 serving ROOT to anonymous with
#                          write rights, as this user without a chroot (paths
#                          are absolute); explicit TLS with CERT and KEY. Sets
#                          $vsftpd_port. ROOT is made read-only for vsftpd,
#                          which refuses a writable anonymous root.
#   start_sftp ROOT        OpenSSH's sftp-server behind the tests' paramiko
#                          password login (user "bench", password "bench pass",
#                          which a rule's location can carry) serving ROOT;
#                          sets $sftp_port; false without python3-paramiko
#   make_certificate DIR   a self-signed certificate for 127.0.0.1 in
#                          DIR/cert.pem and DIR/key.pem

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bench_setup() {
    work=$(mktemp -d "${BENCH_DIR:-/dev/shm}/$1.XXXXXX")
    pids=()
    trap bench_cleanup EXIT
}

bench_cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}

bench_build() {
    [[ -x $1 ]] && return 0
    echo "Building $1 ..." >&2
    (cd "$bench_root" && cmake --preset release -DTRAVESKO_BUILD_BENCH=ON >/dev/null \
        && cmake --build --preset release --target "$2" >/dev/null)
}

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done; return 1; }
median() { sort -g | awk '{a[NR]=$1} END {if (NR==0) print "-"; else if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }

make_certificate() {
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
        -keyout "$1/key.pem" -out "$1/cert.pem" >/dev/null 2>&1
}

start_vsftpd() {
    local root=$1 cert=${2:-} key=${3:-}
    vsftpd_port=$(free_port)
    chmod 555 "$root"
    local conf; conf=$(mktemp "$work/vsftpd.XXXXXX.conf")
    cat >"$conf" <<CONF
listen=YES
listen_address=127.0.0.1
listen_port=$vsftpd_port
background=NO
run_as_launching_user=YES
anonymous_enable=YES
no_anon_password=YES
anon_root=$root
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_umask=022
local_enable=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
xferlog_enable=NO
max_clients=0
max_per_ip=0
connect_from_port_20=NO
CONF
    if [[ -n $cert ]]; then
        cat >>"$conf" <<CONF
ssl_enable=YES
allow_anon_ssl=YES
force_anon_data_ssl=YES
force_anon_logins_ssl=YES
require_ssl_reuse=NO
ssl_tlsv1=NO
ssl_sslv2=NO
ssl_sslv3=NO
rsa_cert_file=$cert
rsa_private_key_file=$key
CONF
    fi
    vsftpd "$conf" >"$conf.log" 2>&1 &
    pids+=($!)
    wait_port "$vsftpd_port"
}

start_sftp() {
    /usr/bin/python3 -c 'import paramiko' 2>/dev/null || { echo "skipped (not installed): python3-paramiko"; return 1; }
    sftp_port=$(free_port)
    [[ -f $work/host_key ]] || ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
    mkdir -p "$1"
    /usr/bin/python3 "$bench_root/tests/platform/ssh_peers/password_sshd.py" "$sftp_port" "$work/host_key" bench \
        "bench pass" "$1" >"$work/sshd.log" 2>&1 &
    pids+=($!)
    wait_port "$sftp_port"
}
