#!/bin/bash
# Shows that the tests catch faults: puts each hand-picked fault below into
# the source, one at a time, builds in its own build directory, runs the
# tests of that part and reports the faults no test caught. The source is
# put back after each fault and on any exit, Ctrl-C included. A tool for
# developers, not a CI step: a few minutes on a 16-core machine.
#
#   scripts/mutants.sh            every fault
#   scripts/mutants.sh NAME...    only those
#   scripts/mutants.sh --list     the faults and the tests each one runs
#
# Environment: MUTANTS_BUILD (default build/mutants), MUTANTS_JOBS (default 8).
# Exits 0 when every fault was caught, 1 when one was not or a fault could
# not be applied or built, 2 for a bad command line.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${MUTANTS_BUILD:-build/mutants}
jobs=${MUTANTS_JOBS:-8}

say() { echo "mutants: $*" >&2; }
die() {
  say "$*"
  exit 1
}

names=() files=() selections=() befores=() afters=()

# fault NAME FILE TESTS BEFORE AFTER: in FILE the lines BEFORE (one or more,
# exactly as they stand, found exactly once) become AFTER; TESTS are the
# ctest arguments that pick the tests of that part.
fault() {
  names+=("$1") files+=("$2") selections+=("$3") befores+=("$4") afters+=("$5")
}

# The wave model: a constant, a sign, a dropped turn, a row off by one.
fault wave-phase-step wave/WaveMesh.cpp "-L wave" \
  'constexpr double kPhaseStep = 0.05;' \
  'constexpr double kPhaseStep = 0.06;'
fault wave-sway-backwards wave/WaveMesh.cpp "-L wave" \
  '  angle = static_cast<float>(static_cast<double>(angle) + kSwayStep);' \
  '  angle = static_cast<float>(static_cast<double>(angle) - kSwayStep);'
fault wave-normal-not-turned wave/SurfaceNormals.cpp "-L wave" \
  '    z[j] = cz < 0 ? -cz : cz;' \
  '    z[j] = cz;'
fault wave-texture-row-off-by-one wave/WaveMesh.cpp "-L wave" \
  '      p.t = static_cast<float>(static_cast<double>(static_cast<float>(kMeshCells - i)) *' \
  '      p.t = static_cast<float>(static_cast<double>(static_cast<float>(kMeshPoints - i)) *'

# The scene renderer.
fault render-sway-backwards render/SceneRenderer.cpp "-L render" \
  '  glRotatef(sway, 0, 0, 1);' \
  '  glRotatef(-sway, 0, 0, 1);'
fault render-no-clear render/SceneRenderer.cpp "-L render" \
  '  glClear(GL_COLOR_BUFFER_BIT);' \
  ''
fault render-last-column-missing render/SceneRenderer.cpp "-L render" \
  '    for (int j = 0; j < kMeshCells; ++j) {' \
  '    for (int j = 0; j < kMeshCells - 1; ++j) {'
fault render-light-from-a-point render/SceneRenderer.cpp "-L render" \
  'constexpr GLfloat kLightPosition[] = {1, 1, 1, 0};' \
  'constexpr GLfloat kLightPosition[] = {1, 1, 1, 1};'
fault render-aspect-in-double render/SceneRenderer.cpp "-L render" \
  '    const float aspect = width / height;' \
  '    const double aspect = static_cast<double>(width) / static_cast<double>(height);'

# The picture loader.
fault loader-probe-stops-early render/PictureLoader.cpp "-L render" \
  '  while (size.height >= 64.0f) {' \
  '  while (size.height > 64.0f) {'
fault loader-probe-halves-height-first render/PictureLoader.cpp "-L render" \
  '    if (size.height > size.width) {' \
  '    if (size.height >= size.width) {'
fault loader-no-texturing render/PictureLoader.cpp "-L render" \
  '  SetTexturing();' \
  ''

