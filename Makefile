# Quillion: set-up, build, run and test. See README.md.
BUILD ?= build
JOBS ?= $(shell nproc)
# Many tests spend their time waiting on a peer (a fax call runs in real
# time), so twice as many run at once as there are processors.
TEST_JOBS ?= $(shell echo $$(( 2 * $(JOBS) )))
CMAKE_FLAGS ?=
PACKAGES := cmake ninja-build g++ make ccache pkg-config libgtest-dev libgmock-dev \
            libbenchmark-dev zlib1g-dev qt6-base-dev libsqlite3-dev libzip-dev \
            libcurl4-openssl-dev clang libclang-rt-14-dev lld poppler-utils fonts-dejavu-core \
            xvfb openbox xdotool x11-utils imagemagick trayer fonts-liberation2 media-types python3 \
            unrtf libreoffice-writer-nogui units
# Word lists the spell dictionaries are built from, and hunspell (the spell
# checker's test and benchmark peer; unmunch expands the Indonesian list).
PACKAGES += wdutch wamerican-large wfrench wngerman witalian wnorwegian wspanish wswedish \
            hunspell hunspell-en-us hunspell-id hunspell-tools libhunspell-dev
# The table engine's journal checksums.
PACKAGES += libdeflate-dev
# Peers of the installer's download tests.
PACKAGES += nginx-light python3-pyftpdlib libssl-dev
# Yardsticks of the install archive benchmark.
PACKAGES += zip unzip
# The spelling check of the main window's translations.
PACKAGES += hunspell hunspell-nl hunspell-en-us hunspell-fr hunspell-de-de hunspell-id hunspell-it \
            hunspell-no hunspell-es hunspell-sv
# Peers of the fax file tests and the fax codec benchmark.
PACKAGES += netpbm libtiff-tools libtiff-dev
# Peers of the mail clients' tests, and the dial-up backend.
PACKAGES += dovecot-core dovecot-pop3d python3-aiosmtpd ppp
# Peer of the duplicate files tests and benchmark.
PACKAGES += jdupes
# Peers of the fax engine's calls: spandsp's modem emulator and fax terminal, efax.
PACKAGES += libspandsp-dev efax
# The forms read the window manager's report of their frame from the X server.
PACKAGES += libxcb1-dev
# Checks the installer's desktop entries.
PACKAGES += desktop-file-utils libxml2-utils
# The mail page's PGP functions run gpg through qnpgp.
PACKAGES += gnupg
PROGRAM_DIR := $(BUILD)/Quillion

.PHONY: all deps configure build programs layout dist run test sanitize tsan fuzz bench clean

all: build

