#!/bin/sh
# Starts the WebAssembly build of kfp under node with a large stack. Node's
# stack limit must stay below the thread's real stack, hence the ulimit.
ulimit -s unlimited 2>/dev/null || ulimit -s 300000 2>/dev/null ||
  { echo "kfp: the stack limit cannot be raised to 300000 KiB" >&2; exit 1; }
exec node --stack-size=262144 "$(dirname "$0")/kfp.js" "$@"
