# Inkden — two commands: `make run` and `make test`. Each sets the machine up from nothing first.
SHELL := /bin/bash
BUILD_TYPE ?= RelWithDebInfo
INKDEN_PROFILE ?= local
JOBS ?= $(shell nproc)

.PHONY: run test setup system deps frontend cxx test-cxx test-unit test-contract test-e2e bench clean

run: setup
	./scripts/run.sh

test: setup
	./scripts/test.sh

setup: system deps frontend cxx

system:
	./scripts/setup-system.sh

deps: node_modules/.package-lock.json

node_modules/.package-lock.json: package.json package-lock.json
	npm ci --no-audit --no-fund
	@touch $@

frontend: deps
	INKDEN_PROFILE=$(INKDEN_PROFILE) npm run build

cxx: frontend
	cmake -S . -B build -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DINKDEN_PROFILE=$(INKDEN_PROFILE) >/dev/null
	cmake --build build -j $(JOBS)

test-cxx:
	ctest --test-dir build --output-on-failure

test-unit:
	npm run test:unit

test-contract:
	npm run test:contract

test-e2e:
	./scripts/test-e2e.sh

bench: setup
	./scripts/bench.sh

clean:
	rm -rf build node_modules
