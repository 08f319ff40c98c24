#!/usr/bin/env bash
# parallel_test.sh SOURCE BUILD
# Spreads a tree of documents over two "hosts" with GNU parallel: this
# machine (:) and an sshd of our own on 127.0.0.1, reached with throwaway
# keys. Both see the tree by the same path, as hosts on shared storage do.
# Each job converts one file into the mirrored output tree and writes one
# JSON line for it; the lines are merged into input order afterwards.
# Exit 77: skipped (no sshd could be started).
set -euo pipefail
source_dir=$1
build_dir=$2
mswconv=$build_dir/bin/mswconv

skip() {
  echo "parallel_test: SKIPPED: $*"
  exit 77
}
fail() {
  echo "parallel_test: FAILED: $*" >&2
  [ -s "${tmp:-/nonexistent}/sshd.log" ] && sed 's/^/sshd: /' "$tmp/sshd.log" >&2
  exit 1
}

for tool in parallel ssh ssh-keygen python3; do
  command -v "$tool" >/dev/null || skip "no $tool"
done
sshd=$(command -v sshd || echo /usr/sbin/sshd)
[ -x "$sshd" ] || skip "no sshd (openssh-server)"

tmp=$(mktemp -d)
sshd_pid=""
cleanup() {
  if [ -n "$sshd_pid" ]; then
    kill "$sshd_pid" 2>/dev/null || true
    wait "$sshd_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# sshd run by root wants its empty privilege-separation directory, which
# the system's ssh service would create when it starts. It stays: another
# run of this test beside this one may be using it.
if [ "$(id -u)" -eq 0 ] && [ ! -d /run/sshd ]; then
  mkdir -p -m 0755 /run/sshd 2>/dev/null || skip "cannot create /run/sshd"
fi

ssh-keygen -q -t ed25519 -N '' -C msw-host -f "$tmp/host_key"
ssh-keygen -q -t ed25519 -N '' -C msw-client -f "$tmp/client_key"
cp "$tmp/client_key.pub" "$tmp/authorized_keys"

free_port() {
  python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# The port may be taken between choosing it and binding it: a few tries.
for attempt in 1 2 3; do
  port=$(free_port)
  cat >"$tmp/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $tmp/host_key
PidFile $tmp/sshd.pid
AuthorizedKeysFile $tmp/authorized_keys
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
LogLevel VERBOSE
EOF
  "$sshd" -t -f "$tmp/sshd_config" 2>"$tmp/sshd.log" ||
    skip "sshd refuses the configuration: $(cat "$tmp/sshd.log")"
  "$sshd" -D -f "$tmp/sshd_config" -E "$tmp/sshd.log" &
  sshd_pid=$!
  cat >"$tmp/ssh_config" <<EOF
Host msw-remote
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $tmp/client_key
  IdentitiesOnly yes
  UserKnownHostsFile $tmp/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
  ConnectTimeout 5
EOF
  echo "[127.0.0.1]:$port $(cat "$tmp/host_key.pub")" >"$tmp/known_hosts"
  up=""
  for _ in $(seq 50); do
    kill -0 "$sshd_pid" 2>/dev/null || break
    if ssh -F "$tmp/ssh_config" msw-remote true 2>/dev/null; then
      up=1
      break
    fi
    sleep 0.1
  done
  [ -n "$up" ] && break
  kill "$sshd_pid" 2>/dev/null || true
  wait "$sshd_pid" 2>/dev/null || true
  sshd_pid=""
done
[ -n "$up" ] || skip "sshd did not start: $(tail -3 "$tmp/sshd.log")"

# A tree of documents in folders, names with a space among them.
mkdir -p "$tmp/work/archive/1998" "$tmp/work/archive/old letters"
n=0
for example in letter.wps letter-works3.wps picture.wps; do
  for folder in 1998 "old letters"; do
    for copy in 1 2; do
      n=$((n + 1))
      cp "$source_dir/examples/$example" \
        "$tmp/work/archive/$folder/${example%.wps}-$copy.wps"
    done
  done
done

# The job: one document into the mirrored tree, with its manifest line under
# the job number (its index in the input list), and a marker of the host kind
# (SSH_CONNECTION is set only over ssh).
cat >"$tmp/job.sh" <<'EOF'
set -eu
index=$1 input=$2 mswconv=$3
output=converted/${input%.wps}.txt
"$mswconv" -q --date 2024-03-05 --manifest "lines/$index.jsonl" \
  -o "$(dirname "$output")/" "$input"
[ -n "${SSH_CONNECTION:-}" ] && echo "$index" >"hosts/$index.remote" || true
EOF

cd "$tmp/work"
mkdir lines hosts
export HOME=$tmp/home # parallel keeps its state under ~/.parallel
mkdir -p "$HOME"
find archive -name '*.wps' | LC_ALL=C sort >inputs.txt
parallel --will-cite -q --ssh "ssh -F $tmp/ssh_config" \
  --sshlogin 1/msw-remote --sshlogin 1/: --workdir . \
  --joblog "$tmp/jobs.log" \
  bash "$tmp/job.sh" '{#}' '{}' "$mswconv" :::: inputs.txt ||
  fail "parallel: $(cat "$tmp/jobs.log")"

# Merge the per-job manifests into input order, as the README does: each
# job's own run line is left out.
ls lines | sort -n | sed 's|^|lines/|' | xargs grep -h '"record":"input"' >merged.jsonl

grep -q "Accepted publickey" "$tmp/sshd.log" || fail "no login through sshd"
python3 - "$tmp/work" "$n" <<'EOF' || fail "the merged manifest is wrong"
import hashlib, json, os, sys
work, count = sys.argv[1], int(sys.argv[2])
inputs = open(os.path.join(work, "inputs.txt")).read().splitlines()
lines = [json.loads(line) for line in open(os.path.join(work, "merged.jsonl"))]
assert len(inputs) == count == len(lines), (len(inputs), len(lines))
# One run per job, each named on its line.
assert len({line["run"] for line in lines}) == count
for name, line in zip(inputs, lines):
    assert line["input"]["path"] == name and line["status"] == "converted", line
    with open(os.path.join(work, name), "rb") as data:
        assert hashlib.sha256(data.read()).hexdigest() == line["input"]["sha256"]
    (output,) = line["outputs"]
    with open(os.path.join(work, output["path"]), "rb") as data:
        assert hashlib.sha256(data.read()).hexdigest() == output["sha256"], line
remote = len(os.listdir(os.path.join(work, "hosts")))
assert 0 < remote < count, "jobs ran on one host only: %d remote" % remote
EOF

# Every gathered output is what a single local run gives.
while read -r input; do
  "$mswconv" -q --date 2024-03-05 "$input" >"$tmp/expected.txt"
  cmp -s "$tmp/expected.txt" "converted/${input%.wps}.txt" ||
    fail "converted/${input%.wps}.txt differs from a local conversion"
done <inputs.txt
remote=$(ls hosts | wc -l)
echo "parallel_test: $n documents, $remote of them through sshd on port $port"
