// Runs the interpreter under node as the native binary runs: the process's
// environment and arguments, its exit status, and "Stack overflow" with
// status 255 when the engine's own stack runs out before the guard's.
Module.noInitialRun = true;
Module.preRun = [() => Object.assign(ENV, process.env)];
Module.onRuntimeInitialized = () => {
  const args = [thisProgram].concat(arguments_);
  const argv = Module._malloc(4 * (args.length + 1));
  args.forEach((arg, k) => (HEAP32[(argv >> 2) + k] = Module.allocateUTF8(arg)));
  HEAP32[(argv >> 2) + args.length] = 0;
  let status;
  try {
    status = Module._main(args.length, argv);
  } catch (e) {
    if (e instanceof ExitStatus) {
      status = e.status;
    } else if (e instanceof RangeError) {
      Module._fflush(0);
      require('fs').writeSync(2, 'Stack overflow\n');
      status = 255;
    } else {
      throw e;
    }
  }
  Module._fflush(0);
  process.exit(status);
};
