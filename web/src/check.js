// The editor panel's checker: a second interpreter, in a worker of its own,
// that reads a definition file as kfp reads it when the definition is first
// used and answers with the report of its first fault. It runs apart from
// the session, so a file is checked even while a command waits for the panel.
(() => {
  'use strict';

  const DIR = '/kfp/check';
  let output = [];
  let ready = false;
  const waiting = [];

  function check({ id, name, file, text }) {
    const path = DIR + '/' + file;
    FS.writeFile(path, text);
    output = [];
    const ok = Module.ccall('kfp_check', 'boolean', ['string', 'string'], [path, name]);
    FS.unlink(path);
    postMessage({ id, ok, report: new TextDecoder().decode(Uint8Array.from(output)) });
  }

  self.onmessage = (e) => (ready ? check(e.data) : waiting.push(e.data));

  self.Module = {
    noInitialRun: true,
    preRun: [() => {
      ENV.KFPROOT = '/kfp';
      ENV.KFPMEM = '16M';
      const put = (byte) => byte !== null && output.push(byte);
      FS.init(() => null, put, put);
    }],
    onRuntimeInitialized() {
      FS.mkdirTree(DIR);
      FS.chdir(DIR);
      Module.ccall('kfp_start', 'boolean', [], []);
      ready = true;
      waiting.splice(0).forEach(check);
    },
  };
  importScripts('kfp.js');
})();
