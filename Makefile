# make test  - install what is missing (as root, with apt), configure, build, run the tests
# make demo  - the same set-up, then run RQX40 on the demo company under build/demo/
# make bench - the rebuild benchmark (figures, not a test); SIZES=20000,200000,2000000 to choose sizes

BUILD     ?= build
JOBS      ?= $(shell nproc)
CMAKE_ARGS ?=
PACKAGES  := build-essential cmake pkg-config libsqlite3-dev sqlite3 libgtest-dev libgmock-dev \
             libbenchmark-dev libpugixml-dev libarchive-dev unixodbc-dev nlohmann-json3-dev \
             zip unzip python3

.PHONY: all deps configure build test demo bench format clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = "0" ]; then \
	    echo "Installing:$$missing"; \
	    (apt-get install -y --no-install-recommends $$missing || \
	     (apt-get update && apt-get install -y --no-install-recommends $$missing)); \
	  else \
	    echo "Missing packages:$$missing (run as root, or install them with apt)"; exit 1; \
	  fi; \
	fi

# Configured when the build folder has no generated Makefile yet (also after an
# earlier configure failed half-way).
$(BUILD)/Makefile: | deps
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)

configure: deps $(BUILD)/Makefile

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	./tools/demo/run-demo.sh $(BUILD)

bench: build
	./bench/run-bench.sh $(BUILD) $(if $(SIZES),--sizes $(SIZES))

format:
	find include src tools tests bench -name '*.h' -o -name '*.cpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
