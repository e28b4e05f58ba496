# Thin wrapper over CMake.
#   make demo   build everything and decode the bundled sample stream
#   make test   build everything and run all tests (the web tests too, when their tools are here)
#   make web    build the npm package: WebAssembly modules and JavaScript (build-web/zuldec-*.tgz)
#   make web-demo  serve the viewer on http://127.0.0.1:8080/web/viewer/
#   make web-bench pictures/s of the WebAssembly builds in Node and Chromium beside the native one
#   make docs   the API reference of the public headers (Doxygen): $(BUILD)/docs/html/index.html
#   make dist   the release files in dist/: source tarball, Debian packages, Windows zips, npm
#               tarball, Python sdist and wheel, SHA256SUMS (scripts/dist.sh)
BUILD ?= build
# auto: run the web tests after the others when emscripten, chromium and the npm modules are
# here (skipped with a message otherwise); on: always (fail when a tool is missing); off: never
WEB ?= auto
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all deps configure build demo test bench clean web web-deps web-demo web-test web-bench docs dist

all: build

deps:
	sh scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	sh scripts/demo.sh $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
ifeq ($(WEB),auto)
	sh scripts/web-test.sh --optional $(BUILD)
else ifeq ($(WEB),on)
	sh scripts/web-test.sh $(BUILD)
endif

web-deps:
	sh scripts/install-web-deps.sh

web:
	sh scripts/apt-install-missing.sh --no-recommends emscripten
	sh scripts/build-web.sh

web-test: build
	sh scripts/web-test.sh $(BUILD)

web-bench: build web
	node web/bench/bench.mjs --native $(BUILD) --builds simd,scalar

web-demo: web
	@echo "viewer: http://127.0.0.1:8080/web/viewer/?src=/samples/sample.zul"
	node web/tools/serve.mjs --port 8080

docs:
	sh scripts/apt-install-missing.sh --no-recommends doxygen
	sh scripts/make-docs.sh $(BUILD)/docs

dist:
	sh scripts/dist.sh

bench: build
	$(BUILD)/zuldec_bench

clean:
	rm -rf $(BUILD) out build-web build-dist dist
