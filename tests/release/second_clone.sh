# shellcheck shell=bash
# Stage of scripts/test-release.sh (sourced by it), as named checks
# (tests/release/checks.sh): a second clone of the commit at another, longer
# path, given what the work tree changes of it, builds a release whose every
# file is byte for byte this one's (the Windows libraries built again there
# from the sources already fetched into build-windows/src).
# Uses the driver's $root, $head (the commit dist/ was built from), $dist,
# $work, fail and listing.

echo "== a second clone at another path builds the same release"
second="$work/a-second-clone-of-ribbonwright-at-another-and-longer-path/ribbonwright"
git clone -q "$root" "$second"
git -C "$second" checkout -q --detach "$head"
# What is not committed goes along, so that both build one tree.
if [ -n "$(git -C "$root" status --porcelain --untracked-files=all)" ] || [ "$(git -C "$root" rev-parse HEAD)" != "$head" ]; then
  echo "   (the work tree differs from $head: the second clone gets its changes)"
  git -C "$root" diff --binary "$head" | git -C "$second" apply --allow-empty
  (cd "$root" && git ls-files -z --others --exclude-standard | tar --null -T - -cf -) | tar -C "$second" -xf -
fi
# The Windows libraries' sources as fetched: they are built again there.
if [ -f "$root/build-windows/src/.complete" ]; then
  mkdir -p "$second/build-windows"
  cp -a "$root/build-windows/src" "$second/build-windows/"
fi
if ! env -u SOURCE_DATE_EPOCH bash "$second/scripts/release.sh" > "$work/second-release.log" 2>&1; then
  tail -n 20 "$work/second-release.log" >&2
  fail "the release build of the second clone failed"
fi
check "the second clone's dist/ holds the same files" diff <(listing "$dist") <(listing "$second/dist")
for file in $(listing "$dist"); do
  check "second clone: $file is byte for byte the same" cmp "$dist/$file" "$second/dist/$file"
done
