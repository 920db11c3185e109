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

# make deb ARCH=arm64 cross-builds the ARM64 package in build-deb-arm64/.
deb:
	bash scripts/deb.sh $(if $(ARCH),--arch $(ARCH))

fuzz:
	bash scripts/fuzz.sh

clean:
	rm -rf build build-asan build-fuzz build-deb build-deb-arm64
