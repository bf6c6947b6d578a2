#!/usr/bin/env bash
# Installs Pavora the way a new user would, on a plain Debian 12: a minimal bookworm system
# (debootstrap --variant=minbase, from Debian's own archive) gets a clean clone of this
# repository's committed HEAD, runs the README's Install section word for word as an ordinary
# user with sudo (scripts/package, then apt install of the .deb), and then starts
# `pavora --version` and the window under Xvfb, waits for the page to call the backend and takes
# a screenshot. Prints how long each step took; exits non-zero on the first failure.
#
# Slow (about 40 minutes: a whole system, the build tools and the build) and not part of
# scripts/test. Needs root (it uses debootstrap, chroot and bind mounts), debootstrap and git on
# this machine, and network access to deb.debian.org and registry.npmjs.org.
# Usage: tests/package/fresh-debian.sh [--keep] [--extra-ca FILE]... [work folder]
#   work folder     where the chroot is built (default: a new folder under /var/tmp); the
#                   screenshot and the logs are left in it
#   --keep          keep the chroot after a successful run (a failed run always keeps it)
#   --extra-ca FILE a PEM certificate the chroot trusts besides Debian's own, for a network whose
#                   HTTPS goes through an inspecting proxy: added to the system's store and handed
#                   to Node (NODE_EXTRA_CA_CERTS), which does not read that store by itself
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
mirror=http://deb.debian.org/debian
security=http://deb.debian.org/debian-security
user=pavora-test

keep=
extra_cas=()
while [ $# -gt 0 ]; do
  case "$1" in
    --keep)
      keep=1
      shift
      ;;
    --extra-ca)
      [ -n "${2:-}" ] && [ -f "$2" ] || {
        echo "fresh-debian: --extra-ca needs a certificate file; got '${2:-}'" >&2
        exit 2
      }
      extra_cas+=("$(cd "$(dirname "$2")" && pwd)/$(basename "$2")")
      shift 2
      ;;
    --*)
      echo "fresh-debian: unknown option $1" >&2
      exit 2
      ;;
    *) break ;;
  esac
done
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-debian: run as root (debootstrap, chroot and mounts need it)" >&2
  exit 2
fi
for tool in debootstrap git chroot mount; do
  command -v "$tool" >/dev/null || {
    echo "fresh-debian: $tool is missing on this machine" >&2
    exit 2
  }
done

work="${1:-$(mktemp -d /var/tmp/pavora-fresh-debian.XXXXXX)}"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
target="$work/root"
started=$SECONDS
step_started=$SECONDS
step() {
  echo "fresh-debian: [$(((SECONDS - started) / 60)) min] $*"
  step_started=$SECONDS
}
step_done() { echo "fresh-debian:   done in $((SECONDS - step_started)) s"; }

mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
  done
  mounted=()
}
# Removes the chroot only when nothing is mounted inside it any more: a bind mount of /dev
# under a folder being removed would take the machine's own device nodes with it.
remove_target() {
  if findmnt -rn -o TARGET | grep -q "^$target/"; then
    echo "fresh-debian: something is still mounted under $target; it is kept" >&2
    return 1
  fi
  rm -rf "$target"
}
finish() {
  local status=$?
  unmount_all
  if [ "$status" -eq 0 ]; then
    [ -n "$keep" ] || remove_target || true
    echo "fresh-debian: passed in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s;" \
      "screenshot and logs in $work"
  else
    echo "fresh-debian: FAILED after $(((SECONDS - started) / 60)) min; the chroot is kept in $target" >&2
  fi
}
trap finish EXIT

