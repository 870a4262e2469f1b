# Entry points for building and testing kfp; the build itself is CMake's.
# JOBS caps the build and test parallelism (default: all cores); NPROC is
# the older name of the same setting.
JOBS ?= $(shell nproc)
NPROC ?= $(JOBS)
PREFIX ?= /usr/local
MAKEFLAGS += --no-print-directory
RELEASE := build/release
ASAN := build/asan

# The sanitizer run treats every finding as a failure: a report on stderr
# already fails the e2e comparison, and the non-zero exit fails unit tests.
# Leak checking stays on: cell pages live in arenas mapped outside the
# allocator, so LeakSanitizer reports only allocator storage that nothing
# points to any more (a run with a planted leak is reported, the pool's
# page stacks of a normal run are not).
SANITIZER_ENV := ASAN_OPTIONS=abort_on_error=0:detect_leaks=1 \
                 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: all build interpreter run install deb check clean

all: build

build:
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DKFP_SANITIZE=OFF -DKFP_TESTS=ON
	cmake --build $(RELEASE) -j$(NPROC)

# The interpreter alone, without the tests and their tools.
interpreter:
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DKFP_SANITIZE=OFF -DKFP_TESTS=OFF
	cmake --build $(RELEASE) -j$(NPROC) --target kfp

# Starts in the shipped demo module, whose imports make the README's
# examples work.
run: interpreter
	cd fp/demo && KFPROOT="$(CURDIR)/fp" "$(CURDIR)/$(RELEASE)/kfp"

install: interpreter
	cmake --install $(RELEASE) --prefix "$(PREFIX)"

# The Debian package of the optimised interpreter:
# build/release/kfp_VERSION_ARCH.deb.
deb: interpreter
	cd $(RELEASE) && cpack -G DEB

# Both trees are built first; then both test runs go ahead, and the target
# fails if either had a failing test.
check:
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DKFP_SANITIZE=OFF -DKFP_TESTS=ON
	cmake --build $(RELEASE) -j$(NPROC)
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKFP_SANITIZE=ON -DKFP_TESTS=ON
	cmake --build $(ASAN) -j$(NPROC)
	@status=0; \
	echo "== tests: $(RELEASE)"; \
	ctest --test-dir $(RELEASE) --output-on-failure -j$(NPROC) || status=1; \
	echo "== tests: $(ASAN)"; \
	$(SANITIZER_ENV) ctest --test-dir $(ASAN) --output-on-failure -j$(NPROC) || status=1; \
	exit $$status

clean:
	rm -rf build
