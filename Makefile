# Entry points for building and testing kfp; the build itself is CMake's.
NPROC := $(shell nproc)
MAKEFLAGS += --no-print-directory
RELEASE := build/release
ASAN := build/asan

# The sanitizer run treats every finding as a failure: a report on stderr
# already fails the e2e comparison, and the non-zero exit fails unit tests.
# Leak checking stays on: cell pages are never returned to the system, but
# they stay reachable from the free lists and the name tree, so LeakSanitizer
# reports only storage that nothing points to any more (a run with a planted
# leak is reported, the pages of a normal run are not).
SANITIZER_ENV := ASAN_OPTIONS=abort_on_error=0:detect_leaks=1 \
                 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: all build run check clean web serve

all: build

build:
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DKFP_SANITIZE=OFF
	cmake --build $(RELEASE) -j$(NPROC)

run: build
	./$(RELEASE)/kfp

# Both trees are built first; then both test runs go ahead, and the target
# fails if either had a failing test.
check:
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DKFP_SANITIZE=OFF
	cmake --build $(RELEASE) -j$(NPROC)
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKFP_SANITIZE=ON
	cmake --build $(ASAN) -j$(NPROC)
	@status=0; \
	echo "== tests: $(RELEASE)"; \
	ctest --test-dir $(RELEASE) --output-on-failure -j$(NPROC) || status=1; \
	echo "== tests: $(ASAN)"; \
	$(SANITIZER_ENV) ctest --test-dir $(ASAN) --output-on-failure -j$(NPROC) || status=1; \
	exit $$status

# The browser version (web/): the static site in build/web, and a local
# server for it on port 8000.
web:
	$(MAKE) -f web/web.mk -j$(NPROC) site

serve: web
	python3 web/tools/serve.py build/web 8000

clean:
	rm -rf build