# The module's frame: the model's order.
fault host-normals-not-recomputed host/BrisaltoView.cpp "-L host" \
  $'  AdvanceMesh(state());\n  CalculateMeshNormals(state());\n  AdvanceSway(state());' \
  $'  AdvanceMesh(state());\n  AdvanceSway(state());'

# The engine: the frame clock, option bounds, frame numbering, frame count.
fault engine-clock-new-interval-now engine/process/FrameClock.cpp "-R ^FrameClock\." \
  '  _anchor = now + interval;' \
  '  _anchor = now;'
fault engine-size-bound-off-by-one engine/options/Options.h "-R ^Options\." \
  '  static constexpr int kMaxSide = 16384;' \
  '  static constexpr int kMaxSide = 16383;'
fault engine-frames-numbered-from-two engine/run/WriteSink.cpp "-R ^Engine\." \
  '  FramePath(_options, _output, frame, slot->path);' \
  '  FramePath(_options, _output, frame + 1, slot->path);'
fault engine-three-digit-names engine/headless/FrameNames.cpp "-R ^Engine\." \
  '  return digits < 4 ? 4 : digits;' \
  '  return digits < 3 ? 3 : digits;'
fault engine-window-one-frame-more engine/run/FrameLoop.cpp "-R ^WindowTest\." \
  '  return !loop.sink.full() && (loop.limit == 0 || loop.frames < loop.limit);' \
  '  return !loop.sink.full() && (loop.limit == 0 || loop.frames <= loop.limit);'
fault engine-covered-window-drawn platform/display/x11/X11Backend.cpp "-R ^Hidings/HiddenWindowTest\." \
  'bool X11Backend::shown() const { return !_x->own || (_x->mapped && !_x->obscured); }' \
  'bool X11Backend::shown() const { return !_x->own || _x->mapped; }'
fault engine-drawing-child-copies-colormap platform/display/x11/X11Window.cpp \
  "-R ^Losses/ForeignWindowLoss\." \
  '                       CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask, &attributes);' \
  '                       CWBackPixmap | CWBorderPixel | CWEventMask, &attributes);'
fault engine-stop-never-forced engine/process/Signals.cpp "-R ^Freezes/FrozenServer\..*ThenStopped" \
  '    timer_settime(gStopTimer, 0, &once, nullptr);' \
  '    (void)once;'
fault engine-stops-left-blocked engine/process/Signals.cpp "-R ^TermAndInt/EngineStop\." \
  '  pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);' \
  '  (void)taken;'
fault start-deadline-left-blocked platform/display/StartDeadline.cpp \
  "-R ^X11Server\.AStartOnAFrozenServerEndsAtItsDeadline" \
  '  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);' \
  '  (void)only;'
fault x11-start-waits-for-ever platform/display/StartDeadline.cpp \
  "-R ^Impostors/ImpostorSocket\..*X11.*Silent$" \
  '  timespec left{kAnswerSeconds, 0};' \
  '  timespec left{kAnswerSeconds * 100, 0};'
fault x11-deadline-afresh-at-each-call platform/display/StartDeadline.cpp \
  "-R ^Eighths/FreezingServer\." \
  '  gBudget.left = Stop();' \
  '  Stop();
  gBudget.left = {kAnswerSeconds * 100, 0};'
fault x11-window-left-off-the-screen platform/display/x11/X11Window.cpp \
  "-R ^X11Server\.AWindowPlacedWhollyOff" \
  '  if (placed.x >= screenWidth || placed.x + width <= 0) {' \
  '  if (false) {'
fault x11-black-desktop-kept platform/display/x11/X11ImageCanvas.cpp \
  "-R ^X11Server\.APreviewWithDesktopGrabs" \
  '  if (drewDesktop() && AllBlack(rgba)) {' \
  '  if (false && AllBlack(rgba)) {'
fault x11-missing-window-under-xscreensaver-said platform/display/x11/X11Backend.cpp \
  "-R ^Gones/WindowGoneAtStart\." \
  '  if (!prepared && !(x->gone && target.missingWindowQuits)) return prepared.error();' \
  '  if (!prepared) return prepared.error();'
