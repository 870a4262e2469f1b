// Runs the interpreter under node as the native binary runs: the process's
// environment and arguments, its exit status, and the guard's report of a
// stack overflow when the engine's own stack runs out before the guard's.
Module.noInitialRun = true;
Module.preRun = [() => Object.assign(ENV, process.env)];
Module.onRuntimeInitialized = () => {
  const args = [thisProgram].concat(arguments_);
  const argv = Module._malloc(4 * (args.length + 1));
  args.forEach((arg, k) => (HEAP32[(argv >> 2) + k] = Module.allocateUTF8(arg)));
  HEAP32[(argv >> 2) + args.length] = 0;
  const stack = stackSave();
  let status;
  try {
    status = Module._main(args.length, argv);
  } catch (e) {
    if (e instanceof ExitStatus) {
      status = e.status;
    } else if (e instanceof RangeError) {
      // The report and the exit run on the stack as it was when main began.
      stackRestore(stack);
      Module._kfp_stack_overflow();
    } else {
      throw e;
    }
  }
  Module._fflush(0);
  process.exit(status);
};