# Installs the system packages a fresh Debian 12 machine lacks (as root), or
# prints the line that would install them.
deps:
	@missing=$$(for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:" $$missing; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null; \
	  else \
	    echo "Missing packages. Install them with:"; echo "  sudo apt-get install" $$missing; exit 1; \
	  fi; \
	fi

# clang builds the suite: with its precompiled headers a whole build takes
# about a third of gcc's time.
COMPILER_FLAGS := -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(COMPILER_FLAGS) $(WERROR_FLAGS) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The program and the table tool alone (no tests, no benchmarks).
programs: configure
	cmake --build $(BUILD) -j $(JOBS) --target quillion qnpgp qdb dictionaries

# The runnable program folder: the program with its Data folder beside it.
layout: programs
	mkdir -p $(PROGRAM_DIR)/Data
	cp $(BUILD)/app/quillion $(BUILD)/app/qnpgp $(PROGRAM_DIR)/
	@if [ -d $(BUILD)/app/Dict ]; then mkdir -p $(PROGRAM_DIR)/Dict && cp $(BUILD)/app/Dict/*.dct $(PROGRAM_DIR)/Dict/; fi
	@# A table created now is blank: its seed rows (app/schema/<table>.rows)
	@# go in; a table that existed keeps the user's data untouched.
	@if [ -x $(BUILD)/engine/tools/qdb ]; then \
	  for schema in app/schema/*.schema; do \
	    [ -e "$$schema" ] || continue; \
	    out=$$($(BUILD)/engine/tools/qdb create $(PROGRAM_DIR)/Data $$schema) || exit 1; \
	    echo "$$out"; \
	    table=$$(basename $$schema .schema); rows=app/schema/$$table.rows; \
	    if [ -e "$$rows" ] && echo "$$out" | grep -q ': created$$'; then \
	      $(BUILD)/engine/tools/qdb load $(PROGRAM_DIR)/Data/$$table $$rows || exit 1; \
	    fi; \
	  done; \
	fi

# The distribution: the program's files staged in $(BUILD)/dist-src/Quillion
# (blank tables made afresh, never the layout's), then the installer builds
# setup.exe, setup.1 and files.1 into $(BUILD)/dist from BUILD.INF.
DIST_SRC := $(BUILD)/dist-src
dist: layout
	cmake --build $(BUILD) -j $(JOBS) --target qninstall
	rm -rf $(DIST_SRC) $(BUILD)/dist
	mkdir -p $(DIST_SRC)/Quillion/Data $(DIST_SRC)/Quillion/Dict $(BUILD)/dist
	cp $(BUILD)/app/quillion $(BUILD)/app/qnpgp installer/dist/qnLicens.txt installer/dist/quillion.svg $(DIST_SRC)/Quillion/
	: > $(DIST_SRC)/Quillion/proxies.txt; : > $(DIST_SRC)/Quillion/mixfiles.txt
	cp $(addprefix $(BUILD)/app/Dict/,english.dct dutch.dct french.dct german.dct indonesi.dct italian.dct norwegia.dct spanish.dct swedish.dct) $(DIST_SRC)/Quillion/Dict/
	@for schema in app/schema/*.schema; do \
	  table=$$(basename $$schema .schema); \
	  $(BUILD)/engine/tools/qdb create $(DIST_SRC)/Quillion/Data $$schema >/dev/null || exit 1; \
	  if [ -e app/schema/$$table.rows ]; then \
	    $(BUILD)/engine/tools/qdb load $(DIST_SRC)/Quillion/Data/$$table app/schema/$$table.rows || exit 1; \
	  fi; \
	done
	cp $(BUILD)/installer/tools/qninstall $(DIST_SRC)/
	echo "$(abspath $(BUILD))/dist" > $(DIST_SRC)/BUILD.INF
	cd $(DIST_SRC) && ./qninstall -b

run: layout
	cd $(PROGRAM_DIR) && ./quillion

# The builds that check the tree treat every compiler warning as an error.
test: WERROR_FLAGS = -DQN_WERROR=ON
test: build
	@if [ -e $(BUILD)/app/quillion ]; then $(MAKE) --no-print-directory dist BUILD=$(BUILD); fi
	cd $(BUILD) && $(TEST_ENV) ctest -j $(TEST_JOBS) --output-on-failure --timeout 900 $(CTEST_FLAGS)

# One build with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# serves both: `make sanitize` runs every test in it (the windows on Qt's
# offscreen platform), `make fuzz` its libFuzzer targets. The dictionaries
# are made with the normal build's tool when that build is there.
SAN_BUILD := build-asan
SAN_FLAGS = -DQN_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O1 -DCMAKE_CXX_FLAGS_DEBUG=-O1 \
            $(if $(wildcard build/controls/tools/mkdct),-DQN_MKDCT=$(abspath build/controls/tools/mkdct)) $(SAN_EXTRA)
SAN_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
           LSAN_OPTIONS=suppressions=$(abspath tests/lsan.supp):print_suppressions=0 \
           UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
sanitize:
	$(MAKE) test BUILD=$(SAN_BUILD) CMAKE_FLAGS="$(SAN_FLAGS)" TEST_ENV="$(SAN_ENV)"

# The serial port and fax tests (threads, pseudo-terminals) under
# ThreadSanitizer, without the user interface.
tsan: deps
	cmake -S . -B build-tsan -G Ninja -DQN_TSAN=ON -DQN_WITH_QT=OFF -DQN_WERROR=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-tsan -j $(JOBS) --target qn_fax
	@targets=$$(cd build-tsan && ninja -t targets all | sed -n 's/^\(fax_[a-z_]*_test\):.*/\1/p' | sort -u); \
	cmake --build build-tsan -j $(JOBS) --target $$targets || exit 1; \
	for t in build-tsan/tests/fax/fax_*_test; do \
	  echo "== $$t"; TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" $$t || exit 1; \
	done

# libFuzzer targets, as many at once as there are processors. Each tries a
# fixed number of inputs (FUZZ_RUNS) from a fixed seed, starting from its
# corpus (fuzz/corpus/<target>/, read in the order of the names) in an
# empty working folder, without a time limit, without learning the values
# the code compares (some are addresses, which change with the
# environment) and with the process's addresses fixed (setarch -R), the
# allocator never purged on a timer and no corpus reread on one: what it
# tries, and so whether it passes, is the same on every run however fast
# the machine, and takes what time it takes. A target that fails prints
# its log, and the input it failed on is copied into its corpus, where it
# stays (commit it with the mend): every later run tries it before any
# input of its own.
# FUZZ_TIME=<seconds> runs each target that long instead, from a seed of
# its own (FUZZ_SEED, 0 a new one): the long run a change to a target's
# reader or writer makes before it lands, of the targets in FUZZ_TARGETS.
FUZZ_TARGETS ?= $(notdir $(basename $(wildcard fuzz/fuzz_*.cpp)))
fuzz: deps
	cmake -S . -B $(SAN_BUILD) -G Ninja $(COMPILER_FLAGS) -DQN_WERROR=ON $(SAN_FLAGS)
	cmake --build $(SAN_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)
	@for n in $(FUZZ_TARGETS); do echo "$$n"; done | \
	  xargs -P $(JOBS) -I{} sh -c 'n={}; log=$(SAN_BUILD)/$$n.log; c=$(SAN_BUILD)/corpus/$$n; a=$(SAN_BUILD)/artifacts/$$n; \
	    rm -rf $$c $$a; mkdir -p $$c $$a; seeds=; \
	    if [ -d fuzz/corpus/$$n ]; then find fuzz/corpus/$$n -type f | LC_ALL=C sort | paste -sd, > $$a.seeds; \
	      [ -s $$a.seeds ] && seeds=-seed_inputs=@$$a.seeds; fi; \
	    if [ -n "$(FUZZ_TIME)" ]; then limit="-max_total_time=$(FUZZ_TIME) -seed=$${FUZZ_SEED:-0}"; \
	    else limit="-runs=$${FUZZ_RUNS:-20000} -seed=1 -use_cmp=0"; fi; \
	    if setarch "$$(uname -m)" -R $(SAN_BUILD)/fuzz/$$n $$limit -reload=0 -purge_allocator_interval=-1 $$seeds -artifact_prefix=$$a/ $$c > $$log 2>&1; \
	    then echo "== $$n: $$(grep -o "Done [0-9]* runs.*" $$log)"; \
	    else cat $$log; \
	      for i in $$a/crash-* $$a/leak-* $$a/timeout-* $$a/oom-*; do \
	        [ -f "$$i" ] && mkdir -p fuzz/corpus/$$n && cp "$$i" fuzz/corpus/$$n/ && echo "== kept in the corpus: fuzz/corpus/$$n/$$(basename $$i)"; \
	      done; echo "== $$n failed"; exit 255; fi'

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD) $(SAN_BUILD) build-tsan build-fuzz
