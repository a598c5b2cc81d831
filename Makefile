# Tarn: the two set-up commands are `make demo` and `make test`; `make` alone builds both trees.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
HOST ?= build/host
WIN32 ?= build/win32
WIN64 ?= build/win64
FUZZ ?= build/fuzz
SECONDS ?= 60

.PHONY: all deps host win32 win64 fuzz-build test demo bench bench-install badpkg fuzz dist clean

all: deps host win32

deps:
	@bash scripts/setup.sh

host: deps
	@cmake -S . -B $(HOST) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTARN_WIN32_DIR=$(abspath $(WIN32)) >/dev/null
	@cmake --build $(HOST) -j $(JOBS)

win32: deps
	@cmake -S . -B $(WIN32) -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake >/dev/null
	@cmake --build $(WIN32) -j $(JOBS)

# tarnpkg.exe for Windows x64 (about a minute in a fresh tree at -j2): make test runs it on
# Wine's 64-bit side against the Linux tarnpkg, byte for byte.
define build_win64
	@cmake -S . -B $(WIN64) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-x86_64.cmake \
	  -DTARN_WIN32_DIR=$(abspath $(WIN32)) >/dev/null
	@cmake --build $(WIN64) -j $(JOBS) --target tarnpkg signer_stand_in
endef
win64: deps
	$(build_win64)

fuzz-build: deps
	@cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(FUZZ) -j $(JOBS)

# Builds everything and runs every test: unit, build checks, short fuzz runs, Wine.
test: all win64 fuzz-build
	@TARN_WIN64_DIR=$(abspath $(WIN64)) HOST=$(abspath $(HOST)) WIN32=$(abspath $(WIN32)) \
	  FUZZ=$(abspath $(FUZZ)) bash tests/run_all.sh

# Builds everything and runs the launcher on a demo package under Wine.
demo: all
	@HOST=$(abspath $(HOST)) WIN32=$(abspath $(WIN32)) bash scripts/demo.sh

bench: all
	@HOST=$(abspath $(HOST)) WIN32=$(abspath $(WIN32)) bash bench/run.sh

# Silent installs of the same payload by Tarn and by NSIS, on Wine.
bench-install: all
	@HOST=$(abspath $(HOST)) WIN32=$(abspath $(WIN32)) bash bench/install/run.sh

# The whole damaged-package suite (the tests run a quick part of it).
badpkg: all
	@HOST=$(abspath $(HOST)) WIN32=$(abspath $(WIN32)) bash tests/badpkg/run_full.sh

# Release packages: a Linux tarball and a Debian package in $(HOST)/dist, a Windows x64 zip in
# $(WIN64)/dist (tarnpkg, launcher.exe, installer.dll, the docs). Builds only what they hold.
dist: deps
	@cmake -S . -B $(WIN32) -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake >/dev/null
	@cmake --build $(WIN32) -j $(JOBS) --target launcher installer
	@cmake -S . -B $(HOST) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTARN_WIN32_DIR=$(abspath $(WIN32)) >/dev/null
	@cmake --build $(HOST) -j $(JOBS) --target tarnpkg
	@cd $(HOST) && cpack -B $(abspath $(HOST))/dist
	$(build_win64)
	@cd $(WIN64) && cpack -B $(abspath $(WIN64))/dist
	@ls -l $(HOST)/dist/*.tar.gz $(HOST)/dist/*.deb $(WIN64)/dist/*.zip

# Long fuzz runs: make fuzz SECONDS=3600
fuzz: fuzz-build
	@FUZZ=$(abspath $(FUZZ)) bash fuzz/run.sh $(SECONDS)

clean:
	rm -rf build
