#!/usr/bin/env bash
# The Debian packages as an administrator receives them: built by CPack from this build, unpacked
# into a throw-away root, their files and permissions checked, lintian's verdict (no errors), the
# unit checked by systemd-analyze, and tarvex-appserver installed and started as the unit says,
# in a mount and network namespace of its own (this machine may run without systemd): the
# maintainer script creates the user tarvex, the server runs as it and reports ready through a
# notify socket the test provides, listens, reloads on SIGHUP and stops on SIGTERM.
#
#   package_test.sh BUILD_DIR VERSION STAND_IN
set -euo pipefail
build=$1 version=$2 stand_in=$3

if ! unshare --mount --net true 2>/dev/null; then
    echo "package test: skipped, it needs root for a mount and network namespace" >&2
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work" # the server, as user tarvex, reaches the notify socket in it
fail() {
    echo "package test: $*" >&2
    exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$work/debs" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; fail "cpack failed"; }
workstation=$work/debs/tarvex-workstation_${version}-1_amd64.deb
appserver=$work/debs/tarvex-appserver_${version}-1_amd64.deb
[ -f "$workstation" ] && [ -f "$appserver" ] || fail "missing packages: $(ls "$work/debs")"

# Control fields: the project's version, dependencies found by shlibdeps, the conffile.
for deb in "$workstation" "$appserver"; do
    [ "$(dpkg-deb -f "$deb" Version)" = "${version}-1" ] || fail "$deb: version"
done
dpkg-deb -f "$workstation" Depends | grep -q 'libqt6widgets6 (>=' || fail "workstation: Depends"
dpkg-deb -f "$appserver" Depends | grep -q 'libsystemd0' || fail "appserver: Depends on libsystemd0"
dpkg-deb -f "$appserver" Depends | grep -q 'adduser' || fail "appserver: Depends on adduser"
dpkg-deb -e "$appserver" "$work/control"
[ "$(cat "$work/control/conffiles")" = /etc/tarvex/appserver.conf ] || fail "appserver: conffiles"
for script in postinst prerm postrm; do
    [ "$(stat -c %a "$work/control/$script")" = 755 ] || fail "appserver: $script mode"
done

# Every file belongs to root; modes as policy wants them.
for deb in "$workstation" "$appserver"; do
    if dpkg-deb -c "$deb" | awk '$2 != "root/root"' | grep .; then
        fail "$deb: files not owned by root"
    fi
done
root=$work/root
dpkg -x "$workstation" "$root"
dpkg -x "$appserver" "$root"
expect_mode() {
    local mode
    mode=$(stat -c %a "$root$1") || fail "$1 missing"
    [ "$mode" = "$2" ] || fail "$1: mode $mode, expected $2"
}
expect_mode /usr/lib/tarvex-workstation/tarvex-host 755
expect_mode /usr/lib/tarvex-workstation/DIzUZiri.tvxm 644
expect_mode /usr/lib/tarvex-workstation/libtarvexfw.so 644
expect_mode /usr/lib/tarvex-workstation/libtarvexappserver.so 644
expect_mode /usr/share/applications/tarvex-host.desktop 644
expect_mode /usr/share/icons/hicolor/scalable/apps/tarvex-host.svg 644
expect_mode /usr/share/man/man1/tarvex-host.1.gz 644
expect_mode /usr/sbin/tarvex-appserver 755
expect_mode /usr/lib/tarvex-appserver/libtarvexappserver.so 644
expect_mode /etc/tarvex/appserver.conf 644
expect_mode /lib/systemd/system/tarvex-appserver.service 644
expect_mode /usr/share/man/man8/tarvex-appserver.8.gz 644
expect_mode /usr/bin/tarvex-policy 755
expect_mode /usr/share/man/man1/tarvex-policy.1.gz 644
for package in tarvex-workstation tarvex-appserver; do
    expect_mode /usr/share/doc/$package/copyright 644
    expect_mode /usr/share/doc/$package/changelog.Debian.gz 644
done
[ "$(readlink "$root/usr/bin/tarvex-host")" = ../lib/tarvex-workstation/tarvex-host ] \
    || fail "/usr/bin/tarvex-host is not the link to the host"
# The programs find their libraries beside them, never in this build.
while read -r elf; do
    if readelf -d "$elf" | grep -E 'RPATH|RUNPATH' | grep -F "$build"; then
        fail "$elf: library path into the build"
    fi
done < <(find "$root/usr" -type f \( -name '*.so' -o -name '*.tvxm' -o -perm -u+x \))
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$root/usr/share/applications/tarvex-host.desktop" \
        || fail "desktop entry"
fi

# The host of the package runs from /usr/bin, loads the module beside it and shows its screen.
QT_QPA_PLATFORM=offscreen XDG_DATA_HOME=$work/data "$root/usr/bin/tarvex-host" \
    --screenshot "$work/screen.png" || fail "the packaged host cannot show the module's screen"
[ -s "$work/screen.png" ] || fail "no screenshot"

# lintian: warnings are shown, errors fail.
lintian_status=0
lintian --fail-on error "$workstation" "$appserver" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[ $lintian_status -eq 0 ] || fail "lintian errors"

# The unit's settings as the server relies on them.
unit=$root/lib/systemd/system/tarvex-appserver.service
for setting in Type=notify User=tarvex Group=tarvex ProtectSystem=strict ProtectHome=yes \
    PrivateTmp=yes NoNewPrivileges=yes StateDirectory=tarvex StateDirectoryMode=0700 \
    ConfigurationDirectory=tarvex Restart=on-failure 'ExecReload=/bin/kill -HUP $MAINPID'; do
    grep -qxF "$setting" "$unit" || fail "unit without $setting"
done
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
umask_setting=$(sed -n 's/^UMask=//p' "$unit")

# Installed into this machine's tree as seen from a namespace: /usr and /etc with the packages'
# files over them (/etc writable into the work folder, for the user the maintainer script adds),
# /var/lib empty and writable, loopback only.
# On a merged /usr (Debian 12), what the package puts in /lib lands in /usr/lib.
mkdir -p "$work"/{etc-up,etc-work,var-up,var-work,merged/lib}
cp -a "$root/lib/systemd" "$work/merged/lib/"
[ -L /lib ] || fail "this test expects /lib to be a link to /usr/lib (merged /usr)"
dpkg_env="DPKG_MAINTSCRIPT_PACKAGE=tarvex-appserver DPKG_MAINTSCRIPT_ARCH=amd64"
wants=/etc/systemd/system/multi-user.target.wants/tarvex-appserver.service
cat >"$work/inside.sh" <<INSIDE
set -euo pipefail
mount -t overlay overlay -o lowerdir=$root/usr:$work/merged:/usr /usr
mount -t overlay overlay -o lowerdir=$root/etc:/etc,upperdir=$work/etc-up,workdir=$work/etc-work /etc
mount -t overlay overlay -o lowerdir=/var/lib,upperdir=$work/var-up,workdir=$work/var-work /var/lib
ip link set lo up
systemd-analyze verify $unit
env $dpkg_env DPKG_MAINTSCRIPT_NAME=postinst $work/control/postinst configure
getent passwd tarvex >/dev/null
[ -L $wants ] # enabled, as dh_installsystemd would
[ "\$(stat -c '%U:%G %a' /var/lib/tarvex)" = "tarvex:tarvex 700" ]
echo 'una clave de prueba' | setpriv --reuid=tarvex --regid=tarvex --init-groups \
    /usr/sbin/tarvex-appserver --config /etc/tarvex/appserver.conf --set-password ADMIN
umask $umask_setting
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/var/lib/tarvex USER=tarvex LOGNAME=tarvex \
    STATE_DIRECTORY=/var/lib/tarvex CONFIGURATION_DIRECTORY=/etc/tarvex \
    $stand_in $work/notify 127.0.0.1 7420 -- /usr/bin/setpriv --reuid=tarvex --regid=tarvex \
    --init-groups --no-new-privs $exec_start
[ "\$(stat -c '%U %a' /var/lib/tarvex/appserver-users)" = "tarvex 600" ]
[ "\$(stat -c '%U %a' /var/lib/tarvex/session-key)" = "tarvex 600" ]
# Removed and purged: the unit is no longer enabled; the users and the data stay.
env $dpkg_env DPKG_MAINTSCRIPT_NAME=prerm $work/control/prerm remove
env $dpkg_env DPKG_MAINTSCRIPT_NAME=postrm $work/control/postrm remove
env $dpkg_env DPKG_MAINTSCRIPT_NAME=postrm $work/control/postrm purge
[ ! -e $wants ]
[ -s /var/lib/tarvex/appserver-users ] && getent passwd tarvex >/dev/null
INSIDE
unshare --mount --net --propagation private bash "$work/inside.sh" \
    || fail "the server installed from the package did not start, report ready and stop as the unit says"
echo "package test: passed"