bind() {
  mkdir -p "$target$1"
  mount --bind "$1" "$target$1"
  mounted+=("$target$1")
}
# Runs a command in the chroot as root, or as the test user with `as_user`.
in_root() { chroot "$target" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
user_env=()
as_user() {
  local uid gid
  uid="$(in_root id -u "$user")"
  gid="$(in_root id -g "$user")"
  chroot --userspec="$uid:$gid" --groups="$gid" "$target" env -i PATH=/usr/local/bin:/usr/bin:/bin \
    HOME="/home/$user" USER="$user" LOGNAME="$user" LANG=C.UTF-8 "${user_env[@]}" "$@"
}

step "debootstrap --variant=minbase bookworm into $target"
if [ -x "$target/usr/bin/apt-get" ]; then
  echo "fresh-debian:   $target already holds a system; it is used as it is"
else
  debootstrap --variant=minbase bookworm "$target" "$mirror" >"$work/debootstrap.log" 2>&1 || {
    tail -20 "$work/debootstrap.log" >&2
    exit 1
  }
fi
# The archive's updates and security updates, as an installed Debian has them; nothing else.
cat >"$target/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF
cp /etc/resolv.conf "$target/etc/resolv.conf"
step_done

bind /proc
bind /sys
bind /dev
bind /dev/pts
mkdir -p "$target/dev/shm"
mount -t tmpfs -o mode=1777 tmpfs "$target/dev/shm"
mounted+=("$target/dev/shm")

step "a user with sudo, as on a desktop system"
in_root apt-get update -qq >"$work/apt-base.log" 2>&1
DEBIAN_FRONTEND=noninteractive in_root apt-get install -y -qq --no-install-recommends sudo \
  >>"$work/apt-base.log" 2>&1
in_root useradd --create-home --shell /bin/bash "$user" 2>/dev/null || true
echo "$user ALL=(ALL) NOPASSWD: ALL" >"$target/etc/sudoers.d/$user"
chmod 0440 "$target/etc/sudoers.d/$user"
step_done

if [ ${#extra_cas[@]} -gt 0 ]; then
  step "trusting ${#extra_cas[@]} extra certificate(s) besides Debian's own"
  DEBIAN_FRONTEND=noninteractive in_root apt-get install -y -qq --no-install-recommends \
    ca-certificates >>"$work/apt-base.log" 2>&1
  mkdir -p "$target/usr/local/share/ca-certificates"
  for i in "${!extra_cas[@]}"; do
    cp "${extra_cas[i]}" "$target/usr/local/share/ca-certificates/fresh-debian-extra-$i.crt"
  done
  in_root update-ca-certificates >>"$work/apt-base.log" 2>&1
  # sudo keeps this for apt's own children; Node reads only its built-in list without it.
  user_env=(NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt)
  echo "Defaults env_keep += \"NODE_EXTRA_CA_CERTS\"" >"$target/etc/sudoers.d/fresh-debian-ca"
  chmod 0440 "$target/etc/sudoers.d/fresh-debian-ca"
  step_done
fi

step "a clean clone of $(git -C "$root" rev-parse --short HEAD) in /home/$user/pavora"
rm -rf "$target/home/$user/pavora"
git clone --quiet --no-local "$root" "$target/home/$user/pavora"
in_root chown -R "$user:$user" "/home/$user/pavora"
step_done

step "scripts/package (installs what it needs, builds, packages)"
if ! as_user bash -c 'cd ~/pavora && scripts/package' >"$work/package.log" 2>&1; then
  tail -40 "$work/package.log" >&2
  exit 1
fi
deb_path="$(tail -1 "$work/package.log")"
echo "fresh-debian:   $deb_path"
step_done

step "sudo apt install ./$deb_path"
if ! as_user bash -c "cd ~/pavora && sudo DEBIAN_FRONTEND=noninteractive apt install -y ./$deb_path" \
  >"$work/install.log" 2>&1; then
  tail -30 "$work/install.log" >&2
  exit 1
fi
step_done

step "pavora --version"
expected="pavora $(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$target/home/$user/pavora/build/CMakeCache.txt")"
answer="$(as_user pavora --version)"
echo "fresh-debian:   $answer"
[ "$answer" = "$expected" ] || {
  echo "fresh-debian: expected '$expected'" >&2
  exit 1
}
step_done

step "the window under Xvfb, with a screenshot"
DEBIAN_FRONTEND=noninteractive in_root apt-get install -y -qq --no-install-recommends \
  x11-apps netpbm >>"$work/apt-base.log" 2>&1
rm -rf "$target/home/$user/.local/share/dev.pavora.app"
cat >"$target/home/$user/window-check.sh" <<'EOF'
#!/bin/bash
# The installed pavora in a fresh data folder; done once its page has called the backend.
log="$HOME/.local/share/dev.pavora.app/logs/pvr-shell.log.log"
pavora >"$HOME/window.out" 2>&1 &
app=$!
for _ in $(seq 1 240); do
  grep -q "First command from the page" "$log" 2>/dev/null && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.5
done
# The page calls the backend before it draws; on a busy machine the first frame can take
# seconds more.
sleep 15
ok=0
if grep -q "First command from the page" "$log" 2>/dev/null; then
  xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$HOME/window.png" || ok=1
else
  echo "the window's page never called the backend" >&2
  ok=1
fi
kill "$app" 2>/dev/null
wait "$app" 2>/dev/null
exit $ok
EOF
chmod +x "$target/home/$user/window-check.sh"
in_root chown "$user:$user" "/home/$user/window-check.sh"
if ! as_user timeout 300 xvfb-run -a -s "-screen 0 1280x800x24" "/home/$user/window-check.sh" \
  >"$work/window.log" 2>&1; then
  cat "$work/window.log" "$target/home/$user/window.out" >&2 || true
  exit 1
fi
cp "$target/home/$user/window.png" "$work/window.png"
cp "$target/home/$user/.local/share/dev.pavora.app/logs/pvr-shell.log.log" "$work/pvr-shell.log"
echo "fresh-debian:   $work/window.png"
step_done
