# Shortcuts for the scripts that do the work (scripts/*.sh install missing packages first).
.PHONY: all deps build demo test test-sanitize clean

all: build

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B build -DVESKO_WERROR=ON
	cmake --build build -j $$(nproc)

demo:
	bash scripts/demo.sh

test:
	bash scripts/test.sh

test-sanitize:
	bash scripts/test.sh --sanitize

clean:
	rm -rf build build-asan
