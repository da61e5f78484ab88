# Sourced by scripts/test-sanitizers and scripts/fuzz: the two sanitizer build
# folders, both made with clang at -O1 and without the plug-in hosting (the
# hosting and app tests run in the normal build only).
#
#  build-san   AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer
#              on everything, the framework included, plus libFuzzer's coverage
#              instrumentation, so the same objects serve the test programs
#              and the fuzz targets; the framework's leak detector is on and
#              a test that it reports fails.
#  build-tsan  ThreadSanitizer on everything, for the threaded tests.
#
# The folders can be moved with QUELARA_SAN_DIR and QUELARA_TSAN_DIR.

SAN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
SAN_DIR="${QUELARA_SAN_DIR:-$SAN_ROOT/build-san}"
TSAN_DIR="${QUELARA_TSAN_DIR:-$SAN_ROOT/build-tsan}"
SAN_SUPPRESSIONS="$SAN_ROOT/scripts/sanitizers"

# shift-base is left out: the framework's FLAC reader left-shifts negative
# samples (undefined before C++20, defined since); the project's own code
# shifts no signed values.
ASAN_FLAGS="-fsanitize=address,undefined -fno-sanitize=shift-base -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link"
TSAN_FLAGS="-fsanitize=thread"

san_configure() {
    local dir="$1" flags="$2 -fno-omit-frame-pointer -gline-tables-only"
    local options=(
        -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG"
        -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags"
        -DCMAKE_EXE_LINKER_FLAGS="$2" -DCMAKE_SHARED_LINKER_FLAGS="$2" -DCMAKE_MODULE_LINKER_FLAGS="$2"
        -DQUELARA_BUILD_BENCH=OFF
        -DQUELARA_PLUGIN_HOSTING=OFF
        -DQUELARA_LEAK_DETECTOR="$3"
        -DQUELARA_BUILD_FUZZERS="$3"
    )
    # The compiler is chosen when the folder is made; the options are set
    # every time (quick when nothing changed), so changed ones reach an
    # existing folder.
    if [[ ! -f "$dir/build.ninja" ]]; then
        options+=(-G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    fi
    cmake -S "$SAN_ROOT" -B "$dir" "${options[@]}" >/dev/null
}

# The ASan/UBSan folder: every test program, the render tool its tests run,
# and the fuzz targets (the plug-in formats themselves are not built).
san_build_asan() {
    san_configure "$SAN_DIR" "$ASAN_FLAGS" ON
    local targets=(quelara-render fuzz_state fuzz_user_preset fuzz_render_args fuzz_audio_headers)
    for folder in core dsp views editor render conformance; do
        targets+=("quelara_${folder}_tests")
    done
    cmake --build "$SAN_DIR" --target "${targets[@]}"
}

san_build_tsan() {
    san_configure "$TSAN_DIR" "$TSAN_FLAGS" OFF
    cmake --build "$TSAN_DIR" --target quelara_conformance_tests quelara_app_tests
}

san_asan_options() {
    export ASAN_OPTIONS="halt_on_error=1:print_stacktrace=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
    export LSAN_OPTIONS="suppressions=$SAN_SUPPRESSIONS/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
}