fault wayland-start-waits-for-ever platform/display/wayland/WaylandBackend.cpp \
  "-R ^Impostors/ImpostorSocket\..*Wayland.*Silent$" \
  '  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kAnswerSeconds);' \
  '  const auto deadline = std::chrono::steady_clock::now() + std::chrono::hours(kAnswerSeconds);'
fault wayland-egl-start-waits-for-ever platform/display/wayland/WaylandBackend.cpp \
  "-R ^WaylandFreeze\." \
  '    const start_deadline::Wait wait;' \
  '    (void)0;'
fault wayland-layer-drawn-without-callback platform/display/wayland/WaylandBackend.cpp \
  "-R ^SwayLayersTest\.ALayerWithoutFrameCallbacks" \
  '  return shown != nullptr && shown->announced && !shown->closed && shown->frame == nullptr;' \
  '  return shown != nullptr && shown->announced && !shown->closed;'
fault wayland-gone-output-keeps-its-layer platform/display/wayland/WaylandRegistry.cpp \
  "-R ^SwayLayersTest\.AnOutputThatGoes" \
  '      if (target->output == output.get()) target->closed = true;' \
  '      (void)target;'
fault engine-geometry-ignores-the-right-edge platform/display/x11/X11Window.cpp \
  "-R ^WindowTest\.Geometry" \
  '  placed.x = place.fromRight ? screenWidth - width - place.x : place.x;' \
  '  placed.x = place.x;'
fault engine-geometry-no-gravity platform/display/x11/X11Window.cpp \
  "-R ^WindowTest\.AWindowManager" \
  '    hints->flags |= USPosition | PWinGravity;' \
  '    hints->flags |= USPosition;'
fault engine-fast-in-a-window engine/options/Options.cpp "-R ^Options\." \
  '  if (options.fast && !headless) {' \
  '  if (options.fast && options.mode == RunMode::Root) {'
fault engine-help-drops-a-beside-name engine/options/OptionTable.cpp "-R ^engine_manual_page" \
  '      left += ", " + OptionSpelled(rows[i + 1]);' \
  '      (void)rows[i + 1];'
fault engine-driver-rule-ignores-interval engine/driver/DriverSettings.cpp "-R ^DriverRun\." \
  '      pixelsPerFrame > (1LL << 40) ? (1LL << 62) : pixelsPerFrame * 1'"'"'000'"'"'000 / micros;' \
  '      pixelsPerFrame > (1LL << 40) ? (1LL << 62) : pixelsPerFrame * 30;'
fault engine-driver-threads-for-small-frames engine/driver/DriverSettings.cpp \
  "-R ^(DriverRun|DriverThreadRule)\." \
  '  if (pixelsPerSecond <= kCallingThreadOnly || cpus < 2) return 0;' \
  '  if (cpus < 2) return 0;'
fault engine-driver-count-read-unsigned-as-none engine/driver/DriverSettings.cpp \
  "-R ^ProcessLimit\." \
  '    if (end != set) threads = static_cast<unsigned>(asked);' \
  '    if (end != set) threads = std::max(asked, 0L);'
fault engine-driver-quota-ignored engine/driver/UsableCpus.cpp "-R ^DriverRun\." \
  '  return quota > 0 ? static_cast<int>(std::min<long long>(mask, quota)) : mask;' \
  '  return mask;'
fault engine-limits-users-threads-uncounted engine/process/ResourceLimits.cpp \
  "-R ^ProcessLimit\." \
  '  const long long room = most - UsersThreads();' \
  '  const long long room = most - 1;'
fault engine-limits-need-rounded-down engine/process/ResourceLimits.cpp "-R ^AddressSpace\." \
  '      " needs about " + std::to_string((needed + kMiB - 1) / kMiB) + " MiB");' \
  '      " needs about " + std::to_string(needed / kMiB) + " MiB");'
fault engine-writer-keeps-its-room-to-the-end engine/headless/FrameWriter.cpp "-R ^AddressSpace\." \
  '      if (plan.buffers == 0 && !room.giveUp()) return OutOfMemory(wanted);' \
  '      if (plan.buffers == 0) return OutOfMemory(wanted);'
