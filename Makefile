# Entry points for building and testing kfp; the build itself is CMake's.
# JOBS caps the build and test parallelism (default: all cores); NPROC is
# the older name of the same setting.
JOBS ?= $(shell nproc)
NPROC ?= $(JOBS)
PREFIX ?= /usr/local
MAKEFLAGS += --no-print-directory
RELEASE := build/release
ASAN := build/asan
FUZZ := build/fuzz
FUZZ_SECONDS ?= 300
FUZZ_TARGETS := object_fuzz parse_fuzz command_fuzz

# The sanitizer run treats every finding as a failure: a report on stderr
# already fails the e2e comparison, and the non-zero exit fails unit tests.
# Leak checking stays on: cell pages live in arenas mapped outside the
# allocator, so LeakSanitizer reports only allocator storage that nothing
# points to any more (a run with a planted leak is reported, the pool's
# page stacks of a normal run are not).
SANITIZER_ENV := ASAN_OPTIONS=abort_on_error=0:detect_leaks=1 \
                 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Every test has its own timeout; this one holds for any test that lacks it,
# so that a hang fails by name instead of holding the run.
CTEST_TIMEOUT := --timeout 300

.PHONY: all build interpreter run install deb check clean fuzz fuzz-build web serve

all: build

build:
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DKFP_SANITIZE=OFF -DKFP_TESTS=ON
	cmake --build $(RELEASE) -j$(NPROC)

# The interpreter alone, without the tests and their tools.
interpreter:
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DKFP_SANITIZE=OFF -DKFP_TESTS=OFF
	cmake --build $(RELEASE) -j$(NPROC) --target kfp

# Starts in the module fp/user, which the repository ignores: made on the
# first run with the demo module's imports, which make the README's examples
# work, it keeps the reader's own definitions out of the shipped tree.
run: interpreter
	@test -e fp/user/%IMPORT || { mkdir -p fp/user && cp fp/demo/%IMPORT fp/user/; }
	cd fp/user && KFPROOT="$(CURDIR)/fp" "$(CURDIR)/$(RELEASE)/kfp"

install: interpreter
	cmake --install $(RELEASE) --prefix "$(PREFIX)"

# The Debian package of the optimised interpreter:
# build/release/kfp_VERSION_ARCH.deb.
deb: interpreter
	cd $(RELEASE) && cpack -G DEB

# The three trees are built first; then the test runs go ahead (the fuzz
# tree runs each fuzz target for a short smoke test), and the target
# fails if any had a failing test.
check:
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DKFP_SANITIZE=OFF -DKFP_TESTS=ON
	cmake --build $(RELEASE) -j$(NPROC)
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKFP_SANITIZE=ON -DKFP_TESTS=ON
	cmake --build $(ASAN) -j$(NPROC)
	$(MAKE) fuzz-build
	@status=0; \
	echo "== tests: $(RELEASE)"; \
	ctest --test-dir $(RELEASE) --output-on-failure $(CTEST_TIMEOUT) -j$(NPROC) || status=1; \
	echo "== tests: $(ASAN)"; \
	$(SANITIZER_ENV) ctest --test-dir $(ASAN) --output-on-failure $(CTEST_TIMEOUT) -j$(NPROC) || status=1; \
	echo "== fuzz smoke: $(FUZZ)"; \
	$(SANITIZER_ENV) ctest --test-dir $(FUZZ) --output-on-failure $(CTEST_TIMEOUT) -j$(NPROC) || status=1; \
	exit $$status

# The fuzz targets (clang, libFuzzer, ASan and UBSan) and their seeds.
fuzz-build:
	cmake -S . -B $(FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKFP_FUZZ=ON
	cmake --build $(FUZZ) -j$(NPROC)

# Each target runs FUZZ_SECONDS from its seeds and the inputs kept so far;
# a crash input is written to $(FUZZ)/tests/fuzz/crashes. The paths are
# absolute: the interpreter changes directory while it reads files.
fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
	  dir=$(abspath $(FUZZ))/tests/fuzz; \
	  echo "== fuzz: $$t, $(FUZZ_SECONDS) s"; \
	  $(SANITIZER_ENV) $$dir/$$t -max_total_time=$(FUZZ_SECONDS) -timeout=30 -max_len=4096 \
	    -artifact_prefix=$$dir/crashes/$$t- $$dir/corpus/$$t $$dir/seeds/$$t || exit 1; \
	done
# The browser version (web/): the static site in build/web, and a local
# server for it on port 8000.
web:
	$(MAKE) -f web/web.mk -j$(NPROC) site

serve: web
	python3 web/tools/serve.py build/web 8000

clean:
	rm -rf build
