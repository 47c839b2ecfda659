# make test  - install what is missing (as root, with apt; chromium too, best effort, for the
#              test that renders the run report page), configure, build, run the tests
# make demo  - the same set-up, builds only what the demo runs (host, job and stand-in
#              libraries), then runs RQX40 on the demo company under build/demo/
# make install PREFIX=/opt/kvl - installs host, libraries, schema, examples, manual page
# make package - a Debian package (build/kvl-rqx40_<version>_<arch>.deb) built with CPack
# make bench - the rebuild benchmark (figures, not a test); SIZES=20000,200000,2000000 to choose sizes
# make test-asan - every test executable built and run under AddressSanitizer and
#                  UndefinedBehaviorSanitizer, in its own build folder
# make fuzz  - the libFuzzer targets under fuzz/, built with clang and run for
#              FUZZ_TIME seconds each

BUILD     ?= build
JOBS      ?= $(shell nproc)
CMAKE_ARGS ?=
PREFIX    ?= /usr/local
PACKAGES  := build-essential cmake pkg-config libsqlite3-dev sqlite3 libgtest-dev libgmock-dev \
             libbenchmark-dev libpugixml-dev libarchive-dev unixodbc-dev tdsodbc libsqliteodbc \
             nlohmann-json3-dev libopencc-dev libopencc-data libutfcpp-dev libcli11-dev \
             libxxhash-dev zip unzip python3
# Tried by `make test`, never required: the browser that renders the run report
# page in its test (the test skips without it).
OPTIONAL_PACKAGES := chromium
# Only `make fuzz` needs clang and its fuzzer and sanitizer run-time libraries.
FUZZ_PACKAGES := clang libclang-rt-dev
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_TIME  ?= 60

.PHONY: all deps optional-deps configure build test demo install package bench test-asan fuzz format clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = "0" ]; then \
	    echo "Installing:$$missing"; \
	    (DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing || \
	     (apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing)); \
	  else \
	    echo "Missing packages:$$missing (run as root, or install them with apt)"; exit 1; \
	  fi; \
	fi

# Best effort: a package that cannot be installed fails nothing.
optional-deps:
	@missing=""; for p in $(OPTIONAL_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = "0" ]; then \
	    echo "Installing (optional):$$missing"; \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing || \
	      echo "Optional packages not installed:$$missing (the tests that need them skip)"; \
	  else \
	    echo "Optional packages missing:$$missing (the tests that need them skip)"; \
	  fi; \
	fi; true

# Configured when the build folder has no generated Makefile yet (also after an
# earlier configure failed half-way).
$(BUILD)/Makefile: | deps
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)

configure: deps $(BUILD)/Makefile

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build optional-deps
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target kvl_demo
	./tools/demo/run-demo.sh $(BUILD)

install: configure
	cmake --build $(BUILD) -j $(JOBS) --target kvl_installed
	cmake --install $(BUILD) --prefix $(PREFIX)

package: configure
	cmake --build $(BUILD) -j $(JOBS) --target kvl_installed
	cd $(BUILD) && cpack -G DEB

bench: build
	./bench/run-bench.sh $(BUILD) $(if $(SIZES),--sizes $(SIZES))

# Debug: the instrumented build compiles much faster without optimisation.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DKVL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:fast_unwind_on_malloc=0 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

fuzz:
	@$(MAKE) --no-print-directory deps PACKAGES="$(PACKAGES) $(FUZZ_PACKAGES)"
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DKVL_FUZZ=ON $(CMAKE_ARGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	./fuzz/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_TIME)

format:
	find include src tools tests bench fuzz -name '*.h' -o -name '*.cpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