fault engine-picture-content-unchecked engine/saver/PictureChoice.cpp "-R ^PictureRun\." \
  '  if (status == ImagingStatus::ok) status = FindPictureImporter(record, &importer);' \
  '  if (status == ImagingStatus::noPath) status = FindPictureImporter(record, &importer);'
fault engine-folder-takes-any-named-file engine/saver/PictureChoice.cpp "-R ^PictureRun\." \
  '    if (CheckPicture(left[index].string())) return left[index].string();' \
  '    if (CheckPicture(left[index].string()) || true) return left[index].string();'
fault engine-module-overlap-trusted engine/saver/ModuleCheck.cpp "-R EditedModule" \
  '    if ((any && segment.p_vaddr < mappedEnd) || end == UINT64_MAX) {' \
  '    if (end == UINT64_MAX) {'
fault engine-module-loaded-by-path engine/saver/SaverModule.cpp "-R SwappedModule" \
  '  const std::string loadedAs = OpenFileName(host->_moduleFile, executable);' \
  '  const std::string loadedAs = executable;'
fault imaging-decoded-by-path platform/framework/imaging/PictureDraw.cpp "-R ^PictureRun\." \
  '  return OpenFileName(importer.file.get(), importer.path);' \
  '  return importer.path;'
fault engine-image-border-kept platform/display/x11/X11ImageCanvas.cpp \
  "-R ^system_xscreensaver_image$" \
  '  if (atom == None) return whole;' \
  '  if (atom == None || true) return whole;'

# --add-to-xscreensaver: a stop let through, what a stopped run left kept, a
# same-bytes backup multiplied, no copy without hard links, root's
# capabilities kept for the home's owner.
xss_tests="-R ^(XScreenSaverFile|AddToXScreenSaverProgram)\."
fault xss-stop-not-held engine/xscreensaver/XScreenSaverFile.cpp "$xss_tests" \
  '  pthread_sigmask(SIG_BLOCK, &stops, &before);' \
  '  pthread_sigmask(SIG_BLOCK, nullptr, &before);'
fault xss-left-files-kept engine/xscreensaver/XScreenSaverFile.cpp "$xss_tests" \
  '      unlinkat(fd, entry->d_name, 0);' \
  ''
fault xss-backup-multiplied engine/xscreensaver/XScreenSaverFile.cpp "$xss_tests" \
  '    if (ReadRegular(backup) == old.text) return backup;' \
  '    if (false) return backup;'
fault xss-no-copy-without-links engine/xscreensaver/XScreenSaverFile.cpp "$xss_tests" \
  '      if (!NoLinks(errno)) return SystemError("cannot keep the old file as", backup);' \
  '      if (true) return SystemError("cannot keep the old file as", backup);'
fault xss-capabilities-kept engine/xscreensaver/XScreenSaverFile.cpp "$xss_tests" \
  '  if (!NoCapabilityLeft()) {' \
  '  if (false) {'

list() {
  for i in "${!names[@]}"; do
    printf '%-34s %-26s ctest %s\n' "${names[$i]}" "${files[$i]}" "${selections[$i]}"
  done
}

