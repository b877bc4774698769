# Travesko: the two commands a fresh Debian 12 machine needs are `make run` and `make test`.
# Everything they need is installed by `make deps` from deps/debian-packages.txt.

PRESET      ?= ci
RUN_PRESET  ?= release
TSAN_PRESET ?= tsan
JOBS        ?= $(shell nproc)
# A kept compiler cache hits from any clone: paths under the repository are
# hashed relative to it.
export CCACHE_BASEDIR ?= $(CURDIR)
SUDO        := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
PACKAGES    := $(shell sed -e 's/\#.*//' deps/debian-packages.txt)

.PHONY: all deps build build-run run install deb check format-check tidy tidy-cache tsan-test test fuzz clean

# What `make run`, `make install` and `make deb` build: the programs, not the test suite.
PROGRAMS    := Travesko TraveskoSrv TraveskoRC

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q '^install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi
	@deps/fetch-ftp-servers.sh || echo "proftpd and pure-ftpd not fetched: their FTP tests will skip"

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

build-run: deps
	cmake --preset $(RUN_PRESET)
	cmake --build --preset $(RUN_PRESET) -j $(JOBS) --target $(PROGRAMS)

# The desktop program when there is a display, else the service program in the foreground.
run: build-run
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  exec build/$(RUN_PRESET)/desktop/Travesko; \
	else \
	  echo "No display found: starting the service program TraveskoSrv in the foreground (Ctrl+C stops it)."; \
	  exec build/$(RUN_PRESET)/service/TraveskoSrv; \
	fi

# The programs, their language files and the desktop entry into /opt/travesko/
# and /usr/share/applications/ (see cmake/Install.cmake).
install: build-run
	$(SUDO) cmake --install build/$(RUN_PRESET)

# A Debian package of the same layout, in build/$(RUN_PRESET)/.
deb: build-run
	cd build/$(RUN_PRESET) && cpack -G DEB

# What CI runs (.ci/run): the checks, then the suite on the ASan+UBSan build
# and the test programs whose code runs threads under ThreadSanitizer. The same
# steps as `check` and the suites, overlapped (.ci/build-and-test): once
# the project's own ASan targets are built, clang-tidy (at a lower priority),
# the ThreadSanitizer stage (.ci/tsan-stage), the release stage
# (.ci/release-stage) and the ASan test programs' build and suite run at once. It has to stay under 10 minutes on the 8-core machine
# (CODING_GUIDELINES.md). TSAN_STAGE=0 leaves the ThreadSanitizer stage out
# (a quicker local run; CI keeps it).
TSAN_STAGE  ?= 1
# The release stage (.ci/release-stage) builds the programs as `make run`,
# `make install` and `make deb` ship them and runs the tests that start them
# against that build. RELEASE_STAGE=0 leaves it out locally; CI keeps it.
RELEASE_STAGE ?= 1
test: format-check deps
	TSAN_STAGE=$(TSAN_STAGE) RELEASE_STAGE=$(RELEASE_STAGE) .ci/build-and-test $(PRESET) $(TSAN_PRESET) $(JOBS)

# The formatting first (seconds, no build needed), then the build (warnings
# are errors in the ci preset), then clang-tidy on that build's sources.
check: format-check build tidy

format-check:
	JOBS=$(JOBS) .ci/format-check

tidy: build
	JOBS=$(JOBS) .ci/tidy build/$(PRESET)

# The clean results kept in the repository (.ci/tidy-cache/, see .ci/tidy):
# every run over all files (make tidy, make test) adds its new ones; this
# also drops those of sources that have changed since, so that the folder
# holds this tree's keys only. Commit the folder afterwards: a fresh clone
# (CI) then checks only what changed after that commit.
tidy-cache: build
	JOBS=$(JOBS) .ci/tidy --refresh build/$(PRESET)

# The whole suite under ThreadSanitizer, not only the threaded programs CI
# runs. Each case runs in a process of its own here (CI runs the threaded
# programs' cases in batches, .ci/tsan-stage), so nothing one case leaves
# in the ThreadSanitizer state of its process can show up in another case
# of a program CI does not run under it (see CODING_GUIDELINES.md); the tsan
# test preset sets TSAN_OPTIONS (add your own in the environment).
tsan-test: deps
	cmake --preset $(TSAN_PRESET)
	cmake --build --preset $(TSAN_PRESET) -j $(JOBS)
	TRAVESKO_TEST_BATCHES=0 .ci/ctest-longest-first $(TSAN_PRESET) -j $(JOBS)

# The fuzz targets (fuzz/): built with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (the `fuzz` preset) and each run for FUZZ_SECONDS,
# several at once, by tools/run-fuzzers (its header lists the limits per
# input). Fails when any target found something and names the input.
# FUZZ_TARGETS picks some of them (default: all).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(JOBS) tools/run-fuzzers $(FUZZ_TARGETS)

clean:
	rm -rf build
