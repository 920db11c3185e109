# Shortcuts for the scripts that do the work (each installs missing packages first).
.PHONY: all build demo test test-sanitize deb fuzz clean

all: build

build:
	bash scripts/build.sh

demo:
	bash scripts/demo.sh

test:
	bash scripts/test.sh

test-sanitize:
	bash scripts/test.sh --sanitize

deb:
	bash scripts/deb.sh

fuzz:
	bash scripts/fuzz.sh

clean:
	rm -rf build build-asan build-fuzz build-deb