# The chosen faults' indexes, from the names on the command line.
chosen=()
if [ $# -eq 1 ] && [ "$1" = --list ]; then
  list
  exit 0
elif [ $# -eq 0 ]; then
  chosen=("${!names[@]}")
else
  for name in "$@"; do
    found=
    for i in "${!names[@]}"; do
      [ "${names[$i]}" = "$name" ] && found=$i
    done
    [ -n "$found" ] || { say "no fault named '$name' (see --list)"; exit 2; }
    chosen+=("$found")
  done
fi

# How often the text BEFORE occurs in FILE (perl: the text is taken as it is).
occurrences() {
  BEFORE=$2 perl -0777 -ne 'my $n = () = /\Q$ENV{BEFORE}\E/g; print $n' -- "$1"
}

# Replaces BEFORE with AFTER in FILE, in place, keeping the file's inode.
replace() {
  local replaced
  replaced=$(BEFORE=$2 AFTER=$3 perl -0777 -pe 's/\Q$ENV{BEFORE}\E/$ENV{AFTER}/' -- "$1"; echo .)
  printf '%s' "${replaced%.}" >"$1"
}

# Every chosen fault must find its lines before anything is touched: a line
# that moved or changed is an error here, not a fault silently not applied.
for i in "${chosen[@]}"; do
  file=${files[$i]}
  [ -f "$file" ] || die "${names[$i]}: no file $file"
  n=$(occurrences "$file" "${befores[$i]}")
  [ "$n" = 1 ] || die "${names[$i]}: $file holds its lines $n times, not once (the code moved?):
${befores[$i]}"
done

backup=
original=
restore() {
  if [ -n "$original" ]; then
    cat "$backup" >"$original"  # a fresh time stamp, so the next build sees it
    original=
  fi
}
trap 'restore; [ -n "$backup" ] && rm -f "$backup"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
backup=$(mktemp "${TMPDIR:-/tmp}/brisalto-mutant.XXXXXX")

logs=$build/mutant-logs
mkdir -p "$logs"
if [ ! -f "$build/CMakeCache.txt" ]; then
  say "configuring $build"
  cmake --preset default -B "$build" >"$logs/configure.log" 2>&1 ||
    die "configure failed: $logs/configure.log"
fi

build_all() { cmake --build "$build" -j "$jobs" >"$1" 2>&1; }

# run_tests LOG TESTS...: ctest on the chosen tests; its exit status.
run_tests() {
  local log=$1
  shift
  ctest --test-dir "$build" -j "$jobs" --timeout 120 --no-tests=error "$@" >"$log" 2>&1
}

failed_count() { sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\)/\1 of \2/p' "$1"; }

# With no fault, every chosen test must pass, or a fault would look caught.
say "building $build without faults"
build_all "$logs/build-clean.log" || die "the clean source does not build: $logs/build-clean.log"
declare -A checked=()
for i in "${chosen[@]}"; do
  [ -n "${checked[${selections[$i]}]:-}" ] && continue
  checked[${selections[$i]}]=1
  read -ra selection <<<"${selections[$i]}"
  run_tests "$logs/clean-${names[$i]}.log" "${selection[@]}" ||
    die "without any fault, ctest ${selections[$i]} fails: $logs/clean-${names[$i]}.log"
done

caught=0 missed=0 broken=0 report=()
for i in "${chosen[@]}"; do
  name=${names[$i]} file=${files[$i]}
  read -ra selection <<<"${selections[$i]}"
  cp -- "$file" "$backup"
  original=$file
  replace "$file" "${befores[$i]}" "${afters[$i]}"
  if cmp -s "$file" "$backup"; then
    restore
    die "$name: applying it changed nothing in $file"
  fi
  say "$name: building and running ctest ${selection[*]}"
  if ! build_all "$logs/$name.build.log"; then
    report+=("$(printf 'BROKEN  %-34s does not build: %s' "$name" "$logs/$name.build.log")")
    broken=$((broken + 1))
  elif run_tests "$logs/$name.log" "${selection[@]}"; then
    report+=("$(printf 'MISSED  %-34s %s: every test passed (%s)' "$name" "$file" "$logs/$name.log")")
    missed=$((missed + 1))
  else
    report+=("$(printf 'caught  %-34s %s: %s tests failed' "$name" "$file" "$(failed_count "$logs/$name.log")")")
    caught=$((caught + 1))
  fi
  restore
done

# Leaves the build directory built from the clean source again.
build_all "$logs/build-clean.log" || say "the rebuild from the clean source failed: $logs/build-clean.log"

printf '%s\n' "${report[@]}"
echo "mutants: ${#chosen[@]} faults: $caught caught, $missed missed, $broken not built"
[ "$missed" -eq 0 ] && [ "$broken" -eq 0 ]
