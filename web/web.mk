# The WebAssembly build, with Debian's emscripten: the interpreter for the
# page (build/web/) and a node build of it that the end-to-end cases run.
# Run from the top of the tree: make -f web/web.mk TARGET; OBJ and NODE_OUT
# place the objects and the node build elsewhere.
EMXX ?= em++
# The compiler's JavaScript optimiser needs acorn, which Debian keeps here.
export NODE_PATH := /usr/share/nodejs

OBJ ?= build/web-obj
NODE_OUT ?= build/web-node
# The terminal's line editor (libedit) stays out: the page edits its own
# lines, and under node the cases read a pipe. platform_web.cpp lends
# standard output to the error stream in its own way, and has no terminal
# of its own (terminal.cpp).
SOURCES := $(filter-out src/shell/main.cpp src/names/programs.cpp src/shell/lineedit.cpp \
  src/shell/complete.cpp src/shell/lsp_text.cpp src/shell/input_ready.cpp \
  src/store/output_lending.cpp src/store/terminal.cpp, \
  $(wildcard src/*/*.cpp))
OBJECTS := $(SOURCES:src/%.cpp=$(OBJ)/%.o)
# -O2 throughout: no other setting much changes the engine's stack that a
# level of recursion takes. -Os and a link at -O1 save a tenth of it, at
# half as much time again (-Os) or two fifths more code (-O1); -O3, -flto
# and -mtail-call save nothing, and ASYNCIFY costs a seventh more.
CXXFLAGS := -std=c++20 -O2 -Wall -Wextra -fno-exceptions -fno-rtti -Isrc -MMD -MP

# One stack for everything, the evaluation's and the C library's; the cell
# stores grow the memory beyond it. In the page the browser's own stack
# runs out long before this one.
LINKFLAGS = -O2 -sTOTAL_STACK=$(STACK) -sINITIAL_MEMORY=$(MEMORY) -sALLOW_MEMORY_GROWTH=1 \
             -sMAXIMUM_MEMORY=2GB
STACK := 32MB
MEMORY := 64MB

.PHONY: node
node: $(NODE_OUT)/kfp

$(OBJ)/%.o: src/%.cpp
	@mkdir -p $(dir $@)
	$(EMXX) $(CXXFLAGS) -c $< -o $@

# The same sources on shared memory, for a page that is cross-origin
# isolated: the page then sets the break flag in the interpreter's memory.
SHARED_OBJECTS := $(SOURCES:src/%.cpp=$(OBJ)-shared/%.o)
$(OBJ)-shared/%.o: src/%.cpp
	@mkdir -p $(dir $@)
	$(EMXX) $(CXXFLAGS) -pthread -c $< -o $@

# Under node the interpreter sees the real files, the environment and the
# exit status, so that it runs exactly like the native binary. Its stack
# holds 300000 nested constructions, which take about 130 bytes a level.
# The interpreters are linked again when the flags here change.
$(NODE_OUT)/kfp.js: STACK := 64MB
$(NODE_OUT)/kfp.js: MEMORY := 128MB
$(NODE_OUT)/kfp.js: $(OBJECTS) web/node-pre.js web/web.mk
	@mkdir -p $(dir $@)
	$(EMXX) $(LINKFLAGS) -sNODERAWFS=1 -sSINGLE_FILE=1 -sEXIT_RUNTIME=1 -sENVIRONMENT=node \
	  -sEXPORTED_FUNCTIONS=_main,_malloc,_fflush,_kfp_stack_overflow \
	  -sEXPORTED_RUNTIME_METHODS=allocateUTF8 --pre-js web/node-pre.js $(OBJECTS) -o $@

# The engine's stack, not the guard's, is what deep recursion runs out of
# first: a level of len takes about 1.1 KB of it and 96 bytes of the
# interpreter's. The launcher gives node 256 MiB, room for about 240000.
$(NODE_OUT)/kfp: web/kfp-node.sh $(NODE_OUT)/kfp.js
	cp web/kfp-node.sh $@
	chmod +x $@

-include $(OBJECTS:.o=.d) $(SHARED_OBJECTS:.o=.d)

# ---- the site ----------------------------------------------------------------
# The files are built in STAGE; publish.mjs makes the site from them: hashed
# names, the service worker's list, and gzip and brotli copies.
SITE ?= build/web
STAGE ?= $(SITE).files
MODULES := web/node_modules
PAGE := $(wildcard web/src/*)
# The shipped tree, when the checkout has one, is the drive, its modules
# read-only beside the user's own.
FP ?= fp
# Only the shipped modules, as CMakeLists.txt lists them: a reader's own
# (fp/user, which make run starts in) stays out of the site.
SHIPPED := $(shell sed -n 's/^set(KFP_SHIPPED_MODULES \(.*\))/\1/p' CMakeLists.txt)
FP_MODULES = $(wildcard $(addprefix $(FP)/,$(SHIPPED)))
FP_TREE = $(foreach m,$(FP_MODULES),--preload-file $(m)@/kfp/$(notdir $(m)))

.PHONY: site
site: $(SITE)/index.html

# The site is made again only when a built file has changed, so that a
# build while it is served (a package build runs them all) leaves it be.
$(SITE)/index.html: $(STAGE)/kfp.js $(STAGE)/kfp-shared.js $(STAGE)/tutorial.html \
      $(STAGE)/reference.html $(PAGE:web/src/%=$(STAGE)/%) $(STAGE)/xterm.js $(STAGE)/xterm.css \
      $(STAGE)/addon-fit.js $(STAGE)/fflate.js $(STAGE)/kfp.tmLanguage.json web/tools/publish.mjs
	node web/tools/publish.mjs $(STAGE) $(SITE)

$(MODULES)/.package-lock.json: web/package-lock.json
	cd web && npm ci --no-audit --no-fund --loglevel=error
	touch $@

# A new user's module starts with the demo's imports when the tree has the
# demo (the library and every primitive by bare names), else with the
# primitives alone.
START_IMPORT := $(firstword $(wildcard $(FP)/demo/%IMPORT) web/start/%IMPORT)

# Both interpreters run in the page's worker, on the same files.
WORKER_LINK = -sENVIRONMENT=worker -sFORCE_FILESYSTEM=1 -lidbfs.js \
  -sEXPORTED_FUNCTIONS=_main,_kfp_start,_kfp_line,_kfp_reimport,_kfp_stop_flag,_kfp_check \
  -sEXPORTED_RUNTIME_METHODS=ccall --embed-file '$(START_IMPORT)@/start/%IMPORT' $(FP_TREE)

$(STAGE)/kfp.js: $(OBJECTS) web/web.mk $(START_IMPORT) $(shell find $(FP_MODULES) -type f 2>/dev/null)
	@mkdir -p $(dir $@)
	$(EMXX) $(LINKFLAGS) $(WORKER_LINK) $(OBJECTS) -o $@

# Shared memory cannot grow without slowing every access from JavaScript, so
# it is all there from the start: the stack, the 256 MiB budget and room.
$(STAGE)/kfp-shared.js: $(SHARED_OBJECTS) web/web.mk $(START_IMPORT) $(shell find $(FP_MODULES) -type f 2>/dev/null)
	@mkdir -p $(dir $@)
	$(EMXX) -O2 -pthread -sPTHREAD_POOL_SIZE=0 -sTOTAL_STACK=$(STACK) -sINITIAL_MEMORY=384MB \
	  $(WORKER_LINK) $(SHARED_OBJECTS) -o $@

$(STAGE)/%: web/src/%
	@mkdir -p $(dir $@)
	cp $< $@

$(STAGE)/xterm.js: $(MODULES)/.package-lock.json
	@mkdir -p $(dir $@)
	cp $(MODULES)/@xterm/xterm/lib/xterm.js $@
$(STAGE)/xterm.css: $(MODULES)/.package-lock.json
	cp $(MODULES)/@xterm/xterm/css/xterm.css $@
$(STAGE)/addon-fit.js: $(MODULES)/.package-lock.json
	cp $(MODULES)/@xterm/addon-fit/lib/addon-fit.js $@
$(STAGE)/fflate.js: $(MODULES)/.package-lock.json
	cp $(MODULES)/fflate/umd/index.js $@
# The editor panel highlights with the editors' own grammar.
$(STAGE)/kfp.tmLanguage.json: editors/vscode/syntaxes/kfp.tmLanguage.json
	@mkdir -p $(dir $@)
	cp $< $@

# The documents are rendered when the site is built; missing ones leave a note.
TUTORIAL ?= docs/tutorial.md
$(STAGE)/tutorial.html: web/tools/render.mjs $(MODULES)/.package-lock.json $(wildcard $(TUTORIAL))
	@mkdir -p $(dir $@)
	node web/tools/render.mjs $(TUTORIAL) $@
$(STAGE)/reference.html: web/tools/render.mjs $(MODULES)/.package-lock.json $(wildcard docs/reference.md)
	@mkdir -p $(dir $@)
	node web/tools/render.mjs $(or $(wildcard docs/reference.md),README.md) $@ --page "kfp reference"
